/**
 * Broken and hostile SMTP servers, reached through the real socket bridge of
 * the test host (on a connection the test treats as secure from the start):
 * every case ends in a clear SmtpError with the right marks, within the
 * time-out.
 */
import type { Socket } from "node:net";
import { afterEach, describe, expect, it } from "vitest";
import { bridgeSockets, connectBridge } from "../net";
import { startTcpPeer, type TcpPeer } from "../imap/testing/tcpPeer";
import { SmtpClient } from "./client";
import type { SmtpError } from "./errors";

let peer: TcpPeer | null = null;
afterEach(async () => {
  await peer?.close();
  peer = null;
});

/** A server that greets with `greeting` and answers each line through `onLine` (data lines included). */
async function server(onLine: (socket: Socket, line: string) => void, greeting: string | Buffer = "220 smtp.test ESMTP\r\n") {
  peer = await startTcpPeer((socket) => {
    socket.write(greeting);
    let pending = "";
    socket.on("data", (d) => {
      pending += d.toString("latin1");
      let at: number;
      while ((at = pending.indexOf("\r\n")) >= 0) {
        const line = pending.slice(0, at);
        pending = pending.slice(at + 2);
        onLine(socket, line);
      }
    });
  });
  return peer.port;
}

function open(port: number, timeoutMs = 1500) {
  return SmtpClient.open({
    host: "127.0.0.1",
    port,
    security: "tls",
    timeoutMs,
    connectImpl: (host, p) => connectBridge(bridgeSockets, host, p, false, null),
    startTlsImpl: async (c) => c,
  });
}

const failure = (p: Promise<unknown>) => p.then(() => null, (e: unknown) => e as SmtpError);

/** Answers a polite dialogue up to DATA, then does `atDot` when the final dot arrives. */
function dialogue(atDot: (socket: Socket) => void) {
  let inData = false;
  return (socket: Socket, line: string) => {
    if (inData) {
      if (line === ".") {
        inData = false;
        atDot(socket);
      }
      return;
    }
    if (line.startsWith("EHLO")) socket.write("250-smtp.test\r\n250 AUTH PLAIN\r\n");
    else if (line === "DATA") {
      inData = true;
      socket.write("354 go\r\n");
    } else socket.write("250 ok\r\n");
  };
}

const envelope = { from: "a@x.test", recipients: ["b@y.test"], data: "Subject: hi\r\n\r\nbody\r\n" };

describe("hostile SMTP servers over the bridge", () => {
  it.each([
    ["garbage", "garbage\r\n", "that server said something SMTP does not allow: garbage", false],
    ["an IMAP greeting", "* OK IMAP4rev1 ready\r\n", "that server said something SMTP does not allow: * OK IMAP4rev1 ready", false],
    ["a 554 refusal", "554 no service here\r\n", "that server did not greet us (554 no service here)", true],
  ])("a greeting of %s fails clearly", async (_, greeting, message, permanent) => {
    const port = await server(() => {}, greeting);
    expect(await failure(open(port))).toMatchObject({ message, permanent });
  });

  it("a 2 MiB line fails instead of filling memory", async () => {
    const port = await server(() => {}, Buffer.alloc(2 * 1048576, 0x32));
    expect((await failure(open(port)))?.message).toMatch(/^that server said something SMTP does not allow: 2+$/);
  });

  it("silence after the final dot gives maybeSent within the time-out", async () => {
    const port = await server(dialogue(() => {}));
    const client = await open(port, 400);
    const started = Date.now();
    expect(await failure(client.send(envelope))).toMatchObject({ maybeSent: true, permanent: false });
    expect(Date.now() - started).toBeLessThan(3000);
    await client.close();
  });

  it("a drop after the final dot gives maybeSent", async () => {
    const port = await server(dialogue((socket) => socket.destroy()));
    const client = await open(port);
    expect(await failure(client.send(envelope))).toMatchObject({
      message: "no answer once the message was sent (the server closed the connection) — it may have been delivered",
      maybeSent: true,
    });
    await client.close();
  });

  it("the multi-line answer to the dot is read whole", async () => {
    const port = await server(dialogue((socket) => socket.write("250-2.0.0 Ok\r\n250 queued as ABC\r\n")));
    const client = await open(port);
    expect(await client.send(envelope)).toBe("2.0.0 Ok\nqueued as ABC");
    await client.quit();
    await client.close();
  });
});
