/**
 * The IMAP client against a real Dovecot through the real socket bridge:
 * sign-in on both kinds of port, folders with non-ASCII names, folder
 * numbers, fetching byte for byte, search, flags, append with and without
 * LITERAL+, and moving with and without MOVE and UIDPLUS (Dovecot hides
 * those capabilities on request).
 */
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startMailServers, type MailServers, type MailUser } from "../../../test/mailServers";
import { bridgeSockets, mailConnector } from "../net";
import { ImapClient, type Security } from "./client";
import { ImapError } from "./errors";
import { mutf7Decode, mutf7Encode } from "./mutf7";
import { saslPlain, type SaslMechanism } from "./sasl";
import { imapString } from "./serializer";

const mover = { user: "mover", password: "mover-secret" };
let full: MailServers;
let noMove: MailServers;
let bare: MailServers;

beforeAll(async () => {
  [full, noMove, bare] = await Promise.all([
    startMailServers({ users: [{ user: "carol", password: "pässwörd 1" }, mover] }),
    startMailServers({ users: [mover], hideCapabilities: ["MOVE"] }),
    startMailServers({ users: [mover], hideCapabilities: ["MOVE", "UIDPLUS", "LITERAL+"] }),
  ]);
});

afterAll(async () => {
  await Promise.all([full?.stop(), noMove?.stop(), bare?.stop()]);
});

const connector = mailConnector(bridgeSockets, null);

function openClient(servers: MailServers, security: Security = "tls") {
  return ImapClient.open({
    host: servers.imap.host,
    port: security === "tls" ? servers.imap.tlsPort : servers.imap.port,
    security: "tls",
    connectImpl: (host, port) => connector.imapConnect(host, port, security),
    keepBytes: true,
    timeoutMs: 10000,
  });
}

/** A client signed in as `user` (by default the first user) on the TLS port. */
async function signedIn(servers: MailServers, user: MailUser = servers.users[0]) {
  const client = await openClient(servers);
  await client.authenticate(saslPlain(user.user, user.password), { user: user.user, pass: user.password });
  return client;
}

const enc = new TextEncoder();
const returnPath = enc.encode("Return-Path: <sender@varnoke.test>\r\n");
const joined = (...parts: Uint8Array[]) => new Uint8Array(parts.flatMap((p) => [...p]));

/** A message with 8-bit bytes that are not UTF-8 and a line that begins with a dot. */
function message(subject: string): Uint8Array {
  return joined(
    enc.encode(`From: sender@varnoke.test\r\nTo: alice@varnoke.test\r\nSubject: ${subject}\r\nMessage-ID: <${subject}@varnoke.test>\r\n\r\n`),
    Uint8Array.from([0x43, 0x61, 0x66, 0xe9, 0x0d, 0x0a]), // "Café" in Latin-1
    enc.encode(".a line that starts with a dot\r\n{5}\r\nend\r\n"),
  );
}

describe("sign-in", () => {
  it.each<Security>(["tls", "starttls"])("signs in with PLAIN over %s and learns the capabilities", async (security) => {
    const client = await openClient(full, security);
    const alice = full.users[0];
    await client.authenticate(saslPlain(alice.user, alice.password), { user: alice.user, pass: alice.password });
    expect(client.capabilities.has("IMAP4REV1")).toBe(true);
    expect(client.capabilities.has("MOVE")).toBe(true);
    expect(client.capabilities.has("IDLE")).toBe(true);
    await client.logout();
  });

  it("signs in with LOGIN, an 8-bit password going as a literal, where the mechanism is not offered", async () => {
    const carol = full.users.find((u) => u.user === "carol")!;
    const unoffered: SaslMechanism = { name: "SCRAM-SHA-1", initial: () => null, respond: () => "" };
    const client = await openClient(full);
    await client.authenticate(unoffered, { user: carol.user, pass: carol.password });
    expect(await client.list()).not.toHaveLength(0);
    await client.logout();
  });

  it("a wrong password is a permanent refusal", async () => {
    const client = await openClient(full);
    const err = await client.authenticate(saslPlain("alice", "wrong"), { user: "alice", pass: "wrong" }).catch((e: unknown) => e);
    expect(err).toBeInstanceOf(ImapError);
    expect(err).toMatchObject({ message: "That server would not accept those details.", permanent: true });
    await client.close();
  });
});

describe("folders", () => {
  it("creates and lists folders with non-ASCII and awkward names, with the roles of the special folders", async () => {
    const client = await signedIn(full);
    const delimiter = (await client.list()).find((f) => f.role === "inbox")!.delimiter!;
    const nested = `Ελληνικά${delimiter}Υπο`;
    const names = ["Entwürfe", "Ελληνικά", nested, "Ablage 😀", "Tom & Jerry", 'Quote "x"'];
    for (const name of names) {
      const reply = await client.send(["CREATE ", imapString(mutf7Encode(name))]);
      expect(reply.ok, reply.detail).toBe(true);
    }
    const folders = await client.list();
    const decoded = folders.map((f) => mutf7Decode(f.path));
    for (const name of names) expect(decoded).toContain(name);
    const roles = Object.fromEntries(folders.filter((f) => f.role).map((f) => [f.role, f.path]));
    expect(roles).toEqual({ inbox: "INBOX", sent: "Sent", drafts: "Drafts", trash: "Trash", junk: "Junk" });
    const child = folders.find((f) => mutf7Decode(f.path) === nested)!;
    expect(child.delimiter).toBe(delimiter);
    expect(mutf7Decode(child.name)).toBe("Υπο");
    const status = await client.status(mutf7Encode("Entwürfe"));
    expect(status).toMatchObject({ messages: null, uidnext: 1 });
    expect(status.uidvalidity).toBeGreaterThan(0);
    await client.logout();
  });
});

