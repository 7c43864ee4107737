/**
 * The socket bridge end to end: the page's connections through the real
 * shell to a real Dovecot, on implicit TLS, plain text and STARTTLS, with
 * certificates the shell trusts and with one it does not.
 */
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer, type Server, type Socket } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { TLSSocket } from "node:tls";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { makeServerCertificate, type MailServers, startMailServers } from "../../../test/mailServers";
import { CertificateError } from "./certificate";
import { BridgeConnection, connectBridge, readLine } from "./connection";
import { mailConnector } from "./connector";
import { callShell, encodeHeader, NativeBridge } from "../bridge/native";
import { bridgeSockets, type SocketApi } from "./socketApi";
import { startTlsPreamble } from "./startTls";

const enc = new TextEncoder();
const dec = new TextDecoder();

/** Reads until the text so far contains `marker`. */
async function readUntil(c: BridgeConnection, marker: string): Promise<string> {
  const buf = new Uint8Array(65536);
  let text = "";
  while (!text.includes(marker)) {
    const n = await c.read(buf);
    if (n === null) throw new Error(`end of stream before ${JSON.stringify(marker)}: ${text}`);
    text += dec.decode(buf.subarray(0, n));
  }
  return text;
}

/** The real bridge, counting the shell reads it makes. */
function countingSockets(): SocketApi & { reads: number } {
  const api = {
    ...bridgeSockets,
    reads: 0,
    read(id: number, max: number) {
      api.reads += 1;
      return bridgeSockets.read(id, max);
    },
  };
  return api;
}

let ca: MailServers;
let selfSigned: MailServers;

beforeAll(async () => {
  [ca, selfSigned] = await Promise.all([startMailServers(), startMailServers({ certificate: "self-signed" })]);
});

afterAll(async () => {
  await Promise.all([ca?.stop(), selfSigned?.stop()]);
});

