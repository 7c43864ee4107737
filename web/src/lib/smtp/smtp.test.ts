import { describe, expect, it } from "vitest";
import { saslPlain, saslXoauth2, base64Utf8 } from "../imap/sasl";
import { ScriptedStream, type PeerScript } from "../imap/testing/scriptedStream";
import { SmtpClient, type SmtpOpenOptions } from "./client";
import { dotStuff, dotStuffBytes } from "./dotStuff";
import { SmtpError } from "./errors";
import { smtpRefusalText } from "./refusal";
import { parseReplyLine } from "./reply";

/**
 * A scripted SMTP peer: `answers` maps a command's first word (or the whole
 * line) to the reply sent back; the end-of-data dot is keyed ".".
 */
function peerScript(answers: Record<string, string>): PeerScript {
  let inData = false;
  return (line, peer) => {
    if (inData) {
      if (line !== ".") return;
      inData = false;
    }
    const key = line in answers ? line : line === "." ? "." : line.split(/[ :]/)[0].toUpperCase();
    const answer = answers[key] ?? "250 ok";
    if (answer === "") return;
    if (answer === "<drop>") return peer.end();
    peer.send(`${answer.replace(/\n/g, "\r\n")}\r\n`);
    if (key === "DATA" && answer.startsWith("354")) inData = true;
  };
}

const EHLO = "250-smtp.test hello\n250-PIPELINING\n250-AUTH PLAIN login\n250 STARTTLS";

function open(answers: Record<string, string>, extra: Partial<SmtpOpenOptions<ScriptedStream>> = {}) {
  const peer = new ScriptedStream(peerScript({ EHLO, STARTTLS: "220 go ahead", AUTH: "235 ok", ...answers }));
  peer.send(`${answers.greeting ?? "220 smtp.test ESMTP"}\r\n`);
  const calls: string[] = [];
  const traced: string[] = [];
  const opening = SmtpClient.open<ScriptedStream>({
    host: "smtp.test",
    port: 587,
    connectImpl: async (_h, _p, security) => {
      calls.push(`connect ${security}`);
      return peer;
    },
    startTlsImpl: async (c) => {
      calls.push("starttls");
      return c;
    },
    timeoutMs: 500,
    trace: (d, t) => traced.push(`${d} ${t}`),
    ...extra,
  });
  return { peer, calls, opening, traced };
}

const failure = (p: Promise<unknown>) => p.then(() => null, (e: unknown) => e as SmtpError);

describe("reply lines", () => {
  it.each([
    ["250 ok", { code: 250, more: false, text: "ok" }],
    ["250-more", { code: 250, more: true, text: "more" }],
    ["250", { code: 250, more: false, text: "" }],
    ["220smtp", { code: 220, more: false, text: "smtp" }],
    ["hello", null],
    ["25 x", null],
  ])("%j", (line, parsed) => expect(parseReplyLine(line)).toEqual(parsed));
});

describe("dotStuff", () => {
  it.each([
    ["a\r\n.b\r\n..c\r\n", "a\r\n..b\r\n...c"],
    ["bare\nfeeds\n.\n", "bare\r\nfeeds\r\n.."],
    ["no end", "no end"],
    ["one blank at end\r\n\r\n", "one blank at end\r\n"],
  ])("%j", (input, output) => expect(dotStuff(input)).toBe(output));

  it("leaves 8-bit bytes alone", () => {
    const data = Uint8Array.from([0xc3, 0xa9, 0x0d, 0x0a, 0x2e, 0xff, 0x0d, 0x0a]);
    expect(dotStuffBytes(data)).toEqual(Uint8Array.from([0xc3, 0xa9, 0x0d, 0x0a, 0x2e, 0x2e, 0xff]));
  });
});

describe("smtpRefusalText", () => {
  it.each([
    ["534-5.7.9 Application-specific password required", "that server wants an app-specific password, not your ordinary one"],
    ["Please use an app password", "that server wants an app-specific password, not your ordinary one"],
    ["5.7.8 Username and Password not accepted", "the server did not accept that username and password for sending. An app password stops working the moment the account password changes."],
    ["Authentication unsuccessful", "the server did not accept that username and password for sending. An app password stops working the moment the account password changes."],
    ["Relaying denied", "the server refused to relay for that address — the From address usually has to be the mailbox you signed in as"],
    ["go away", "sending was refused (go away)"],
  ])("%j", (text, message) => expect(smtpRefusalText({ code: 535, text })).toBe(message));
});

