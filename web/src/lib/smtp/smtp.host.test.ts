/**
 * The SMTP client against the test bed's real SMTP server (aiosmtpd, which
 * delivers over LMTP into Dovecot) through the real socket bridge: AUTH on
 * STARTTLS and implicit TLS ports, a message read back over IMAP byte for
 * byte, and how refusals are marked.
 */
import { connect } from "node:net";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startMailServers, type MailServers } from "../../../test/mailServers";
import { ImapClient } from "../imap/client";
import { saslPlain, saslXoauth2, type SaslMechanism } from "../imap/sasl";
import { bridgeSockets, mailConnector, type BridgeConnection } from "../net";
import { startTcpPeer, type TcpPeer } from "../imap/testing/tcpPeer";
import { checkSmtpServer } from "./check";
import { DATA_PIECE, SmtpClient } from "./client";
import { dotStuffBytes } from "./dotStuff";
import type { SmtpError } from "./errors";

let servers: MailServers;
const SIZE_LIMIT = 24 * 1048576;
beforeAll(async () => {
  servers = await startMailServers({ smtpSizeLimit: SIZE_LIMIT });
});
afterAll(async () => {
  await servers?.stop();
});

const connector = mailConnector(bridgeSockets, null);

interface Via {
  port: number;
  timeoutMs: number;
  connector?: ReturnType<typeof mailConnector>;
}

function open(security: "tls" | "starttls", trace?: (d: string, t: string) => void, via?: Via) {
  const through = via?.connector ?? connector;
  return SmtpClient.open<BridgeConnection>({
    host: servers.smtp.host,
    port: via?.port ?? (security === "tls" ? servers.smtp.tlsPort : servers.smtp.port),
    security,
    connectImpl: through.smtpConnect,
    startTlsImpl: (c) => through.smtpStartTls(c),
    timeoutMs: via?.timeoutMs ?? 10000,
    trace,
  });
}

/**
 * A slow uplink: a relay to `port` that passes on what the client writes at
 * `bytesPerSecond` (and, after `stallAfter` bytes, nothing more), and what
 * the server answers at once. While it holds more than 64 KiB it stops
 * reading, so the client's writes wait as they would on a slow link.
 */
function pacedRelay(port: number, bytesPerSecond: number, stallAfter = Infinity): Promise<TcpPeer> {
  return startTcpPeer((client) => {
    const server = connect(port, "127.0.0.1");
    const queue: Buffer[] = [];
    let queued = 0;
    let passed = 0;
    const tick = 20;
    const timer = setInterval(() => {
      let allowance = Math.min((bytesPerSecond * tick) / 1000, stallAfter - passed);
      while (allowance > 0 && queue.length > 0) {
        const head = queue[0]!;
        const n = Math.min(head.length, allowance);
        server.write(head.subarray(0, n));
        if (n === head.length) queue.shift();
        else queue[0] = head.subarray(n);
        queued -= n;
        passed += n;
        allowance -= n;
      }
      if (queued <= 65536) client.resume();
    }, tick);
    client.on("data", (d: Buffer) => {
      queue.push(d);
      queued += d.length;
      if (queued > 65536) client.pause();
    });
    server.on("data", (d) => client.write(d));
    server.on("error", () => client.destroy());
    server.on("close", () => client.destroy());
    client.on("close", () => {
      clearInterval(timer);
      server.destroy();
    });
  });
}

/** A plain-text message of about `bytes` bytes in 76-character lines, some beginning with a dot. */
function bigMessage(from: string, to: string, subject: string, bytes: number): Uint8Array {
  const line = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ+/abcdefghijkl";
  const lines: string[] = [];
  for (let i = 0; i * 78 < bytes; i++) lines.push(i % 1000 === 0 ? `.${line.slice(1)}` : line);
  return enc.encode(`From: ${from}\r\nTo: ${to}\r\nSubject: ${subject}\r\n\r\n${lines.join("\r\n")}\r\n`);
}

async function inbox(user: { user: string; password: string }) {
  const client = await ImapClient.open({
    host: servers.imap.host,
    port: servers.imap.tlsPort,
    connectImpl: (h, p) => connector.imapConnect(h, p, "tls"),
    keepBytes: true,
  });
  await client.authenticate(saslPlain(user.user, user.password), { user: user.user, pass: user.password });
  await client.examine("INBOX");
  return client;
}

const failure = (p: Promise<unknown>) => p.then(() => null, (e: unknown) => e as SmtpError);
const enc = new TextEncoder();