describe("connections to Dovecot", () => {
  it("speaks IMAP over implicit TLS, plain text and STARTTLS", async () => {
    const alice = ca.users[0]!;
    const opened = [
      await connectBridge(bridgeSockets, ca.imap.host, ca.imap.tlsPort, true),
      await startTlsPreamble(bridgeSockets, ca.imap.host, ca.imap.port),
    ];
    for (const c of opened) {
      expect(await readLine(c)).toMatch(/^\* OK/);
      await c.write(enc.encode(`a1 LOGIN ${alice.user} ${alice.password}\r\n`));
      expect(await readUntil(c, "a1 ")).toMatch(/a1 OK/);
      await c.close();
    }
    // The synthetic greeting tells the client it is secure now.
    const upgraded = await startTlsPreamble(bridgeSockets, ca.imap.host, ca.imap.port);
    expect(await readLine(upgraded)).toBe("* OK [VARNOKE] secure now");
    await upgraded.close();

    const plain = await connectBridge(bridgeSockets, ca.imap.host, ca.imap.port, false);
    expect(await readLine(plain)).toMatch(/^\* OK .*STARTTLS/);
    await plain.close();
  });

  it("upgrades an SMTP connection in place after the server's 220", async () => {
    const connector = mailConnector(bridgeSockets, null);
    const c = await connector.smtpConnect(ca.smtp.host, ca.smtp.port, "starttls");
    expect(await readUntil(c, "\r\n")).toMatch(/^220 /);
    await c.write(enc.encode("EHLO client.test\r\n"));
    const plainEhlo = await readUntil(c, "250 ");
    expect(plainEhlo).toMatch(/STARTTLS/);
    expect(plainEhlo).not.toMatch(/AUTH/); // no password in plain text
    await c.write(enc.encode("STARTTLS\r\n"));
    expect(await readUntil(c, "\r\n")).toMatch(/^220 /);
    expect(await connector.smtpStartTls(c)).toBe(c);
    await c.write(enc.encode("EHLO client.test\r\n"));
    expect(await readUntil(c, "250 ")).toMatch(/AUTH/);
    await c.close();

    const implicit = await connector.smtpConnect(ca.smtp.host, ca.smtp.tlsPort, "tls");
    expect(await readUntil(implicit, "\r\n")).toMatch(/^220 /);
    await implicit.close();
  });

  it("a close wakes a read that waits for the server", async () => {
    const c = await connectBridge(bridgeSockets, ca.imap.host, ca.imap.tlsPort, true);
    await readLine(c);
    const pending = bridgeSockets.read(c.id, 1000); // the server has nothing more to say
    const early = await Promise.race([pending.then(() => "answered"), new Promise((r) => setTimeout(() => r("waiting"), 300))]);
    expect(early).toBe("waiting");
    await bridgeSockets.close(c.id);
    expect((await pending).length).toBe(0);
    await expect(bridgeSockets.read(c.id, 10)).rejects.toBe("that connection is closed");
    await expect(bridgeSockets.write(c.id, enc.encode("x"))).rejects.toBe("that connection is closed");
  });

  it("a write goes out while a read is waiting (full duplex)", async () => {
    const alice = ca.users[0]!;
    const c = await connectBridge(bridgeSockets, ca.imap.host, ca.imap.tlsPort, true);
    await readLine(c);
    const pending = bridgeSockets.read(c.id, 65536);
    await new Promise((r) => setTimeout(r, 100));
    await c.write(enc.encode(`a1 LOGIN ${alice.user} ${alice.password}\r\n`));
    const first = dec.decode(await pending);
    const rest = first.includes("a1 ") ? "" : await readUntil(c, "a1 ");
    expect(first + rest).toMatch(/a1 OK/);
    await c.close();
  });

  it("one read answers everything that has arrived, across many TLS records", async () => {
    const bob = ca.users[1]!;
    const body = "x".repeat(76) + "\r\n";
    await ca.deliver(`Subject: big\r\n\r\n${body.repeat(4000)}`, bob.address); // about 300 KB
    const c = await connectBridge(bridgeSockets, ca.imap.host, ca.imap.tlsPort, true);
    await readLine(c);
    await c.write(enc.encode(`a1 LOGIN ${bob.user} ${bob.password}\r\na2 SELECT INBOX\r\n`));
    await readUntil(c, "a2 OK");
    await c.write(enc.encode("a3 FETCH 1 BODY[]\r\n"));
    await new Promise((r) => setTimeout(r, 300)); // the whole answer is on its way by now
    const got = await bridgeSockets.read(c.id, 1048576);
    expect(got.length).toBeGreaterThan(16384 * 4); // a TLS record carries at most 16 KiB
    await c.close();
  });

  it("reads are served from the read-ahead buffer", async () => {
    const api = countingSockets();
    const c = await connectBridge(api, ca.imap.host, ca.imap.tlsPort, true);
    const one = new Uint8Array(1);
    const greeting = await readLine(c);
    expect(greeting).toMatch(/^\* OK/);
    expect(api.reads).toBe(1); // one shell read for the whole line, one byte at a time
    const small = new Uint8Array(10);
    await c.write(enc.encode("a1 CAPABILITY\r\n"));
    await c.read(small);
    const after = api.reads;
    await c.read(small);
    await c.read(one);
    expect(api.reads).toBe(after);
    await c.close();
    await c.close();
    expect(await c.read(small)).toBeNull();
    await expect(c.write(enc.encode("x"))).rejects.toThrow("the connection is closed");
  });
});

