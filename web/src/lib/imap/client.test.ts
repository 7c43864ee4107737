import { describe, expect, it } from "vitest";
import { ImapClient } from "./client";
import { ImapError } from "./errors";
import { base64Utf8, saslPlain, saslXoauth2 } from "./sasl";
import { ScriptedStream, tagOf, type PeerScript } from "./testing/scriptedStream";

/** A client over a scripted peer that greets with `greeting` and answers each command line through `script`. */
async function connect(greeting: string, script: PeerScript = () => {}, timeoutMs = 2000) {
  const peer = new ScriptedStream(script);
  peer.send(`${greeting}\r\n`);
  const traced: string[] = [];
  const client = await ImapClient.open({
    host: "mail.test",
    port: 993,
    connectImpl: async () => peer,
    timeoutMs,
    keepBytes: true,
    trace: (dir, text) => traced.push(`${dir} ${text}`),
  });
  return { client, peer, traced };
}

/** Answers every tagged command OK, with untagged lines picked by the command's name. */
function okScript(untagged: Record<string, string[]> = {}, tagged: Record<string, string> = {}): PeerScript {
  return (line, peer) => {
    const [tag, ...words] = line.split(" ");
    if (!/^A\d+$/.test(tag)) return;
    const name = (words[0] === "UID" ? `UID ${words[1]}` : words[0]).toUpperCase();
    for (const u of untagged[name] ?? []) peer.send(`${u}\r\n`);
    peer.send(`${tag} ${tagged[name] ?? "OK done"}\r\n`);
  };
}

const failure = (p: Promise<unknown>) => p.then(() => null, (e: unknown) => e as ImapError);

describe("greeting", () => {
  it.each(["* BYE too busy", "220 smtp.test ESMTP", "HTTP/1.1 400 Bad Request", ""])(
    "%j fails permanently as not a mail server and closes",
    async (greeting) => {
      const peer = new ScriptedStream();
      peer.send(`${greeting}\r\n`);
      const err = await failure(ImapClient.open({ host: "h", port: 1, connectImpl: async () => peer }));
      expect(err).toBeInstanceOf(ImapError);
      expect(err?.message).toBe("that address answered, but not as a mail server");
      expect(err?.permanent).toBe(true);
      expect(peer.closeCalls).toBe(1);
    },
  );

  it("a connect that never answers times out, and the late connection is closed", async () => {
    const peer = new ScriptedStream();
    let deliver: (s: ScriptedStream) => void = () => {};
    const opening = ImapClient.open({
      host: "h",
      port: 1,
      timeoutMs: 50,
      connectImpl: () => new Promise((r) => (deliver = r)),
    });
    await expect(opening).rejects.toThrow("connect timed out");
    deliver(peer);
    await new Promise((r) => setTimeout(r, 0));
    expect(peer.closeCalls).toBe(1);
  });

  it("an abort closes the connection and ends a pending read", async () => {
    const peer = new ScriptedStream();
    const abort = new AbortController();
    const opening = ImapClient.open({ host: "h", port: 1, signal: abort.signal, connectImpl: async () => peer });
    setTimeout(() => abort.abort(), 20);
    await expect(opening).rejects.toThrow(ImapError);
    expect(peer.closeCalls).toBe(1);
  });

  it("a greeting's CAPABILITY code fills the set, so PLAIN goes without a CAPABILITY command", async () => {
    const { client, peer } = await connect("* OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=PLAIN IDLE] hi", okScript());
    expect([...client.capabilities]).toEqual(["IMAP4REV1", "SASL-IR", "AUTH=PLAIN", "IDLE"]);
    await client.authenticate(saslPlain("joe", "secret"));
    expect(peer.written).toEqual([`A0001 AUTHENTICATE PLAIN ${base64Utf8("\u0000joe\u0000secret")}`]);
  });
});