describe("open", () => {
  it.each([
    [465, undefined, ["connect tls"]],
    [587, undefined, ["connect starttls", "starttls"]],
    [465, "starttls", ["connect starttls", "starttls"]],
    [25, "none", ["connect starttls", "starttls"]],
    [2525, "tls", ["connect tls"]],
  ])("port %s with security %s", async (port, security, calls) => {
    const run = open({}, { port, security });
    const client = await run.opening;
    expect(run.calls).toEqual(calls);
    expect(run.peer.written.filter((l) => l.startsWith("EHLO"))).toHaveLength(calls.length);
    expect(client.capabilities).toEqual(new Set(["PIPELINING", "AUTH", "AUTH=PLAIN", "AUTH=LOGIN", "STARTTLS"]));
  });

  it("refuses for good to go on without STARTTLS, and sends nothing after EHLO", async () => {
    const run = open({ EHLO: "250-smtp.test\n250 AUTH PLAIN" });
    const err = await failure(run.opening);
    expect(err).toMatchObject({
      message: "that server will not encrypt the connection, so the password was not sent. Try port 465 instead of 587.",
      permanent: true,
    });
    expect(run.peer.written).toEqual(["EHLO smtp-client.localhost"]);
    expect(run.peer.closeCalls).toBe(1);
  });

  it.each([
    ["a greeting that is not 220", { greeting: "554 go away" }, "that server did not greet us (554 go away)", true],
    ["a greeting that is no SMTP", { greeting: "* OK IMAP4rev1" }, "that server said something SMTP does not allow: * OK IMAP4rev1", false],
    ["a refused STARTTLS", { STARTTLS: "454 TLS not available" }, "STARTTLS was refused (TLS not available)", false],
    ["EHLO and HELO refused", { EHLO: "502 no", HELO: "550 never" }, "that server refused a greeting (never)", true],
    ["a drop after the greeting", { EHLO: "<drop>" }, "the server closed the connection", false],
    ["a silent server", { EHLO: "" }, "read timed out", false],
  ])("%s fails and closes", async (_, answers, message, permanent) => {
    const run = open(answers);
    expect(await failure(run.opening)).toMatchObject({ message, permanent });
    expect(run.peer.closeCalls).toBe(1);
  });

  it("a 2 MiB reply line fails with a clear error", async () => {
    const peer = new ScriptedStream();
    peer.send(`220 ${"x".repeat(2 * 1048576)}`);
    const err = await failure(
      SmtpClient.open({ host: "h", port: 465, connectImpl: async () => peer, startTlsImpl: async (c) => c, timeoutMs: 500 }),
    );
    expect(err?.message).toMatch(/^that server said something SMTP does not allow: 220 x+$/);
  });
});

