/**
 * New Inbox mail through the controller's real engine, store and Dovecot:
 * blocked senders, the junk checks and their reasons, muted conversations
 * and the new-mail notice.
 */
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:https";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { makeServerCertificate } from "../../../test/mailServers";
import type { MailAccount } from "../accounts/account";
import { JUNK_DEFAULTS, JunkFilter, readJunkReason, saveJunkPrefs, seedJunkFilter } from "../junk";
import { blockSender, saveExtrasPrefs, setVip, EXTRAS_DEFAULTS } from "../marks";
import { bridgeSockets } from "../net";
import { appendMany, startEngineBed, type EngineBed } from "../engine/testing/engineBed";
import { conversationKeyOf } from "../store/rows";
import { RULES_KEY, saveRule } from "../rules/rules";
import { receiptAnswer } from "../senders";
import { AppController } from "./appController";

let bed: EngineBed;
const names = ["blocky", "judged", "learner", "muter", "vipper", "leaver", "seeder", "ruler", "reader", "strict", "clicker", "reseeder", "byhand", "offline"];
const notices: [string, string][] = [];

beforeAll(async () => {
  bed = await startEngineBed({ users: names.map((user) => ({ user, password: `${user}-pw` })) });
});
afterAll(async () => {
  await bed?.stop();
});
beforeEach(() => {
  notices.length = 0;
});

const user = (name: string) => bed.servers.users.find((u) => u.user === name)!;
const sql = () => bed.host.store.sql;

function controllerParts() {
  return {
    store: bed.host.store,
    sockets: bridgeSockets,
    secrets: bed.secrets,
    events: new EventTarget(),
    online: () => true,
    shell: { quitHook: async () => null, quitNow: async () => null, notify: async () => null },
    notify: (title: string, body: string) => notices.push([title, body]),
  };
}

function controllerOf(): AppController {
  return new AppController(controllerParts());
}

let seq = 0;
function mail(from: string, subject: string, headers = "", body = "Hello there."): string {
  seq += 1;
  return `From: ${from}\r\nTo: me@varnoke.test\r\nSubject: ${subject}\r\nMessage-ID: <n${seq}.${Date.now()}@bed.example>\r\nDate: Mon, 30 Nov 2026 10:00:00 +0000\r\n${headers}\r\n${body}\r\n`;
}

async function rowsIn(account: MailAccount, folder: string) {
  return (await bed.host.store.list({ account: account.id, folder })).sort((a, b) => a.id - b.id);
}

/** An account whose Inbox has been synced once, so what arrives next counts as new. */
async function syncedAccount(controller: AppController, name: string) {
  const side = await bed.side(user(name));
  await appendMany(side, "INBOX", 1);
  const account = await bed.account(user(name));
  await controller.sync(account);
  return { side, account };
}