describe("command texts", () => {
  it("checks arguments before any network activity", async () => {
    await expect(bridgeSockets.connect("", 993, true)).rejects.toBe("no server to connect to");
    await expect(bridgeSockets.connect("127.0.0.1", 0, false)).rejects.toBe("no server to connect to");
    await expect(bridgeSockets.close(987654321)).resolves.toBeUndefined(); // an unknown id is fine
    await expect(bridgeSockets.read(987654321, 10)).rejects.toBe("that connection is closed");
    await expect(bridgeSockets.startTls(987654321, null)).rejects.toBe("that connection is closed");
  });

  it("reads the x-id header of a write strictly", async () => {
    const c = await connectBridge(bridgeSockets, ca.imap.host, ca.imap.tlsPort, true);
    await readLine(c);
    const write = (id: string, body: unknown = enc.encode("a1 NOOP\r\n")) =>
      callShell("net_write", body, { headers: { "x-id": encodeHeader(id) } });
    await expect(write(`+${c.id}`)).resolves.toBe(9);
    expect(await readUntil(c, "a1 ")).toMatch(/a1 OK/);
    for (const bad of ["", "+", "-1", `${c.id}x`, "18446744073709551616"]) await expect(write(bad)).rejects.toBe("bad id");
    await expect(callShell("net_write", enc.encode("x"), { headers: {} })).rejects.toBe("missing x-id");
    await expect(write(String(c.id), { not: "bytes" })).rejects.toBe("expected raw bytes");
    await c.close();
  });

  it("bounds the size of one read", async () => {
    const c = await connectBridge(bridgeSockets, ca.imap.host, ca.imap.tlsPort, true);
    await new Promise((r) => setTimeout(r, 200)); // the greeting has arrived
    expect((await NativeBridge.netRead(c.id, 0)).length).toBe(1);
    const rest = await NativeBridge.netRead(c.id, 5000000);
    expect(rest.length).toBeGreaterThan(10);
    expect(rest.length).toBeLessThanOrEqual(1048576);
    await c.close();
  });
});

describe("certificates", () => {
  it("an untrusted certificate fails with its fingerprint, and that fingerprint lets it pass", async () => {
    const { host, tlsPort, port } = selfSigned.imap;
    const refused = await connectBridge(bridgeSockets, host, tlsPort, true).catch((e: unknown) => e);
    expect(refused).toBeInstanceOf(CertificateError);
    expect((refused as CertificateError).fingerprint).toBe(selfSigned.fingerprint);
    expect((refused as CertificateError).host).toBe(host);

    for (const pin of [selfSigned.fingerprint, selfSigned.fingerprint.toUpperCase()]) {
      const c = await connectBridge(bridgeSockets, host, tlsPort, true, pin);
      expect(await readLine(c)).toMatch(/^\* OK/);
      await c.close();
    }
    const wrong = await connectBridge(bridgeSockets, host, tlsPort, true, ca.fingerprint).catch((e: unknown) => e);
    expect(wrong).toBeInstanceOf(CertificateError);
    expect((wrong as CertificateError).fingerprint).toBe(selfSigned.fingerprint);

    // The same through the STARTTLS upgrade and the account's connector.
    const upgrade = await startTlsPreamble(bridgeSockets, host, port).catch((e: unknown) => e);
    expect(upgrade).toBeInstanceOf(CertificateError);
    const pinned = mailConnector(bridgeSockets, selfSigned.fingerprint);
    const c = await pinned.imapConnect(host, port, "starttls");
    expect(await readLine(c)).toBe("* OK [VARNOKE] secure now");
    await c.close();
  });

  it("a certificate for another name fails the check, and its fingerprint lets it pass", async () => {
    // The same server under a name its certificate does not hold.
    const other = "::ffff:127.0.0.1";
    const e = await connectBridge(bridgeSockets, other, ca.imap.tlsPort, true).catch((x: unknown) => x);
    expect(e).toBeInstanceOf(CertificateError);
    expect((e as CertificateError).fingerprint).toBe(ca.fingerprint);
    expect((e as CertificateError).message).toMatch(/mismatch/i);
    const c = await connectBridge(bridgeSockets, other, ca.imap.tlsPort, true, ca.fingerprint);
    expect(await readLine(c)).toMatch(/^\* OK/);
    await c.close();
  });

  it("a certificate that passes on its own ignores the pin", async () => {
    const c = await connectBridge(bridgeSockets, ca.imap.host, ca.imap.tlsPort, true, "0".repeat(64));
    expect(await readLine(c)).toMatch(/^\* OK/);
    await c.close();
  });

  it("a failed upgrade leaves the id unusable until it is closed", async () => {
    const c = await connectBridge(bridgeSockets, selfSigned.imap.host, selfSigned.imap.port, false);
    await readLine(c);
    await c.write(enc.encode("s1 STARTTLS\r\n"));
    await readUntil(c, "s1 OK");
    await expect(bridgeSockets.startTls(c.id, null)).rejects.toMatch(/^CERT:[0-9a-f]{64}:/);
    expect((await bridgeSockets.read(c.id, 100)).length).toBe(0);
    await expect(bridgeSockets.write(c.id, enc.encode("x"))).rejects.toBe("that connection is closed");
    await c.close();
  });

  it("TLS to a port that speaks plain text fails without the CERT: form", async () => {
    const e = await connectBridge(bridgeSockets, ca.imap.host, ca.imap.port, true).catch((x: unknown) => x);
    expect(e).toBeInstanceOf(Error);
    expect(e).not.toBeInstanceOf(CertificateError);
    expect((e as Error).message).not.toMatch(/^CERT:/);
  });
});