describe("authenticate", () => {
  it("after a 502 to EHLO uses HELO without capabilities and tries PLAIN directly", async () => {
    const run = open({ EHLO: "502 no", HELO: "250 hi" }, { security: "tls" });
    const client = await run.opening;
    expect(client.capabilities.size).toBe(0);
    await client.authenticate(saslPlain("joe", "pw"), { user: "joe", pass: "pw" });
    expect(run.peer.written.at(-1)).toBe(`AUTH PLAIN ${base64Utf8("\u0000joe\u0000pw")}`);
  });

  it("uses AUTH LOGIN directly when it is the only mechanism offered", async () => {
    const run = open({ EHLO: "250-x\n250-AUTH LOGIN\n250 STARTTLS", AUTH: "334 VXNlcm5hbWU6", [base64Utf8("joe")]: "334 UGFzc3dvcmQ6", [base64Utf8("pw")]: "235 ok" });
    const client = await run.opening;
    await client.authenticate(saslPlain("joe", "pw"), { user: "joe", pass: "pw" });
    expect(run.peer.written.slice(-3)).toEqual(["AUTH LOGIN", base64Utf8("joe"), base64Utf8("pw")]);
    expect(run.traced.join("\n")).not.toContain(base64Utf8("pw"));
  });

  it("falls back from a refused PLAIN to AUTH LOGIN", async () => {
    const plainLine = `AUTH PLAIN ${base64Utf8("\u0000joe\u0000pw")}`;
    const run = open({ [plainLine]: "535 5.7.8 no", "AUTH LOGIN": "334 x", [base64Utf8("joe")]: "334 y", [base64Utf8("pw")]: "235 ok" });
    const client = await run.opening;
    await client.authenticate(saslPlain("joe", "pw"), { user: "joe", pass: "pw" });
    expect(run.peer.written.slice(-4)).toEqual([plainLine, "AUTH LOGIN", base64Utf8("joe"), base64Utf8("pw")]);
  });

  it("never switches an XOAUTH2 account to LOGIN, and answers its error challenge with an empty line", async () => {
    const run = open({ EHLO: "250-x\n250-AUTH LOGIN\n250 STARTTLS", AUTH: "334 eyJzdGF0dXMiOiI0MDAifQ==", "": "535 5.7.8 Username and Password not accepted" });
    const client = await run.opening;
    const err = await failure(client.authenticate(saslXoauth2("joe", "SECRET-TOKEN"), { user: "joe", pass: "" }));
    expect(run.peer.written.slice(-2)).toEqual([`AUTH XOAUTH2 ${base64Utf8("user=joe\u0001auth=Bearer SECRET-TOKEN\u0001\u0001")}`, ""]);
    expect(err).toMatchObject({ permanent: true, message: expect.stringContaining("did not accept that username") });
    expect(run.traced.join("\n")).not.toMatch(/SECRET|dXNlcj1qb2Ug/);
  });
});

