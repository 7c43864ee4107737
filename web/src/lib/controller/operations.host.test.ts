/**
 * The controller's operations over the real store, engine and Dovecot:
 * moving and copying between folders and accounts, junk marks and taking a
 * queued message back into a draft.
 */
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { MailAccount } from "../accounts/account";
import type { ImapClient } from "../imap";
import { bridgeSockets } from "../net";
import { appendMany, startEngineBed, type EngineBed } from "../engine/testing/engineBed";
import { JunkFilter, notJunkSenders } from "../junk";
import { AppController, TARGET_GONE } from "./appController";

let bed: EngineBed;
const names = ["mover", "keeper", "junker", "taker", "trainer"];

beforeAll(async () => {
  bed = await startEngineBed({ users: names.map((user) => ({ user, password: `${user}-pw` })) });
});
afterAll(async () => {
  await bed?.stop();
});

const user = (name: string) => bed.servers.users.find((u) => u.user === name)!;

function controllerOf(): AppController {
  return new AppController({
    store: bed.host.store,
    sockets: bridgeSockets,
    secrets: bed.secrets,
    events: new EventTarget(),
    online: () => true,
    shell: { quitHook: async () => null, quitNow: async () => null, notify: async () => null },
    notify: () => {},
  });
}

/** Subjects of a server folder, sorted, and the keywords of each. */
async function onServer(side: ImapClient, folder: string): Promise<{ subject: string; flags: string[] }[]> {
  await side.examine(folder);
  const uids = await side.uidSearch("ALL");
  if (uids.length === 0) return [];
  const out = [];
  for (const m of await side.uidFetch(uids, "whole")) {
    const subject = /Subject: (.*)\r\n/.exec(new TextDecoder().decode(m.bytes!))?.[1] ?? "";
    out.push({ subject, flags: m.flags });
  }
  return out.sort((a, b) => (a.subject < b.subject ? -1 : 1));
}

async function idsIn(account: MailAccount, folder: string): Promise<number[]> {
  return (await bed.host.store.list({ account: account.id, folder })).map((r) => r.id).sort((a, b) => a - b);
}

async function synced(controller: AppController, name: string, n: number) {
  const side = await bed.side(user(name));
  await appendMany(side, "INBOX", n);
  const account = await bed.account(user(name));
  await controller.sync(account);
  return { side, account };
}

describe("transfer", () => {
  it("moves within an account as a queued move, and copies then erases across accounts", async () => {
    const controller = controllerOf();
    const { side, account } = await synced(controller, "mover", 3);
    const other = await synced(controller, "keeper", 0);
    await side.exec(['CREATE "Done"']);
    await controller.sync(account);
    const [a, b, c] = await idsIn(account, "INBOX");

    const within = await controller.transfer([a!, b!], account.id, "Done", "move");
    expect(within).toMatchObject({ copied: 0, error: null });
    expect(within.moved.map((r) => r.id).sort()).toEqual([a, b]);
    expect(controller.undoFor(within.moved)).not.toBeNull();
    const across = await controller.transfer([c!], other.account.id, "INBOX", "move");
    expect(across).toEqual({ moved: [], copied: 1, error: null });
    await controller.engine.pushPending(account.id);

    expect((await onServer(side, "Done")).map((m) => m.subject)).toEqual(["Message 0", "Message 1"]);
    expect(await onServer(side, "INBOX")).toEqual([]);
    expect((await onServer(other.side, "INBOX")).map((m) => m.subject)).toEqual(["Message 2"]);
    expect(await controller.transfer([a!], account.id, "Done", "copy")).toEqual({ moved: [], copied: 0, error: null });
    await expect(controller.transfer([a!], "no-such-account", "INBOX", "copy")).rejects.toThrow(TARGET_GONE);
    controller.stop();
  });
});

describe("junk marks", () => {
  it("moves to Junk with the $Junk keyword on the server, and back to the Inbox with $NotJunk", async () => {
    const controller = controllerOf();
    const { side, account } = await synced(controller, "junker", 2);
    const [first] = await idsIn(account, "INBOX");
    const marked = await controller.markJunk([first!], true);
    expect(marked).toMatchObject({ to: "junk", missing: 0, learned: [{ id: first, was: null, now: 2 }] });
    expect(await idsIn(account, "Junk")).toEqual([first]);
    await controller.engine.pushPending(account.id);
    expect((await onServer(side, "Junk")).map((m) => [m.subject, m.flags.includes("$Junk")])).toEqual([["Message 0", true]]);

    await controller.sync(account);
    const [inJunk] = await idsIn(account, "Junk");
    const back = await controller.markJunk([inJunk!], false);
    expect(back.to).toBe("inbox");
    await controller.engine.pushPending(account.id);
    const inbox = await onServer(side, "INBOX");
    expect(inbox.map((m) => m.subject)).toEqual(["Message 0", "Message 1"]);
    expect(inbox.find((m) => m.subject === "Message 0")!.flags).toEqual(expect.arrayContaining(["$NotJunk"]));
    expect(inbox.find((m) => m.subject === "Message 0")!.flags).not.toContain("$Junk");
    controller.stop();
  });

  it("trains the filter once per change of mind, keeps the Not-junk list, and takes training back", async () => {
    const controller = controllerOf();
    const { account } = await synced(controller, "trainer", 1);
    const [id] = await idsIn(account, "INBOX");
    const filter = new JunkFilter(bed.host.store.sql);
    await filter.reset();
    await controller.markJunk([id!], true);
    await controller.markJunk([id!], true);
    expect(await filter.counts()).toEqual({ spam: 1, ham: 0 });
    const sender = (await bed.host.store.get(id!))!.from_addr!;
    const back = await controller.markJunk([id!], false);
    expect(back.learned).toEqual([{ id, was: 2, now: 1 }]);
    expect(await filter.counts()).toEqual({ spam: 0, ham: 1 });
    expect(await notJunkSenders(bed.host.store.sql)).toContain(sender.toLowerCase());
    await controller.unmarkJunk(back.learned);
    expect(await filter.counts()).toEqual({ spam: 1, ham: 0 });
    expect((await bed.host.store.get(id!))!.trained).toBe(2);
    await filter.reset();
    controller.stop();
  });
});

describe("taking a message back", () => {
  it("turns a message queued for later into a draft with its fields and leaves the outbox", async () => {
    const controller = controllerOf();
    const { account } = await synced(controller, "taker", 0);
    const { id } = await controller.send(account, { to: [{ name: "Bob", address: "bob@varnoke.test" }], subject: "Later", text: "Kept" }, Date.now() + 120000);
    const draft = await controller.takeBack(id);
    expect(draft).not.toBeNull();
    expect((await controller.outbox(account.id)).map((o) => o.id)).not.toContain(id);
    const row = await bed.host.store.get(draft!.id);
    expect(row).toMatchObject({ subject: "Later", draft: true, message_id: draft!.key });
    expect(row!.recipients.map((r) => r.address)).toEqual(["bob@varnoke.test"]);
    expect(await controller.takeBack(id)).toBeNull();
    controller.stop();
  });
});
