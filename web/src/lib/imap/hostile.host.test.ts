/**
 * Broken and hostile IMAP servers, reached through the real socket bridge of
 * the test host: every case ends in a clear ImapError within the time-out,
 * and the shell keeps serving connections afterwards.
 */
import type { Socket } from "node:net";
import { afterEach, describe, expect, it } from "vitest";
import { bridgeSockets, connectBridge } from "../net";
import { ImapClient } from "./client";
import { ImapError } from "./errors";
import { saslPlain } from "./sasl";
import { startTcpPeer, type TcpPeer } from "./testing/tcpPeer";

let peer: TcpPeer | null = null;
afterEach(async () => {
  await peer?.close();
  peer = null;
});

function open(port: number, timeoutMs = 1500, signal?: AbortSignal) {
  return ImapClient.open({
    host: "127.0.0.1",
    port,
    timeoutMs,
    signal,
    keepBytes: true,
    connectImpl: (host, p) => connectBridge(bridgeSockets, host, p, false, null),
  });
}

/** A server that greets, then answers each command through `onCommand`. */
async function server(onCommand: (socket: Socket, tag: string, line: string) => void, greeting = "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN SASL-IR] hi") {
  peer = await startTcpPeer((socket) => {
    socket.write(`${greeting}\r\n`);
    let pending = "";
    socket.on("data", (d) => {
      pending += d.toString("latin1");
      let at: number;
      while ((at = pending.indexOf("\r\n")) >= 0) {
        const line = pending.slice(0, at);
        pending = pending.slice(at + 2);
        onCommand(socket, line.split(" ")[0], line);
      }
    });
  });
  return peer.port;
}

const failure = (p: Promise<unknown>) => p.then(() => null, (e: unknown) => e as ImapError);

describe("hostile IMAP servers over the bridge", () => {
  it.each(["garbage \u0001\u0002 nonsense", "HTTP/1.0 200 OK", "* BYE shutting down"])(
    "a greeting %j fails permanently",
    async (greeting) => {
      const port = await server(() => {}, greeting);
      expect(await failure(open(port))).toMatchObject({ message: "that address answered, but not as a mail server", permanent: true });
    },
  );

  it("a 2 MiB line without a line feed fails with the line-cap text", async () => {
    const port = await server((socket) => socket.write(Buffer.alloc(2 * 1048576, 0x41)));
    const client = await open(port);
    const err = await failure(client.send("NOOP"));
    expect(err).toMatchObject({ message: "that server sent one line longer than a whole message should be", permanent: false });
    await client.close();
  });

  it("a literal that never ends times out, and closing ends the connection", async () => {
    const port = await server((socket) => socket.write("* 1 FETCH (UID 1 BODY[] {5000}\r\nnot all of it"));
    const client = await open(port, 400);
    const started = Date.now();
    expect(await failure(client.uidFetch([1], "whole"))).toMatchObject({ message: "read timed out", permanent: false });
    expect(Date.now() - started).toBeLessThan(3000);
    await client.close();
  });

  it("a drop in the middle of a reply gives a temporary error", async () => {
    const port = await server((socket) => {
      socket.write("* 1 FETCH (UID 1 BODY[] {5000}\r\npartial");
      socket.end();
    });
    const client = await open(port);
    expect(await failure(client.uidFetch([1], "whole"))).toMatchObject({ message: "the server closed the connection", permanent: false });
    await client.close();
  });

  it("an abort wakes a read the server never answers", async () => {
    const port = await server(() => {});
    const abort = new AbortController();
    const client = await open(port, 20000, abort.signal);
    setTimeout(() => abort.abort(), 100);
    const started = Date.now();
    expect(await failure(client.send("NOOP"))).toBeInstanceOf(ImapError);
    expect(Date.now() - started).toBeLessThan(3000);
  });

  it("reads a large SEARCH reply and a binary literal byte for byte, and the shell still serves connections", async () => {
    const body = Buffer.from(Array.from({ length: 300000 }, (_, i) => (i * 131) & 0xff));
    const uids = Array.from({ length: 150000 }, (_, i) => 3000000 + i);
    const port = await server((socket, tag, line) => {
      if (line.includes("AUTHENTICATE")) socket.write(`${tag} OK in\r\n`);
      else if (line.includes("SEARCH")) socket.write(`* SEARCH ${uids.join(" ")}\r\n${tag} OK done\r\n`);
      else if (line.includes("FETCH")) {
        socket.write(`* 1 FETCH (UID 9 RFC822.SIZE ${body.length} BODY[] {${body.length}}\r\n`);
        socket.write(body);
        socket.write(`)\r\n${tag} OK done\r\n`);
      } else socket.write(`${tag} OK\r\n`);
    });
    const client = await open(port);
    await client.authenticate(saslPlain("u", "p"));
    expect(await client.uidSearch("ALL")).toEqual(uids);
    const [message] = await client.uidFetch([9], "whole");
    expect(Buffer.from(message.bytes!).equals(body)).toBe(true);
    await client.logout();
  });
});