describe("authenticate", () => {
  it("without SASL-IR waits for the continuation before sending the initial response", async () => {
    const { client, peer } = await connect("* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] hi", (line, p) => {
      if (line.startsWith("A0001")) p.send("+ \r\n");
      else p.send("A0001 OK [CAPABILITY IMAP4rev1 MOVE] in\r\n");
    });
    await client.authenticate(saslPlain("joe", "secret"));
    expect(peer.written).toEqual(["A0001 AUTHENTICATE PLAIN", base64Utf8("\u0000joe\u0000secret")]);
    expect(client.capabilities.has("MOVE")).toBe(true);
  });

  it("asks for capabilities first when the greeting had none, then uses LOGIN with quoted values", async () => {
    const { client, peer } = await connect("* OK ready", okScript({ CAPABILITY: ["* CAPABILITY IMAP4rev1"] }));
    await client.authenticate(saslPlain("joe", 'p"w'), { user: "joe", pass: 'p"w' });
    expect(peer.written).toEqual(["A0001 CAPABILITY", 'A0002 LOGIN "joe" "p\\"w"']);
  });

  it("sends an 8-bit password to LOGIN as a literal, not a quoted string", async () => {
    const { client, peer } = await connect("* OK [CAPABILITY IMAP4rev1] hi", (line, p) => {
      if (line.endsWith("}")) p.send("+ go\r\n");
      else p.send(`${tagOf(peer.written[0])} OK in\r\n`);
    });
    await client.authenticate(saslPlain("joe", "pässwörd"), { user: "joe", pass: "pässwörd" });
    expect(peer.written[0]).toBe('A0001 LOGIN "joe" {10}');
    expect(new TextDecoder().decode(Uint8Array.from(peer.written[1], (c) => c.charCodeAt(0)))).toBe("pässwörd");
  });

  it.each([
    ["LOGINDISABLED", "* OK [CAPABILITY IMAP4rev1 LOGINDISABLED] hi", saslPlain("j", "p"), { user: "j", pass: "p" }, "PLAIN"],
    ["no password", "* OK [CAPABILITY IMAP4rev1] hi", saslPlain("j", "p"), undefined, "PLAIN"],
    ["XOAUTH2 never falls back to LOGIN", "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] hi", saslXoauth2("j", "tok"), { user: "j", pass: "" }, "XOAUTH2"],
  ])("%s: fails permanently and sends nothing", async (_, greeting, mechanism, credentials, name) => {
    const { client, peer } = await connect(greeting, okScript());
    const err = await failure(client.authenticate(mechanism, credentials));
    expect(err?.message).toBe(`That server does not offer ${name} authentication.`);
    expect(err?.permanent).toBe(true);
    expect(peer.written).toEqual([]);
  });

  it("answers a failed XOAUTH2 challenge with an empty line and reports the refusal permanently", async () => {
    const { client, peer } = await connect("* OK [CAPABILITY IMAP4rev1 AUTH=XOAUTH2 SASL-IR] hi", (line, p) => {
      if (line.startsWith("A0001")) p.send(`+ ${btoa('{"status":"401"}')}\r\n`);
      else p.send("A0001 NO [AUTHENTICATIONFAILED] Invalid credentials\r\n");
    });
    const err = await failure(client.authenticate(saslXoauth2("j", "tok")));
    expect(peer.written[1]).toBe("");
    expect(err).toMatchObject({ message: "That server would not accept those details.", permanent: true });
  });

  it.each([
    ["NO [ALERT] Application-specific password required", "That server wants an app-specific password rather than the account password.", true],
    ["NO IMAP access is disabled for this account", "IMAP is switched off for that account — turn it on in the mail provider’s settings.", true],
    ["NO [AUTHENTICATIONFAILED] Authentication failed.", "That server would not accept those details.", true],
    ["NO [UNAVAILABLE] Try again later", "That server would not accept those details.", false],
  ])("refusal %j", async (answer, message, permanent) => {
    const { client } = await connect("* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN SASL-IR] hi", (line, p) => p.send(`${tagOf(line)} ${answer}\r\n`));
    expect(await failure(client.authenticate(saslPlain("j", "p")))).toMatchObject({ message, permanent });
  });

  it("after a PREAUTH greeting sends no sign-in at all", async () => {
    const { client, peer } = await connect("* PREAUTH [CAPABILITY IMAP4rev1] welcome back", okScript());
    expect(client.preauth).toBe(true);
    await client.authenticate(saslPlain("j", "p"), { user: "j", pass: "p" });
    expect(peer.written).toEqual([]);
  });

  it("never traces a password or token", async () => {
    let tag = "";
    const script: PeerScript = (line, p) => {
      if (/^A\d+ /.test(line)) tag = tagOf(line);
      if (line.endsWith("}") || line.endsWith("XOAUTH2")) p.send("+ \r\n");
      else p.send(`${tag} NO nope\r\n`);
    };
    const { client, traced } = await connect("* OK [CAPABILITY IMAP4rev1 AUTH=XOAUTH2] hi", script);
    await failure(client.authenticate(saslXoauth2("j", "TOKEN123")));
    await failure(client.authenticate(saslPlain("j", "pässSECRET"), { user: "j", pass: "pässSECRET" }));
    const all = traced.join("\n");
    expect(all).not.toMatch(/TOKEN123|SECRET|dG9r|c2VjcmV0/);
    expect(all).not.toContain(base64Utf8("user=j\u0001auth=Bearer TOKEN123\u0001\u0001"));
  });
});

