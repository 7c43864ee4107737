/**
 * The SMTP client against the test bed's real SMTP server (aiosmtpd, which
 * delivers over LMTP into Dovecot) through the real socket bridge: AUTH on
 * STARTTLS and implicit TLS ports, a message read back over IMAP byte for
 * byte, and how refusals are marked.
 */
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startMailServers, type MailServers } from "../../../test/mailServers";
import { ImapClient } from "../imap/client";
import { saslPlain, saslXoauth2, type SaslMechanism } from "../imap/sasl";
import { bridgeSockets, mailConnector, type BridgeConnection } from "../net";
import { checkSmtpServer } from "./check";
import { SmtpClient } from "./client";
import type { SmtpError } from "./errors";

let servers: MailServers;
beforeAll(async () => {
  servers = await startMailServers();
});
afterAll(async () => {
  await servers?.stop();
});

const connector = mailConnector(bridgeSockets, null);

function open(security: "tls" | "starttls", trace?: (d: string, t: string) => void) {
  return SmtpClient.open<BridgeConnection>({
    host: servers.smtp.host,
    port: security === "tls" ? servers.smtp.tlsPort : servers.smtp.port,
    security,
    connectImpl: connector.smtpConnect,
    startTlsImpl: (c) => connector.smtpStartTls(c),
    timeoutMs: 10000,
    trace,
  });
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