describe("send", () => {
  async function ready(answers: Record<string, string> = {}) {
    const run = open(answers, { security: "tls" });
    return { ...run, client: await run.opening };
  }

  it("sends the envelope, dot-stuffs the data, and answers the final text", async () => {
    const { client, peer } = await ready({ DATA: "354 go", ".": "250 2.0.0 queued as 42" });
    expect(client.handedOver).toBe(false);
    const text = await client.send({ from: "a@x.test", recipients: ["b@y.test", "c@z.test"], data: "Subject: t\r\n\r\n.hidden\r\nend\r\n" });
    expect(text).toBe("2.0.0 queued as 42");
    expect(peer.written.slice(1)).toEqual(["MAIL FROM:<a@x.test>", "RCPT TO:<b@y.test>", "RCPT TO:<c@z.test>", "DATA", "Subject: t", "", "..hidden", "end", "."]);
    expect(client.handedOver).toBe(true);
  });

  it("two of three recipients refused: RSET, and one permanent error listing both", async () => {
    const { client, peer } = await ready({ "RCPT TO:<b@y.test>": "550 5.1.1 no such user", "RCPT TO:<d@y.test>": "553 5.1.3 bad" });
    const err = await failure(client.send({ from: "a@x.test", recipients: ["b@y.test", "c@y.test", "d@y.test"], data: "x" }));
    expect(err).toMatchObject({ permanent: true, maybeSent: false, message: "the server refused these addresses: b@y.test (5.1.1 no such user); d@y.test (5.1.3 bad)" });
    expect(peer.written.at(-1)).toBe("RSET");
    expect(client.handedOver).toBe(false);
  });

  it("a greylisted (4xx) recipient is worth another try", async () => {
    const { client } = await ready({ RCPT: "451 4.7.1 greylisted, try again" });
    const err = await failure(client.send({ from: "a@x.test", recipients: ["b@y.test"], data: "x" }));
    expect(err).toMatchObject({ permanent: false, message: "the server refused this address: b@y.test (4.7.1 greylisted, try again)" });
  });

  it.each([
    ["MAIL", "550 5.7.1 not you", "the server would not take mail from a@x.test (5.7.1 not you)", true],
    ["MAIL", "421 4.3.2 shutting down", "the server would not take mail from a@x.test (4.3.2 shutting down)", false],
    ["DATA", "554 no data", "the server would not accept the message (no data)", true],
    [".", "554 5.7.1 spam", "the message was rejected (5.7.1 spam)", true],
    [".", "452 4.3.1 full", "the message was rejected (4.3.1 full)", false],
  ])("%s answered %j", async (step, answer, message, permanent) => {
    const { client } = await ready({ DATA: "354 go", [step]: answer });
    expect(await failure(client.send({ from: "a@x.test", recipients: ["b@y.test"], data: "x" }))).toMatchObject({ message, permanent, maybeSent: false });
  });

  it.each([
    ["a drop", "<drop>", "no answer once the message was sent (the server closed the connection) — it may have been delivered"],
    ["silence", "", "no answer once the message was sent (read timed out) — it may have been delivered"],
  ])("%s after the final dot gives maybeSent", async (_, answer, message) => {
    const { client } = await ready({ DATA: "354 go", ".": answer });
    const err = await failure(client.send({ from: "a@x.test", recipients: ["b@y.test"], data: "x" }));
    expect(err).toMatchObject({ message, maybeSent: true, permanent: false });
    expect(client.handedOver).toBe(true);
  });

  it("a drop before the data does not count as maybe sent", async () => {
    const { client } = await ready({ DATA: "<drop>" });
    expect(await failure(client.send({ from: "a@x.test", recipients: ["b@y.test"], data: "x" }))).toMatchObject({ maybeSent: false });
  });

  it.each(["b@y.test>\r\nRCPT TO:<evil@z.test", "b @y.test", "<b@y.test>", "b@y.test\u0000", "", "b@y.test\t"])(
    "refuses the envelope address %j permanently and sends nothing",
    async (bad) => {
      const { client, peer } = await ready();
      const before = peer.written.length;
      expect(await failure(client.send({ from: "a@x.test", recipients: ["ok@y.test", bad], data: "x" }))).toMatchObject({ permanent: true });
      expect(await failure(client.send({ from: bad || "a b", recipients: ["ok@y.test"], data: "x" }))).toMatchObject({ permanent: true });
      expect(peer.written.length).toBe(before);
    },
  );

  describe("the server's SIZE", () => {
    const data = `Subject: big\r\n\r\n${"x".repeat(3000)}\r\n`;
    const stuffed = 3000 + "Subject: big\r\n\r\n".length;
    it.each([
      ["a limit below the message", "250 SIZE 2048", null, "this message is 3 KB, more than the 2 KB that server takes, so it was not sent"],
      ["a limit of the same rounded size", `250 SIZE ${stuffed - 1}`, null, `this message is ${stuffed} bytes, more than the ${stuffed - 1} bytes that server takes, so it was not sent`],
      ["a limit above the message", "250 SIZE 4096", `MAIL FROM:<a@x.test> SIZE=${stuffed}`, null],
      ["SIZE without a limit", "250 SIZE", `MAIL FROM:<a@x.test> SIZE=${stuffed}`, null],
      ["SIZE 0 (no limit)", "250 SIZE 0", `MAIL FROM:<a@x.test> SIZE=${stuffed}`, null],
      ["no SIZE at all", "250 PIPELINING", "MAIL FROM:<a@x.test>", null],
    ])("%s", async (_, last, mail, refusal) => {
      const { client, peer } = await ready({ EHLO: `250-smtp.test hello\n${last}`, DATA: "354 go" });
      const before = peer.written.length;
      const sent = client.send({ from: "a@x.test", recipients: ["b@y.test"], data });
      if (refusal) {
        expect(await failure(sent)).toMatchObject({ message: refusal, permanent: true, maybeSent: false });
        expect(peer.written.length).toBe(before);
      } else {
        await sent;
        expect(peer.written[before]).toBe(mail);
      }
    });
  });

  it("refuses an empty recipient list permanently", async () => {
    const { client } = await ready();
    expect(await failure(client.send({ from: "a@x.test", recipients: [], data: "x" }))).toMatchObject({
      message: "a message with no recipients cannot be sent",
      permanent: true,
    });
  });

  it("quit never fails, even on a closed connection", async () => {
    const { client } = await ready({ QUIT: "<drop>" });
    await client.quit();
    await client.close();
    await client.quit();
  });
});