describe("commands", () => {
  it("tags commands A0001… and APPEND without padding", async () => {
    const { client, peer } = await connect("* OK [CAPABILITY IMAP4rev1 LITERAL+] hi", okScript());
    for (let i = 0; i < 10; i++) await client.send("NOOP");
    await client.send("NOOP");
    await client.append("Sent", "x");
    expect(peer.written[10]).toBe("A0011 NOOP");
    expect(peer.written[11]).toBe("A12 APPEND \"Sent\" (\\Seen) {1+}");
  });

  it("uidStore with no UIDs or no flags sends nothing", async () => {
    const { client, peer } = await connect("* OK hi", okScript());
    await client.uidStore([], ["\\Seen"], true);
    await client.uidStore([1], [], true);
    expect(peer.written).toEqual([]);
  });

  it("refuses a flag that would break the command", async () => {
    const { client, peer } = await connect("* OK hi", okScript());
    await expect(client.uidStore([1], ["\\Seen) UID EXPUNGE 1:*"], true)).rejects.toThrow(ImapError);
    expect(peer.written).toEqual([]);
  });

  it("splits a long UID set so that no command line passes 8 KB, and gathers every answer", async () => {
    const uids = Array.from({ length: 3000 }, (_, i) => 100000 + i * 3);
    const { client, peer } = await connect("* OK hi", (line, p) => {
      const set = line.split(" ")[3];
      for (const part of set.split(",")) p.send(`* 1 FETCH (UID ${part} FLAGS ())\r\n`);
      p.send(`${tagOf(line)} OK done\r\n`);
    });
    const fetched = await client.uidFetch(uids, "meta");
    expect(peer.written.length).toBeGreaterThan(1);
    for (const line of peer.written) expect(line.length + 2).toBeLessThanOrEqual(8192);
    expect(fetched.map((m) => m.uid)).toEqual(uids);
  });

  it("uidFetch with no UIDs sends nothing", async () => {
    const { client, peer } = await connect("* OK hi", okScript());
    expect(await client.uidFetch([], "whole")).toEqual([]);
    expect(peer.written).toEqual([]);
  });

  it.each([
    ["MOVE", "* OK [CAPABILITY IMAP4rev1 MOVE UIDPLUS] hi", ['A0001 UID MOVE 3:5,9 "Archive"']],
    [
      "COPY + STORE + UID EXPUNGE",
      "* OK [CAPABILITY IMAP4rev1 UIDPLUS] hi",
      ['A0001 UID COPY 3:5,9 "Archive"', "A0002 UID STORE 3:5,9 +FLAGS.SILENT (\\Deleted)", "A0003 UID EXPUNGE 3:5,9"],
    ],
    [
      "COPY + STORE, originals left marked \\Deleted",
      "* OK [CAPABILITY IMAP4rev1] hi",
      ['A0001 UID COPY 3:5,9 "Archive"', "A0002 UID STORE 3:5,9 +FLAGS.SILENT (\\Deleted)"],
    ],
  ])("uidMove by %s", async (_, greeting, sent) => {
    const { client, peer } = await connect(greeting, okScript());
    await client.uidMove([5, 3, 4, 9, 3], "Archive");
    expect(peer.written).toEqual(sent);
  });

  it("sends a non-ASCII target folder as a literal and waits for the continuation", async () => {
    const { client, peer } = await connect("* OK [CAPABILITY IMAP4rev1 MOVE] hi", (line, p) => {
      if (line.endsWith("}")) p.send("+ ok\r\n");
      else p.send("A0001 OK moved\r\n");
    });
    await client.uidMove([1], "Entwürfe");
    expect(peer.written[0]).toBe("A0001 UID MOVE 1 {9}");
  });

  it("select fails permanently on a read-only folder", async () => {
    const { client } = await connect("* OK hi", okScript({ SELECT: ["* 3 EXISTS"] }, { SELECT: "OK [READ-ONLY] done" }));
    expect(await failure(client.select("INBOX"))).toMatchObject({
      message: "that folder is read-only on the server, so it cannot be changed",
      permanent: true,
    });
  });

  it.each([
    ["list", (c: ImapClient) => c.list(), "the server would not list its folders (no way)"],
    ["status", (c: ImapClient) => c.status("X"), "that folder could not be read (no way)"],
    ["examine", (c: ImapClient) => c.examine("X"), "that folder could not be opened (no way)"],
    ["uidSearch", (c: ImapClient) => c.uidSearch("ALL"), "that search was refused (no way)"],
    ["uidMove", (c: ImapClient) => c.uidMove([1], "X"), "the server would not copy that to X (no way)"],
  ])("a refused %s is a temporary ImapError", async (_, run, message) => {
    const { client } = await connect("* OK hi", (line, p) => p.send(`${tagOf(line)} NO no way\r\n`));
    expect(await failure(run(client))).toMatchObject({ message, permanent: false });
  });

  it("explains a LIST answer it could not understand", async () => {
    const { client } = await connect("* OK hi", okScript({ LIST: ["* LIST garbage", "* OK fine"] }));
    await expect(client.list()).rejects.toThrow(
      "the server listed no folders at all — every mailbox has an INBOX, so its answer was not understood (first LIST line: * LIST garbage)",
    );
  });

  it("append without LITERAL+ waits for the continuation, with a date and flags, and answers the APPENDUID", async () => {
    const { client, peer } = await connect("* OK [CAPABILITY IMAP4rev1 UIDPLUS] hi", (line, p) => {
      if (line.endsWith("}")) p.send("+ Ready\r\n");
      else if (line === "hello") p.send("A1 OK [APPENDUID 38505 3955] done\r\n");
    });
    const uid = await client.append("Sent", "hello", ["\\Seen", "\\Draft"], "05-Mar-2025 09:04:00 +0000");
    expect(peer.written).toEqual(['A1 APPEND "Sent" (\\Seen \\Draft) "05-Mar-2025 09:04:00 +0000" {5}', "hello"]);
    expect(uid).toBe(3955);
  });

  it("append refused before the literal fails with the refusal text", async () => {
    const { client, peer } = await connect("* OK hi", (line, p) => p.send(`${tagOf(line)} NO [TRYCREATE] no such folder\r\n`));
    await expect(client.append("Gone", "hello")).rejects.toThrow("the sent copy was refused by Gone ([TRYCREATE] no such folder)");
    expect(peer.written).toHaveLength(1);
  });

  it("a server that drops mid-reply gives a temporary error, and logout never fails", async () => {
    const { client } = await connect("* OK hi", (line, p) => {
      p.send("* 1 FETCH (UID 1 BODY[] {50}\r\npartial");
      p.end();
    });
    expect(await failure(client.uidFetch([1], "whole"))).toMatchObject({ message: "the server closed the connection", permanent: false });
    await client.logout();
  });
});