describe("sending through the test bed", () => {
  const unoffered: SaslMechanism = { name: "CRAM-MD5", initial: () => null, respond: () => "" };

  it.each([
    ["PLAIN over STARTTLS", "starttls", "plain"],
    ["LOGIN over implicit TLS", "tls", "login"],
  ] as const)("%s: delivered, and read back over IMAP byte for byte", async (_, security, how) => {
    const [alice, bob] = servers.users;
    const before = servers.envelopes().length;
    const traced: string[] = [];
    const client = await open(security, (d, t) => traced.push(`${d} ${t}`));
    expect(client.capabilities.has("AUTH=PLAIN")).toBe(true);
    await client.authenticate(how === "plain" ? saslPlain(alice.user, alice.password) : unoffered, { user: alice.user, pass: alice.password });
    const subject = `via ${security}`;
    const data = `From: ${alice.address}\r\nTo: ${bob.address}\r\nSubject: ${subject}\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n.leading dot\r\n..two dots\r\nÜnïcödé ✓\r\n.\r\nlast\r\n`;
    const answer = await client.send({ from: alice.address, recipients: [bob.address], data });
    expect(answer).toContain("OK");
    expect(client.handedOver).toBe(true);
    await client.quit();
    await client.close();

    const envelope = servers.envelopes().slice(before)[0];
    expect(envelope).toMatchObject({ from: alice.address, to: [bob.address], login: alice.user, tls: true, delivered: true });
    expect(new TextDecoder().decode(envelope.data)).toBe(data);
    expect(traced.join("\n")).not.toContain(alice.password);
    expect(traced.some((t) => t.startsWith(`C AUTH ${how === "plain" ? "PLAIN" : "LOGIN"}`))).toBe(true);

    const imap = await inbox(bob);
    const uids = await imap.uidSearch(`SUBJECT "${subject}"`);
    expect(uids).toHaveLength(1);
    const [fetched] = await imap.uidFetch(uids, "whole");
    expect(fetched.bytes).toEqual(enc.encode(`Return-Path: <${alice.address}>\r\n${data}`));
    await imap.logout();
  });

  it("checks sending settings: good details pass, a wrong password fails for good, and no connection is left open", async () => {
    const [alice] = servers.users;
    let opened = 0;
    let closed = 0;
    const options = {
      host: servers.smtp.host,
      port: servers.smtp.port,
      connectImpl: async (h: string, p: number, s: "tls" | "starttls") => {
        const c = await connector.smtpConnect(h, p, s);
        opened++;
        const close = c.close.bind(c);
        c.close = async () => {
          closed++;
          await close();
        };
        return c;
      },
      startTlsImpl: (c: BridgeConnection) => connector.smtpStartTls(c),
    };
    await checkSmtpServer(options, saslPlain(alice.user, alice.password), { user: alice.user, pass: alice.password });
    expect(await failure(checkSmtpServer(options, saslPlain(alice.user, "wrong"), { user: alice.user, pass: "wrong" }))).toMatchObject({
      permanent: true,
    });
    expect([opened, closed]).toEqual([2, 2]);
  });

  it("a wrong password is refused for good", async () => {
    const client = await open("tls");
    expect(await failure(client.authenticate(saslPlain("alice", "wrong"), { user: "alice", pass: "wrong" }))).toMatchObject({
      permanent: true,
      maybeSent: false,
    });
    await client.close();
  });

  it("an XOAUTH2 account is not switched to LOGIN on a server without XOAUTH2", async () => {
    const traced: string[] = [];
    const client = await open("tls", (d, t) => traced.push(`${d} ${t}`));
    const err = await failure(client.authenticate(saslXoauth2("alice", "a-token"), { user: "alice", pass: "" }));
    expect(err?.permanent).toBe(true);
    expect(traced.filter((t) => t.startsWith("C AUTH"))).toEqual(["C AUTH XOAUTH2 <hidden>"]);
    await client.close();
  });

  it("mail without signing in is refused for good (5xx)", async () => {
    const client = await open("starttls");
    const err = await failure(client.send({ from: "alice@varnoke.test", recipients: ["bob@varnoke.test"], data: "x" }));
    expect(err).toMatchObject({ permanent: true, maybeSent: false });
    expect(err?.message).toMatch(/^the server would not take mail from alice@varnoke\.test \(5\.7\.0/);
    await client.close();
  });

  it("a temporary (4xx) failure after the data is worth another try and not maybe-sent", async () => {
    const [alice] = servers.users;
    const client = await open("tls");
    await client.authenticate(saslPlain(alice.user, alice.password), { user: alice.user, pass: alice.password });
    const err = await failure(client.send({ from: alice.address, recipients: ["nobody@varnoke.test"], data: "Subject: x\r\n\r\nx\r\n" }));
    expect(err).toMatchObject({ permanent: false, maybeSent: false, message: "the message was rejected (4.3.0 delivery into the mailbox failed)" });
    await client.close();
  });

  it.each(["bob@varnoke.test>\r\nRCPT TO:<alice@varnoke.test", "bob @varnoke.test", "<bob@varnoke.test>"])(
    "refuses the address %j before anything is sent",
    async (bad) => {
      const [alice] = servers.users;
      const before = servers.envelopes().length;
      const traced: string[] = [];
      const client = await open("tls", (d, t) => traced.push(`${d} ${t}`));
      await client.authenticate(saslPlain(alice.user, alice.password), { user: alice.user, pass: alice.password });
      const sentBefore = traced.length;
      expect(await failure(client.send({ from: alice.address, recipients: [bad], data: "x" }))).toMatchObject({ permanent: true });
      expect(traced.length).toBe(sentBefore);
      await client.quit();
      await client.close();
      expect(servers.envelopes().length).toBe(before);
    },
  );
});

describe("large messages over a slow link", () => {
  const relays: TcpPeer[] = [];
  afterAll(async () => {
    await Promise.all(relays.map((r) => r.close()));
  });

  async function signedIn(via: Via, traced: string[]) {
    const [alice] = servers.users;
    const client = await open("tls", (d, t) => traced.push(`${d} ${t}`), via);
    await client.authenticate(saslPlain(alice.user, alice.password), { user: alice.user, pass: alice.password });
    return client;
  }

  // The loopback's socket buffers hold some 4.6 MB ahead of the relay, so the message must be
  // far larger than that for the link to be slow: 20 MiB at 2 MiB/s takes ten seconds, well over
  // the time-out, while each 64 KiB piece waits a small part of it. The time-out leaves the
  // buffered bytes and the server's storing of the message time to end before the final reply,
  // also on a machine busy with other work.
  it("a link slower than the time-out per message but moving delivers the message whole, its size declared", async () => {
    const [alice, bob] = servers.users;
    const relay = await pacedRelay(servers.smtp.tlsPort, 2 * 1048576);
    relays.push(relay);
    const before = servers.envelopes().length;
    const traced: string[] = [];
    let largestWrite = 0;
    const sockets = {
      ...bridgeSockets,
      write: (id: number, bytes: Uint8Array) => {
        largestWrite = Math.max(largestWrite, bytes.length);
        return bridgeSockets.write(id, bytes);
      },
    };
    const client = await signedIn({ port: relay.port, timeoutMs: 6000, connector: mailConnector(sockets, null) }, traced);
    const data = bigMessage(alice.address, bob.address, "slow but moving", 20 * 1048576);
    const started = Date.now();
    await client.send({ from: alice.address, recipients: [bob.address], data });
    expect(Date.now() - started).toBeGreaterThan(6000);
    await client.quit();
    await client.close();
    expect(largestWrite).toBe(DATA_PIECE);
    const [envelope] = servers.envelopes().slice(before);
    expect(envelope).toMatchObject({ from: alice.address, delivered: true });
    expect(envelope.data.length).toBe(data.length);
    expect(Buffer.from(envelope.data).equals(Buffer.from(data))).toBe(true);
    expect(traced).toContain(`C MAIL FROM:<${alice.address}> SIZE=${dotStuffBytes(data).length}`);
  }, 60000);

  it("a link that stalls fails the write within the time-out, worth another try and not maybe sent", async () => {
    const [alice, bob] = servers.users;
    const relay = await pacedRelay(servers.smtp.tlsPort, 8 * 1048576, 256 * 1024);
    relays.push(relay);
    const before = servers.envelopes().length;
    const client = await signedIn({ port: relay.port, timeoutMs: 1000 }, []);
    const data = bigMessage(alice.address, bob.address, "stalled", 12 * 1048576);
    const err = await failure(client.send({ from: alice.address, recipients: [bob.address], data }));
    expect(err).toMatchObject({ message: "write timed out", permanent: false, maybeSent: false });
    expect(client.handedOver).toBe(false);
    await client.close();
    const stalled = (e: { data: Uint8Array }) => Buffer.from(e.data).includes("Subject: stalled\r\n");
    expect(servers.envelopes().slice(before).filter(stalled)).toHaveLength(0);
  }, 60000);

  it("a message over the server's SIZE limit is refused for good before anything is uploaded", async () => {
    const [alice, bob] = servers.users;
    const before = servers.envelopes().length;
    const traced: string[] = [];
    const client = await open("tls", (d, t) => traced.push(`${d} ${t}`));
    expect(client.maxSize).toBe(SIZE_LIMIT);
    await client.authenticate(saslPlain(alice.user, alice.password), { user: alice.user, pass: alice.password });
    const sentBefore = traced.filter((t) => t.startsWith("C ")).length;
    const data = bigMessage(alice.address, bob.address, "too big", SIZE_LIMIT + 1048576);
    const err = await failure(client.send({ from: alice.address, recipients: [bob.address], data }));
    expect(err).toMatchObject({ permanent: true, maybeSent: false });
    expect(err?.message).toMatch(/^this message is 25(\.\d)? MB, more than the 24 MB that server takes, so it was not sent$/);
    expect(traced.filter((t) => t.startsWith("C ")).length).toBe(sentBefore);
    await client.quit();
    await client.close();
    expect(servers.envelopes().length).toBe(before);
  });
});
