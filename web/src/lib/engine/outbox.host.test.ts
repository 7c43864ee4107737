/**
 * The outbox against the test bed's real SMTP server (delivering into
 * Dovecot) and scripted servers for refusals: delivery, the Sent copies, the
 * answered mark, giving up, back-off and one send per item.
 */
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { MailEngine } from "./mailEngine";
import type { OutgoingMail } from "./outbox";
import { startEngineBed, type EngineBed } from "./testing/engineBed";
import { startSmtpPeer, type SmtpPeer } from "./testing/smtpPeer";

let bed: EngineBed;
const peers: SmtpPeer[] = [];
beforeAll(async () => {
  bed = await startEngineBed({ users: ["carol", "dave", "erin", "frank"].map((user) => ({ user, password: `${user}-pw` })) });
});
afterAll(async () => {
  await Promise.all([bed?.stop(), ...peers.map((p) => p.close())]);
});

const user = (name: string) => bed.servers.users.find((u) => u.user === name)!;

function mail(to: string, subject: string, more: Partial<OutgoingMail> = {}): OutgoingMail {
  return { to: [{ name: "To", address: to }], subject, text: `Text of ${subject}`, ...more };
}

async function waitFor<T>(probe: () => Promise<T | null | undefined | false>, ms = 8000): Promise<T> {
  const until = Date.now() + ms;
  for (;;) {
    const got = await probe();
    if (got) return got;
    if (Date.now() > until) throw new Error("timed out waiting");
    await new Promise((r) => setTimeout(r, 20));
  }
}

async function inboxSubjects(name: string): Promise<string[]> {
  const side = await bed.side(user(name));
  await side.examine("INBOX");
  const uids = await side.uidSearch("ALL");
  const out = uids.length ? (await side.uidFetch(uids, "headers")).map((m) => /Subject: (.*)\r\n/.exec(m.raw)?.[1] ?? "") : [];
  await side.logout();
  return out;
}

async function withPeer(script: Parameters<typeof startSmtpPeer>[0], name: string) {
  const peer = await startSmtpPeer(script);
  peers.push(peer);
  const account = await bed.account(user(name), {
    smtp: { host: "127.0.0.1", port: peer.port, security: "tls", username: name },
  });
  return { peer, account };
}

async function row(engine: MailEngine, id: number) {
  return (await engine.outbox()).find((i) => i.id === id);
}

describe("sending", () => {
  it("delivers to the recipient's Inbox, files a copy in Sent here and on the server, and marks the answered message", async () => {
    const carol = await bed.account(user("carol"));
    const engine = bed.engine();
    await bed.servers.deliver(
      "From: dave@varnoke.test\r\nTo: carol@varnoke.test\r\nSubject: Question\r\nMessage-ID: <q1@varnoke.test>\r\n\r\nWell?\r\n",
      "carol",
    );
    await engine.sync(carol);
    const [question] = await bed.host.store.list({ account: carol.id, folder: "INBOX" });
    const id = await engine.queue(carol.id, mail("dave@varnoke.test", "Re: Question", { inReplyTo: "q1@varnoke.test", replyTo: question.id }));
    expect(await engine.flushOutbox(carol)).toEqual({ sent: 1, failed: 0 });
    expect(engine.wentOut(id)).toBe(true);
    expect(await engine.outbox(carol.id)).toEqual([]);
    expect(await waitFor(async () => (await inboxSubjects("dave")).includes("Re: Question"))).toBe(true);
    const local = await bed.host.store.list({ account: carol.id, folder: "Sent" });
    expect(local.map((r) => r.subject)).toEqual(["Re: Question"]);
    expect(local[0].seen).toBe(true);
    const side = await bed.side(user("carol"));
    await side.examine("Sent");
    expect(await side.uidSearch("ALL")).toHaveLength(1);
    // The answered mark reaches the server, so the next flag refresh keeps it.
    expect((await bed.host.store.get(question.id))!.answered).toBe(true);
    await engine.sync(carol);
    expect((await bed.host.store.get(question.id))!.answered).toBe(true);
    await side.examine("INBOX");
    const [onServer] = await side.uidFetch([question.uid!], "meta");
    expect(onServer.flags).toContain("\\Answered");
    // The server's Sent copy is matched to the local one, not stored twice.
    await bed.host.store.setKeep(carol.id, "Sent", true);
    await engine.sync(carol);
    expect(await bed.host.store.list({ account: carol.id, folder: "Sent" })).toHaveLength(1);
    await side.logout();
  });

  it("with sentCopy off keeps the copy only here; a read receipt is sent but not filed", async () => {
    const erin = await bed.account(user("erin"), { sentCopy: false });
    const engine = bed.engine();
    await engine.sync(erin);
    await engine.queue(erin.id, mail("dave@varnoke.test", "Local copy only"));
    await engine.queue(erin.id, mail("dave@varnoke.test", "Read: something", { report: { fields: "Final-Recipient: rfc822;erin@varnoke.test" } }));
    expect(await engine.flushOutbox(erin)).toEqual({ sent: 2, failed: 0 });
    expect((await bed.host.store.list({ account: erin.id, folder: "Sent" })).map((r) => r.subject)).toEqual(["Local copy only"]);
    const side = await bed.side(user("erin"));
    await side.examine("Sent");
    expect(await side.uidSearch("ALL")).toEqual([]);
    await side.logout();
  });

  it("two flushes started together send each due item once", async () => {
    const frank = await bed.account(user("frank"));
    const engine = bed.engine();
    const before = bed.servers.envelopes().length;
    await engine.queue(frank.id, mail("dave@varnoke.test", "Once only"));
    const [a, b] = await Promise.all([engine.flushOutbox(frank), engine.flushOutbox(frank)]);
    expect(a.sent + b.sent).toBe(1);
    expect(bed.servers.envelopes().length - before).toBe(1);
  });
});