describe("messages", () => {
  const bob = () => full.users[1];

  it("selects, fetches headers and whole messages byte for byte, searches and stores flags", async () => {
    const raws = [message("one"), message("two"), message("three")];
    for (const raw of raws) await full.deliver(raw, bob().address);
    const client = await signedIn(full, bob());
    expect(await client.examine("INBOX")).toMatchObject({ messages: 3, uidnext: 4 });
    const selected = await client.select("INBOX");
    expect(selected).toMatchObject({ messages: 3, keywords: true });

    const whole = await client.uidFetch([1, 2, 3], "whole");
    expect(whole.map((m) => m.uid)).toEqual([1, 2, 3]);
    whole.forEach((m, i) => {
      expect(m.bytes).toEqual(joined(returnPath, raws[i]));
      expect(m.size).toBe(returnPath.length + raws[i].length);
      expect(m.headersOnly).toBe(false);
      expect(m.internalDate).toMatch(/^\d{2}-[A-Z][a-z]{2}-\d{4} /);
    });
    const [header] = await client.uidFetch([2], "headers");
    expect(header.headersOnly).toBe(true);
    expect(header.raw).toMatch(/^Return-Path: .*Subject: two\r\n.*\r\n\r\n$/s);

    await client.uidStore([1, 3], ["\\Seen", "$label1"], true);
    expect(await client.uidSearch("SEEN")).toEqual([1, 3]);
    expect(await client.uidSearch("KEYWORD $label1 UID 2:*")).toEqual([3]);
    await client.uidStore([3], ["$label1"], false);
    const meta = await client.uidFetch([1, 2, 3], "meta");
    const kept = (flags: string[]) => flags.filter((f) => f !== "\\Recent").sort();
    expect(meta.map((m) => kept(m.flags))).toEqual([["$label1", "\\Seen"], [], ["\\Seen"]]);
    expect(meta.every((m) => m.raw === "")).toBe(true);
    expect(await client.uidSearch("SUBJECT nothing-like-this")).toEqual([]);

    // A long set of mostly missing UIDs is sent as several commands; the server accepts each.
    const sparse = [...Array.from({ length: 3000 }, (_, i) => 100 + i * 2), 2];
    expect((await client.uidFetch(sparse, "meta")).map((m) => m.uid)).toEqual([2]);
    await client.logout();
  });

  it.each([
    ["with LITERAL+", () => full],
    ["without LITERAL+", () => bare],
  ])("appends %s, byte for byte, with flags and a date", async (_, servers) => {
    const s = servers();
    const client = await signedIn(s);
    const raw = message("appended");
    const uid = await client.append("Drafts", raw, ["\\Seen", "\\Draft"], "05-Mar-2025 09:04:00 +0000");
    if (s === full) expect(uid).toBe(1);
    await client.examine("Drafts");
    const [fetched] = await client.uidFetch([uid ?? 1], "whole");
    expect(fetched.bytes).toEqual(raw);
    expect(fetched.flags.filter((f) => f !== "\\Recent").sort()).toEqual(["\\Draft", "\\Seen"]);
    expect(fetched.internalDate).toBe("05-Mar-2025 09:04:00 +0000");
    await expect(client.append("No Such Folder", raw)).rejects.toThrow(/^the sent copy was refused by No Such Folder \(/);
    await client.logout();
  });

  it.each([
    ["MOVE", () => full, []],
    ["COPY, STORE and UID EXPUNGE (no MOVE)", () => noMove, []],
    ["COPY and STORE (no MOVE, no UIDPLUS): originals stay marked deleted", () => bare, [1, 2]],
  ])("moves by %s", async (_, servers, left) => {
    const s = servers();
    const user = s.users.find((u) => u.user === mover.user)!;
    for (const subject of ["m1", "m2", "m3"]) await s.deliver(message(subject), user.address);
    const client = await signedIn(s, user);
    await client.select("INBOX");
    await client.uidMove([1, 2], "Trash");
    expect(await client.uidSearch("NOT DELETED")).toEqual([3]);
    expect(await client.uidSearch("DELETED")).toEqual(left);
    await client.examine("Trash");
    const moved = await client.uidFetch([1, 2], "headers");
    expect(moved.map((m) => /Subject: (\w+)/.exec(m.raw)?.[1])).toEqual(["m1", "m2"]);
    await client.logout();
  });
});