describe("the STARTTLS preamble against servers that do not upgrade", () => {
  // Scripted peers for greetings and answers Dovecot never gives.
  let server: Server;
  let port = 0;
  let script: (socket: Socket, received: string[]) => void = () => undefined;
  const received: string[] = [];

  beforeAll(async () => {
    server = createServer((socket) => {
      socket.on("data", (d) => received.push(d.toString()));
      script(socket, received);
    });
    await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
    port = (server.address() as { port: number }).port;
  });
  afterAll(() => new Promise<void>((r) => server.close(() => r())));

  const refusal = (p: number) =>
    `127.0.0.1 does not offer a secure connection on port ${p}, so your password was not sent. Try port 993.`;

  it.each([
    ["a PREAUTH greeting", (s: Socket) => s.write("* PREAUTH ready\r\n"), refusal],
    ["a tagged BAD", (s: Socket) => {
      s.write("* OK hi\r\n");
      s.once("data", () => s.write("* OK still here\r\nS1 BAD no\r\n"));
    }, refusal],
    ["a close after STARTTLS", (s: Socket) => {
      s.write("* OK hi\r\n");
      s.once("data", () => s.end());
    }, () => "127.0.0.1 closed the connection instead of securing it"],
  ])("%s fails and closes the connection", async (_, run, message) => {
    received.length = 0;
    let closed!: Promise<void>;
    script = (s) => {
      closed = new Promise((r) => s.once("close", () => r()));
      run(s);
    };
    await expect(startTlsPreamble(bridgeSockets, "127.0.0.1", port)).rejects.toThrow(message(port));
    await closed;
    const sent = received.join("");
    expect(sent === "" || sent === "S1 STARTTLS\r\n").toBe(true);
    if (_ === "a PREAUTH greeting") expect(sent).toBe("");
  });

  it("drops plain text that follows the STARTTLS answer", async () => {
    const dir = mkdtempSync(join(tmpdir(), "varnoke-starttls-"));
    try {
      const { cert, key } = makeServerCertificate(dir, "ca");
      const credentials = { cert: readFileSync(cert), key: readFileSync(key) };
      script = (s) => {
        s.write("* OK hi\r\n");
        s.once("data", () => {
          // An injected line rides with the answer, before the handshake.
          s.write("S1 OK begin\r\n* INJECTED plain text\r\n");
          const secure = new TLSSocket(s, { isServer: true, ...credentials });
          secure.on("error", () => undefined);
          secure.on("data", (d) => {
            if (d.toString().startsWith("a1 ")) secure.write("a1 OK nothing injected\r\n");
          });
        });
      };
      const c = await startTlsPreamble(bridgeSockets, "127.0.0.1", port);
      expect(await readLine(c)).toBe("* OK [VARNOKE] secure now");
      await c.write(enc.encode("a1 NOOP\r\n"));
      expect(await readLine(c)).toBe("a1 OK nothing injected");
      await c.close();
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  it("hands a BYE greeting to the client unchanged", async () => {
    script = (s) => s.write("* BYE too busy\r\n");
    const c = await startTlsPreamble(bridgeSockets, "127.0.0.1", port);
    expect(await readLine(c)).toBe("* BYE too busy");
    await c.close();
  });
});