describe("failures", () => {
  it("a 550 at RCPT gives up at the first attempt", async () => {
    const { peer, account } = await withPeer({ rcpt: "550 no such user" }, "carol");
    const engine = bed.engine();
    const id = await engine.queue(account.id, mail("nobody@varnoke.test", "Refused"));
    expect(await engine.flushOutbox(account)).toEqual({ sent: 0, failed: 1 });
    expect(await row(engine, id)).toMatchObject({ failed: 1, attempts: 1 });
    expect((await row(engine, id))!.error).toContain("no such user");
    expect(peer.messages).toBe(0);
    expect(await engine.flushOutbox(account)).toEqual({ sent: 0, failed: 0 });
  });

  it("a connection lost after the final dot gives up as maybe sent and is never sent again", async () => {
    const { peer, account } = await withPeer({ afterDot: "drop" }, "dave");
    const engine = bed.engine();
    const id = await engine.queue(account.id, mail("x@varnoke.test", "Maybe"));
    expect(await engine.flushOutbox(account)).toEqual({ sent: 0, failed: 1 });
    expect(await row(engine, id)).toMatchObject({ failed: 1, attempts: 1 });
    expect((await row(engine, id))!.error).toMatch(/may have been delivered/);
    await engine.flushOutbox(account);
    expect(peer.messages).toBe(1);
  });

  it("a passing failure is retried on the back-off ladder: 1, 5, 15, then 60 minutes", async () => {
    const { account } = await withPeer({ afterDot: "451 try later" }, "erin");
    let now = 1_000_000;
    const engine = bed.engine({ now: () => now });
    const id = await engine.queue(account.id, mail("x@varnoke.test", "Later"));
    const waits: number[] = [];
    for (let i = 0; i < 5; i++) {
      await engine.flushOutbox(account);
      const r = (await row(engine, id))!;
      expect(r.failed).toBe(0);
      waits.push(r.next_try - now);
      // Not due yet: nothing is tried.
      expect(await engine.flushOutbox(account)).toEqual({ sent: 0, failed: 0 });
      now = r.next_try;
    }
    expect(waits).toEqual([60000, 300000, 900000, 3600000, 3600000]);
    expect((await row(engine, id))!.attempts).toBe(5);
  });

  it("takeBack answers null while the item is being sent, and the mail and files otherwise", async () => {
    const carol = await bed.account(user("carol"));
    const engine = bed.engine();
    await bed.host.store.files.put("outbox/tb/0-a.txt", new TextEncoder().encode("attached"));
    const id = await engine.queue(carol.id, mail("dave@varnoke.test", "Taken back", {
      attachments: [{ filename: "a.txt", mimeType: "text/plain", path: "outbox/tb/0-a.txt" }],
    }));
    const back = await engine.takeBack(id);
    expect(back!.mail.subject).toBe("Taken back");
    expect(new TextDecoder().decode(back!.files[0].bytes)).toBe("attached");
    expect(await engine.outbox(carol.id)).toEqual([]);
    await expect(bed.host.store.files.get("outbox/tb/0-a.txt")).rejects.toBeTruthy();

    // A server that takes its time over the message keeps the item in sending.
    const { account: slow } = await withPeer({ delayMs: 1500 }, "frank");
    const second = await engine.queue(slow.id, mail("dave@varnoke.test", "Too late"));
    const flushing = engine.flushOutbox(slow);
    await waitFor(async () => engine.outboxes["sending"].has(second), 5000);
    expect(await engine.takeBack(second)).toBeNull();
    expect(await flushing).toEqual({ sent: 1, failed: 0 });
  });
});