describe("new Inbox mail", () => {
  it("puts a blocked domain's mail in the Trash even on the first download, here and on the server", async () => {
    const controller = controllerOf();
    await blockSender(sql(), "@blocked.example");
    const side = await bed.side(user("blocky"));
    await side.append("INBOX", mail("Spammer <x@blocked.example>", "Buy now"), []);
    await side.append("INBOX", mail("Friend <f@fine.example>", "Lunch"), []);
    const account = await bed.account(user("blocky"));
    const result = await controller.sync(account);
    expect(result).toMatchObject({ blocked: 1 });
    expect((await rowsIn(account, "Trash")).map((r) => r.subject)).toEqual(["Buy now"]);
    await side.examine("Trash");
    expect(await side.uidSearch("ALL")).toHaveLength(1);
    controller.stop();
  });

  it("judges new mail by the sender check and the server's verdict, and keeps a contact's flagged mail", async () => {
    const controller = controllerOf();
    const { account } = await syncedAccount(controller, "judged");
    await sql().exec("insert or replace into people (id, name) values ('p-anna', 'Anna Book')");
    await sql().exec("insert or replace into people_emails (address, person) values ('anna@book.example', 'p-anna'), ('carl@book.example', 'p-anna')");
    const side = await bed.side(user("judged"));
    await side.append("INBOX", mail("Anna <anna@book.example>", "Forged", "Authentication-Results: mx; spf=fail; dmarc=fail (p=REJECT) header.from=book.example\r\n"), []);
    await side.append("INBOX", mail("Stranger <s@stranger.example>", "Flagged stranger", "X-Spam-Flag: YES\r\n"), []);
    await side.append("INBOX", mail("Carl <carl@book.example>", "Flagged contact", "X-Spam-Flag: YES\r\n"), []);
    const result = await controller.sync(account);
    expect(result).toMatchObject({ junked: 2, newInInbox: 1 });
    const junk = await rowsIn(account, "Junk");
    expect(junk.map((r) => [r.subject, readJunkReason(r.junk_why)])).toEqual([
      ["Forged", { by: "sender", domain: "book.example", policy: "reject" }],
      ["Flagged stranger", { by: "server", filter: "SpamAssassin", score: null, required: null }],
    ]);
    expect((await rowsIn(account, "INBOX")).map((r) => r.subject)).toContain("Flagged contact");
    expect(notices).toEqual([["Carl", "Flagged contact"]]);
    controller.stop();
  });

  it("moves what the trained filter scores as junk, and leaves wanted mail", async () => {
    const controller = controllerOf();
    const { account } = await syncedAccount(controller, "learner");
    const filter = new JunkFilter(sql());
    await filter.reset();
    for (let i = 0; i < 20; i++) {
      await filter.learn(["cheap", "pills", "winner", `spam${i}`], "spam");
      await filter.learn(["agenda", "minutes", "project", `ham${i}`], "ham");
    }
    const side = await bed.side(user("learner"));
    await side.append("INBOX", mail("Promo <p@promo.example>", "Winner", "", "Cheap pills for every winner."), []);
    await side.append("INBOX", mail("Colleague <c@work.example>", "Minutes", "", "The project agenda and minutes."), []);
    await controller.sync(account);
    const [junked] = await rowsIn(account, "Junk");
    expect(junked?.subject).toBe("Winner");
    expect(readJunkReason(junked?.junk_why)).toMatchObject({ by: "filter" });
    expect((readJunkReason(junked?.junk_why) as { p: number }).p).toBeGreaterThanOrEqual(0.9);
    expect((await rowsIn(account, "INBOX")).map((r) => r.subject)).toContain("Minutes");
    await filter.reset();
    controller.stop();
  });

  it("leaves muted mail unseen with the setting nothing, and announces none of it", async () => {
    const controller = controllerOf();
    await saveExtrasPrefs(sql(), { ...EXTRAS_DEFAULTS, muted: "nothing" });
    const side = await bed.side(user("muter"));
    await side.append("INBOX", `From: Loud <l@list.example>\r\nSubject: Thread\r\nMessage-ID: <root@list.example>\r\n\r\nFirst.\r\n`);
    const account = await bed.account(user("muter"));
    await controller.sync(account);
    const [root] = await rowsIn(account, "INBOX");
    await sql().exec("insert into muted (account, conv) values (?, ?)", [account.id, conversationKeyOf(root!)]);
    await side.append(
      "INBOX",
      `From: Loud <l@list.example>\r\nSubject: Re: Thread\r\nMessage-ID: <reply@list.example>\r\nIn-Reply-To: <root@list.example>\r\nReferences: <root@list.example>\r\n\r\nMore.\r\n`,
      [],
    );
    const result = await controller.sync(account);
    expect(result).toMatchObject({ muted: 1, newInInbox: 0 });
    const reply = (await rowsIn(account, "INBOX")).find((r) => r.subject === "Re: Thread");
    expect(reply?.seen).toBe(false);
    expect(notices).toEqual([]);
    await saveExtrasPrefs(sql(), EXTRAS_DEFAULTS);
    controller.stop();
  });

  it("announces only VIPs in VIP mode, by name and subject; several in all mode by count", async () => {
    const controller = controllerOf();
    const { side, account } = await syncedAccount(controller, "vipper");
    await setVip(sql(), "vera@vip.example", "Vera", true);
    await saveExtrasPrefs(sql(), { ...EXTRAS_DEFAULTS, notify: "vip" });
    await side.append("INBOX", mail("Vera Vip <vera@vip.example>", "From a VIP"), []);
    await side.append("INBOX", mail("Other <o@other.example>", "Not a VIP"), []);
    await controller.sync(account);
    expect(notices).toEqual([["Vera Vip", "From a VIP"]]);
    notices.length = 0;
    await saveExtrasPrefs(sql(), EXTRAS_DEFAULTS);
    await side.append("INBOX", mail("Vera Vip <vera@vip.example>", "Again"), []);
    await side.append("INBOX", mail("Other <o@other.example>", "Again too"), []);
    await controller.sync(account);
    expect(notices).toEqual([["2 new messages", account.address]]);
    controller.stop();
  });
});

