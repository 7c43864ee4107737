/**
 * BridgeFetch through the real shell against loopback HTTPS servers whose
 * answers each case scripts (framing, sizes, stalls), with a certificate from
 * the test authority the shell trusts, and one it does not.
 */
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createServer, type Server, type TLSSocket } from "node:tls";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { certFingerprint, makeServerCertificate, testCaDir } from "../../../test/mailServers";
import { CertificateError } from "./certificate";
import { BridgeFetch } from "./fetch";
import { bridgeSockets } from "./socketApi";

type Script = (socket: TLSSocket, request: string) => void;

interface Peer {
  server: Server;
  port: number;
  requests: string[];
  closed: Promise<void>[];
  sockets: Set<TLSSocket>;
  script: Script;
}

const dirs: string[] = [];

async function startPeer(kind: "ca" | "self-signed"): Promise<Peer & { fingerprint: string }> {
  if (kind === "ca") testCaDir(); // fails first, with the reason, when the host has no test CA
  const dir = mkdtempSync(join(tmpdir(), "varnoke-https-"));
  dirs.push(dir);
  const { cert, key } = makeServerCertificate(dir, kind);
  const peer: Peer = { server: null as unknown as Server, port: 0, requests: [], closed: [], sockets: new Set(), script: () => undefined };
  peer.server = createServer({ cert: readFileSync(cert), key: readFileSync(key) }, (socket) => {
    peer.sockets.add(socket);
    peer.closed.push(new Promise((r) => socket.once("close", () => r())));
    socket.once("close", () => peer.sockets.delete(socket));
    socket.on("error", () => undefined);
    let text = "";
    let answered = false;
    socket.on("data", (d: Buffer) => {
      text += d.toString("latin1");
      const end = text.indexOf("\r\n\r\n");
      if (answered || end < 0) return;
      const length = Number(/content-length: (\d+)/i.exec(text.slice(0, end))?.[1] ?? 0);
      if (text.length < end + 4 + length) return;
      answered = true;
      peer.requests.push(text);
      peer.script(socket, text);
    });
  });
  await new Promise<void>((r) => peer.server.listen(0, "127.0.0.1", r));
  peer.port = (peer.server.address() as { port: number }).port;
  return Object.assign(peer, { fingerprint: certFingerprint(readFileSync(cert, "utf8")) });
}

const fetchOverBridge = BridgeFetch(bridgeSockets);
let peer: Peer;
let untrusted: Peer & { fingerprint: string };

beforeAll(async () => {
  peer = await startPeer("ca");
  untrusted = await startPeer("self-signed");
});
afterAll(async () => {
  for (const p of [peer, untrusted]) for (const s of p?.sockets ?? []) s.destroy();
  await Promise.all([peer, untrusted].map((p) => new Promise((r) => (p ? p.server.close(r) : r(undefined)))));
  for (const d of dirs) rmSync(d, { recursive: true, force: true });
});
beforeEach(() => {
  peer.requests.length = 0;
  peer.closed.length = 0;
});

const url = (path = "/") => `https://127.0.0.1:${peer.port}${path}`;
/** Writes an answer and keeps the connection open: the client must stop by the framing. */
const answer = (raw: string | Buffer): Script => (socket) => socket.write(raw);

describe("requests", () => {
  it("writes the request head with the fixed headers and the caller's", async () => {
    peer.script = answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    const res = await fetchOverBridge(url("/a/b?x=1&y=2"), { headers: { "X-Thing": "one" } });
    expect(await res.text()).toBe("ok");
    expect(peer.requests[0]).toBe(
      `GET /a/b?x=1&y=2 HTTP/1.1\r\nHost: 127.0.0.1:${peer.port}\r\nUser-Agent: VarnokeMail/0.1\r\n` +
        "Connection: close\r\nAccept-Encoding: identity\r\nx-thing: one\r\n\r\n",
    );
  });

  it.each([
    ["an empty POST carries Content-Length 0", { method: "post" }, "POST", "Content-Length: 0\r\n\r\n"],
    [
      "an empty client_secret leaves a form body",
      { method: "POST", headers: { "content-type": "application/x-www-form-urlencoded" }, body: "code=a+b&client_secret=&x=%2F" },
      "POST",
      "\r\n\r\ncode=a+b&x=%2F",
    ],
    [
      "a client_secret with a value stays",
      { method: "POST", headers: { "content-type": "application/x-www-form-urlencoded" }, body: "client_secret=s&x=1" },
      "POST",
      "\r\n\r\nclient_secret=s&x=1",
    ],
  ])("%s", async (_, options, method, tail) => {
    peer.script = answer("HTTP/1.1 204 No Content\r\n\r\n");
    const res = await fetchOverBridge(url(), options);
    expect(res.status).toBe(204);
    expect(peer.requests[0]!.startsWith(`${method} / HTTP/1.1\r\n`)).toBe(true);
    expect(peer.requests[0]!.endsWith(tail)).toBe(true);
  });

  it("refuses anything but https without touching the network", async () => {
    await expect(fetchOverBridge(`http://127.0.0.1:${peer.port}/`)).rejects.toThrow("only https is fetched from here");
    expect(peer.requests).toHaveLength(0);
  });
});