describe("what the server says of namespaces and new UIDs", () => {
  it.each([
    ["a prefix with a dot", '* NAMESPACE (("INBOX." ".")) NIL NIL', { prefix: "INBOX.", delimiter: "." }],
    ["an empty prefix", '* NAMESPACE (("" "/")) NIL (("Public/" "/"))', { prefix: "", delimiter: "/" }],
    ["several personal namespaces: the first", '* NAMESPACE (("INBOX." ".")("#mh/" "/")) NIL NIL', { prefix: "INBOX.", delimiter: "." }],
    ["a flat namespace", '* NAMESPACE (("" NIL)) NIL NIL', { prefix: "", delimiter: null }],
    ["no personal namespace", "* NAMESPACE NIL NIL NIL", null],
    ["a broken answer", "* NAMESPACE ((", null],
  ])("NAMESPACE with %s", async (_, line, expected) => {
    const { client, peer } = await connect("* OK [CAPABILITY IMAP4rev1 NAMESPACE] hi", okScript({ NAMESPACE: [line] }));
    expect(await client.namespace()).toEqual(expected);
    expect(peer.written).toEqual(["A0001 NAMESPACE"]);
  });

  it("asks no NAMESPACE of a server that does not offer it", async () => {
    const { client, peer } = await connect("* OK [CAPABILITY IMAP4rev1] hi", okScript());
    expect(await client.namespace()).toBeNull();
    expect(peer.written).toEqual([]);
  });

  it.each([
    ["UID MOVE, untagged", "MOVE UIDPLUS", { "UID MOVE": ["* OK [COPYUID 77 3:5,9 20:23] Moved", "* 3 EXPUNGE"] }, {}, [[3, 20], [4, 21], [5, 22], [9, 23]]],
    ["UID COPY, tagged", "UIDPLUS", {}, { "UID COPY": "OK [COPYUID 77 9,3:5 30,40:42] Copied" }, [[9, 30], [3, 40], [4, 41], [5, 42]]],
    ["a server without UIDPLUS", "MOVE", { "UID MOVE": ["* OK [COPYUID 77 3:5,9 20:23] Moved"] }, {}, null],
    ["sets of different lengths", "MOVE UIDPLUS", { "UID MOVE": ["* OK [COPYUID 77 3:5,9 20:21] Moved"] }, {}, null],
    ["a garbled set", "MOVE UIDPLUS", { "UID MOVE": ["* OK [COPYUID 77 3:x 20] Moved"] }, {}, null],
    ["no numbering", "MOVE UIDPLUS", { "UID MOVE": ["* OK [COPYUID 0 3 20] Moved"] }, {}, null],
    ["no code", "MOVE UIDPLUS", {}, {}, null],
  ])("new UIDs of a move by %s", async (_, caps, untagged, tagged, pairs) => {
    const { client } = await connect(`* OK [CAPABILITY IMAP4rev1 ${caps}] hi`, okScript(untagged, tagged));
    const moved = await client.uidMove([3, 4, 5, 9], "Archive");
    expect(moved && [...moved.uids]).toEqual(pairs);
    if (pairs) expect(moved?.uidvalidity).toBe(77);
  });

  it.each([
    ["OK [APPENDUID 38505 3955] done", "UIDPLUS", { uidvalidity: 38505, uid: 3955 }],
    ["OK [APPENDUID 38505 3955] done", "", null],
    ["OK [APPENDUID 38505] done", "UIDPLUS", null],
    ["OK done", "UIDPLUS", null],
  ])("append answered %j by a server with %j", async (tagged, caps, expected) => {
    const { client } = await connect(`* OK [CAPABILITY IMAP4rev1 LITERAL+ ${caps}] hi`, (line, p) => {
      if (line === "hello") p.send(`A1 ${tagged}\r\n`);
    });
    expect(await client.appendWithUid("Sent", "hello")).toEqual(expected);
  });
});