describe("leaving a list", () => {
  it("refuses a one-click address on this computer by default and asks by mail instead", async () => {
    const controller = controllerOf();
    const side = await bed.side(user("leaver"));
    await side.append(
      "INBOX",
      mail("News <news@list.example>", "Weekly", `List-Unsubscribe: <https://127.0.0.1:9/u>, <mailto:${user("blocky").address}?subject=stop>\r\nList-Unsubscribe-Post: List-Unsubscribe=One-Click\r\n`),
      [],
    );
    const account = await bed.account(user("leaver"));
    await controller.sync(account);
    const [row] = await rowsIn(account, "INBOX");
    const before = bed.servers.envelopes().length;
    expect(await controller.unsubscribe(row!)).toBe("mailed");
    const sent = bed.servers.envelopes().slice(before);
    expect(sent.map((e) => e.to)).toEqual([[user("blocky").address]]);
    expect(new TextDecoder().decode(sent[0]!.data)).toMatch(/^Subject: stop\r$/m);
    controller.stop();
  });
});

/** A loopback HTTPS server with a certificate of the test authority, recording what it is sent. */
async function listServer(status: number) {
  const dir = mkdtempSync(join(tmpdir(), "varnoke-list-"));
  const { cert, key } = makeServerCertificate(dir, "ca");
  const posts: { path: string; type: string; body: string }[] = [];
  let connections = 0;
  const server = createServer({ cert: readFileSync(cert), key: readFileSync(key) }, (req, res) => {
    let body = "";
    req.on("data", (c: Buffer) => (body += c.toString()));
    req.on("end", () => {
      if (req.method === "POST") posts.push({ path: req.url ?? "", type: req.headers["content-type"] ?? "", body });
      res.writeHead(status);
      res.end();
    });
  });
  server.on("connection", () => (connections += 1));
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  const url = `https://127.0.0.1:${(server.address() as { port: number }).port}/leave?u=7`;
  return {
    url,
    posts,
    connections: () => connections,
    async stop() {
      await new Promise((r) => server.close(r));
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

describe("one-click unsubscribe over HTTPS", () => {
  const listMail = (url: string) =>
    mail(
      "News <news@list.example>",
      "Daily",
      `List-Unsubscribe: <${url}>, <mailto:${user("blocky").address}?subject=leave>\r\nList-Unsubscribe-Post: List-Unsubscribe=One-Click\r\n`,
    );
  /** A controller that admits only the given list server past the local-network check. */
  const admitting = (url: string) => new AppController({ ...controllerParts(), hostCheck: (u) => (u === url ? null : "refused") });

  it.each([
    { status: 200, how: "posted", mailed: 0 },
    { status: 500, how: "mailed", mailed: 1 },
  ])("answers $how when the list's server says $status", async ({ status, how, mailed }) => {
    const list = await listServer(status);
    try {
      const controller = admitting(list.url);
      const side = await bed.side(user("clicker"));
      await side.append("INBOX", listMail(list.url), []);
      const account = await bed.account(user("clicker"));
      await controller.sync(account);
      const rows = await rowsIn(account, "INBOX");
      const before = bed.servers.envelopes().length;
      expect(await controller.unsubscribe(rows[rows.length - 1]!)).toBe(how);
      expect(list.posts).toEqual([{ path: "/leave?u=7", type: "application/x-www-form-urlencoded", body: "List-Unsubscribe=One-Click" }]);
      expect(bed.servers.envelopes().slice(before).filter((e) => e.to.includes(user("blocky").address))).toHaveLength(mailed);
      controller.stop();
    } finally {
      await list.stop();
    }
  });

  it("opens no connection to this computer with the default check, and asks by mail", async () => {
    const list = await listServer(200);
    try {
      const controller = controllerOf();
      const side = await bed.side(user("clicker"));
      await side.append("INBOX", listMail(list.url), []);
      const account = await bed.account(user("clicker"));
      await controller.sync(account);
      const rows = await rowsIn(account, "INBOX");
      expect(await controller.unsubscribe(rows[rows.length - 1]!)).toBe("mailed");
      expect(list.connections()).toBe(0);
      controller.stop();
    } finally {
      await list.stop();
    }
  });
});

describe("seeding the filter", () => {
  it("learns read Inbox mail as wanted and the server's Junk as junk once, on the first pass", async () => {
    const controller = controllerOf();
    const filter = new JunkFilter(sql());
    await filter.reset();
    const side = await bed.side(user("seeder"));
    await side.append("INBOX", mail("Friend <f@fine.example>", "Read one"));
    await side.append("INBOX", mail("Friend <f@fine.example>", "Unread one"), []);
    await side.append("Junk", mail("Spam <s@spam.example>", "Junk one"), []);
    await side.append("Junk", mail("Spam <s@spam.example>", "Junk two"), []);
    const account = await bed.account(user("seeder"));
    await controller.sync(account);
    expect(await filter.counts()).toEqual({ spam: 2, ham: 1 });
    const trained = Object.fromEntries((await rowsIn(account, "INBOX")).map((r) => [r.subject, r.trained]));
    expect(trained).toEqual({ "Read one": 1, "Unread one": null });

    expect(await seedJunkFilter(bed.host.store, account.id, side)).toEqual({ spam: 0, ham: 0 });
    expect(await filter.counts()).toEqual({ spam: 2, ham: 1 });
    await filter.reset();
    controller.stop();
  });
});

describe("rules on new mail", () => {
  it("forwards and moves what a rule matches, marked auto-forwarded, and never forwards an automatic reply", async () => {
    const controller = controllerOf();
    const { account } = await syncedAccount(controller, "ruler");
    const target = user("blocky").address;
    await saveRule(sql(), {
      id: "invoices",
      name: "Invoices",
      on: true,
      match: "all",
      conditions: [{ field: "subject", value: "invoice" }],
      actions: [{ kind: "forward", to: target }, { kind: "trash" }],
      stop: false,
    });
    const side = await bed.side(user("ruler"));
    await side.append("INBOX", mail("Shop <billing@shop.example>", "Your invoice 7", "", "Amount due: 12 EUR."), []);
    await side.append("INBOX", mail("Shop <billing@shop.example>", "Auto invoice", "Auto-Submitted: auto-replied\r\n"), []);
    const before = bed.servers.envelopes().length;
    const result = await controller.sync(account);
    expect(result).toMatchObject({ ruled: 2, newInInbox: 0 });
    expect((await rowsIn(account, "Trash")).map((r) => r.subject).sort()).toEqual(["Auto invoice", "Your invoice 7"]);
    await controller.engine.flushOutbox(account.id);
    const sent = bed.servers.envelopes().slice(before).filter((e) => e.to.includes(target));
    expect(sent).toHaveLength(1);
    const text = new TextDecoder().decode(sent[0]!.data);
    expect(text).toMatch(/^Auto-Submitted: auto-forwarded\r$/m);
    expect(text).toContain("Amount due: 12 EUR.");
    await sql().exec("delete from kv where key = ?", [RULES_KEY]);
    controller.stop();
  });
});

describe("rules and seeding by hand", () => {
  it("applies the rules to the one chosen message, moves it on the server and forwards nothing", async () => {
    const controller = controllerOf();
    const side = await bed.side(user("byhand"));
    await side.append("INBOX", mail("Shop <billing@shop.example>", "Receipt 12"), []);
    await side.append("INBOX", mail("Shop <billing@shop.example>", "Receipt 13"), []);
    const account = await bed.account(user("byhand"));
    await controller.sync(account);
    await saveRule(sql(), {
      id: "receipts",
      name: "Receipts",
      on: true,
      match: "all",
      conditions: [{ field: "subject", value: "receipt" }],
      actions: [{ kind: "forward", to: user("blocky").address }, { kind: "star", colour: 2 }, { kind: "trash" }],
      stop: false,
    });
    const [first, second] = await rowsIn(account, "INBOX");
    const before = bed.servers.envelopes().length;
    expect(await controller.applyRules([first!.id])).toMatchObject({ matched: 1, moved: 1, forwarded: 0 });
    expect((await rowsIn(account, "Trash")).map((r) => [r.subject, r.flag_colour])).toEqual([["Receipt 12", 2]]);
    expect((await rowsIn(account, "INBOX")).map((r) => r.subject)).toEqual(["Receipt 13"]);
    await controller.engine.pushPending(account.id);
    await side.examine("Trash");
    expect(await side.uidSearch("ALL")).toHaveLength(1);
    await controller.engine.flushOutbox(account.id);
    expect(bed.servers.envelopes().slice(before)).toEqual([]);
    // With no ids the rules run over every Inbox; a message no rule matches answers nothing matched.
    expect(await controller.applyRules()).toMatchObject({ matched: 1, moved: 1 });
    await sql().exec("delete from kv where key = ?", [RULES_KEY]);
    expect(await controller.applyRules([second!.id])).toMatchObject({ matched: 0, moved: 0 });
    controller.stop();
  });

  it("learns the server's Junk folder from the controller's own call, once", async () => {
    const controller = controllerOf();
    const filter = new JunkFilter(sql());
    const side = await bed.side(user("reseeder"));
    const account = await bed.account(user("reseeder"));
    await controller.sync(account);
    await filter.reset();
    await controller.seedJunkFilter();
    await side.append("Junk", mail("Spam <s@spam.example>", "Late junk one"), []);
    await side.append("Junk", mail("Spam <s@spam.example>", "Late junk two"), []);
    expect(await controller.seedJunkFilter()).toEqual({ spam: 2, ham: 0 });
    expect(await controller.seedJunkFilter()).toEqual({ spam: 0, ham: 0 });
    await filter.reset();
    controller.stop();
  });

  it("still learns the mail kept here when a server cannot be reached, and names that mailbox", async () => {
    const controller = controllerOf();
    const filter = new JunkFilter(sql());
    const side = await bed.side(user("offline"));
    await side.append("INBOX", mail("Friend <f@friend.example>", "Kept here"), ["\\Seen"]);
    const account = await bed.account(user("offline"));
    await controller.sync(account);
    await filter.reset();
    await sql().exec("update messages set trained = null where account = ?", [account.id]);
    const unreachable = { ...account, imap: { ...account.imap!, port: 1 } };
    await bed.host.store.saveAccount(unreachable);
    const seeded = await controller.seedJunkFilter();
    expect(seeded.failed).toEqual([expect.stringMatching(new RegExp(`^${account.address}: .+`))]);
    expect(await sql().query("select trained from messages where account = ? and subject = 'Kept here'", [account.id])).toEqual([{ trained: 1 }]);
    expect(seeded.ham).toBeGreaterThanOrEqual(1);
    await filter.reset();
    controller.stop();
  });
});

describe("read receipts", () => {
  it("sends one multipart report, marks $MDNSent on the server, keeps no Sent copy and remembers it", async () => {
    const controller = controllerOf();
    const asker = user("blocky").address;
    const side = await bed.side(user("reader"));
    await side.append("INBOX", mail(`Asker <${asker}>`, "Please confirm", `Disposition-Notification-To: ${asker}\r\n`), []);
    const account = await bed.account(user("reader"), { receipts: "always" });
    await controller.sync(account);
    const [row] = await rowsIn(account, "INBOX");
    const before = bed.servers.envelopes().length;
    await controller.sendReceipt(row!, { address: asker }, true);
    await controller.engine.flushOutbox(account.id);
    await controller.engine.pushPending(account.id);
    const sent = bed.servers.envelopes().slice(before);
    expect(sent).toHaveLength(1);
    expect(new TextDecoder().decode(sent[0]!.data)).toMatch(/multipart\/report; report-type=(")?disposition-notification/i);
    await side.examine("INBOX");
    const [onServer] = await side.uidFetch(await side.uidSearch("ALL"), "meta");
    expect(onServer!.flags).toContain("$MDNSent");
    await side.examine("Sent");
    expect(await side.uidSearch("ALL")).toEqual([]);
    expect(await receiptAnswer(sql(), (await bed.host.store.get(row!.id))!)).toBe("sent");
    controller.stop();
  });
});

describe("only known senders", () => {
  it("sends a stranger's mail to Junk unless it answers one of mine", async () => {
    const controller = controllerOf();
    await saveJunkPrefs(sql(), { ...JUNK_DEFAULTS, knownOnly: true });
    const side = await bed.side(user("strict"));
    await side.append("Sent", `From: ${user("strict").address}\r\nTo: s@stranger.example\r\nSubject: Offer\r\nMessage-ID: <mine@strict.example>\r\n\r\nWhat do you think?\r\n`);
    const { account } = await syncedAccount(controller, "strict");
    await side.append("INBOX", mail("Stranger <s@stranger.example>", "Re: Offer", "In-Reply-To: <mine@strict.example>\r\n"), []);
    await side.append("INBOX", mail("Other <o@nobody.example>", "Cold mail"), []);
    await controller.sync(account);
    expect((await rowsIn(account, "Junk")).map((r) => [r.subject, readJunkReason(r.junk_why)])).toEqual([["Cold mail", { by: "unknown" }]]);
    expect((await rowsIn(account, "INBOX")).map((r) => r.subject)).toContain("Re: Offer");
    await saveJunkPrefs(sql(), JUNK_DEFAULTS);
    controller.stop();
  });
});