describe("answers", () => {
  it("stops at Content-Length and closes, though the server keeps the connection", async () => {
    peer.script = answer("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello");
    const res = await fetchOverBridge(url());
    expect(res.ok).toBe(true);
    expect(res.headers.get("content-type")).toBe("text/plain");
    expect(await res.text()).toBe("hello");
    await peer.closed[0];
  });

  it("joins the chunks of a chunked answer up to the final chunk", async () => {
    peer.script = (socket) => {
      socket.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n");
      setTimeout(() => socket.write("1;ext=1\r\n \r\n6\r\nworld!\r\n0\r\nTrailer: x\r\n\r\n"), 50);
    };
    const res = await fetchOverBridge(url());
    expect(await res.text()).toBe("hello world!");
    expect(res.headers.get("transfer-encoding")).toBeNull();
    await peer.closed[0];
  });

  it("keeps the chunks that came before the server closed", async () => {
    peer.script = (socket) => socket.end("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n4\r\nde");
    expect(await (await fetchOverBridge(url())).text()).toBe("abcde");
  });

  it("returns a redirect as it is", async () => {
    peer.script = answer("HTTP/1.1 302 Found\r\nLocation: https://elsewhere.example/\r\nContent-Length: 0\r\n\r\n");
    const res = await fetchOverBridge(url("/start"));
    expect(res.status).toBe(302);
    expect(res.headers.get("location")).toBe("https://elsewhere.example/");
    expect(peer.requests).toHaveLength(1);
  });

  it("reads to the close when the answer has no length", async () => {
    peer.script = (socket) => socket.end("HTTP/1.0 200 OK\r\n\r\nuntil the end");
    expect(await (await fetchOverBridge(url())).text()).toBe("until the end");
  });

  it("takes binary bodies byte for byte", async () => {
    const bytes = Buffer.from(Array.from({ length: 70000 }, (_, i) => (i * 7) % 256));
    peer.script = answer(Buffer.concat([Buffer.from(`HTTP/1.1 200 OK\r\nContent-Length: ${bytes.length}\r\n\r\n`), bytes]));
    const got = new Uint8Array(await (await fetchOverBridge(url())).arrayBuffer());
    expect(Buffer.from(got).equals(bytes)).toBe(true);
  });

  it.each([
    ["an answer over 4 MiB", () => answer(`HTTP/1.1 200 OK\r\nContent-Length: 5242880\r\n\r\n${"z".repeat(5242880)}`), "that answer was far too big"],
    ["an answer that is no HTTP", () => (s: TLSSocket) => s.end("SSH-2.0-hello\r\n"), "that server did not answer in HTTP"],
  ])("fails on %s", async (_, script, message) => {
    peer.script = script();
    await expect(fetchOverBridge(url())).rejects.toThrow(message);
    await peer.closed[0];
  });

  describe("with a body limit of its own", () => {
    const limit = 4 * 1024 * 1024 + 512 * 1024;
    const head = (length: number) => `HTTP/1.1 200 OK\r\nContent-Length: ${length}\r\n\r\n`;
    const chunked = (size: number) => `HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n${size.toString(16)}\r\n${"c".repeat(size)}\r\n0\r\n\r\n`;

    it.each([
      ["a body of the limit", () => answer(head(limit) + "a".repeat(limit)), limit],
      ["a chunked body of the limit", () => answer(chunked(limit)), limit],
    ])("takes %s past the default answer cap", async (_, script, size) => {
      peer.script = script();
      const body = await (await fetchOverBridge(url(), { maxBody: limit })).arrayBuffer();
      expect(body.byteLength).toBe(size);
    });

    it.each([
      ["a length announced over it, before the body comes", () => (s: TLSSocket) => s.write(head(limit + 1))],
      ["a chunked body that grows past it", () => answer(chunked(limit + 1))],
      ["a body without a length that goes past it", () => (s: TLSSocket) => s.end(`HTTP/1.1 200 OK\r\n\r\n${"b".repeat(limit + 1)}`)],
    ])("stops reading on %s", async (_, script) => {
      peer.script = script();
      await expect(fetchOverBridge(url(), { maxBody: limit })).rejects.toThrow("that answer was far too big");
      await peer.closed[0];
    });
  });

  it("fails on a status the response object refuses", async () => {
    peer.script = answer("HTTP/1.1 999 Odd\r\nContent-Length: 0\r\n\r\n");
    await expect(fetchOverBridge(url())).rejects.toThrow();
  });
});

describe("stalls, cancelling and certificates", () => {
  it("a time-out ends a request to a server that never answers, and closes the connection", async () => {
    peer.script = () => undefined;
    const started = Date.now();
    await expect(fetchOverBridge(url(), { timeoutMs: 400 })).rejects.toThrow();
    expect(Date.now() - started).toBeLessThan(5000);
    await peer.closed[0];
  });

  it("an abort signal ends the request with its reason", async () => {
    peer.script = (socket) => socket.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart");
    const stop = new AbortController();
    const request = fetchOverBridge(url(), { signal: stop.signal });
    setTimeout(() => stop.abort(new Error("the user gave up")), 200);
    await expect(request).rejects.toThrow("the user gave up");
    await peer.closed[0];
  });

  it("an untrusted certificate is a CertificateError, whatever was trusted elsewhere", async () => {
    untrusted.script = answer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    const e = await fetchOverBridge(`https://127.0.0.1:${untrusted.port}/`).catch((x: unknown) => x);
    expect(e).toBeInstanceOf(CertificateError);
    expect((e as CertificateError).fingerprint).toBe(untrusted.fingerprint);
  });
});
