/**
 * A scripted SMTP server in TLS (certificate from the test authority the host
 * trusts) for the outbox's failure cases: it signs anyone in and answers
 * RCPT and the end of the data as the test says.
 */
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createServer, type Server, type TLSSocket } from "node:tls";
import { makeServerCertificate } from "../../../../test/mailServers";

export interface SmtpPeer {
  port: number;
  /** Messages whose data ended with the final dot. */
  messages: number;
  close(): Promise<void>;
}

export async function startSmtpPeer(script: { rcpt?: string; afterDot?: "drop" | string; delayMs?: number }): Promise<SmtpPeer> {
  const dir = mkdtempSync(join(tmpdir(), "varnoke-smtp-peer-"));
  const { cert, key } = makeServerCertificate(dir, "ca");
  const sockets = new Set<TLSSocket>();
  const state = { messages: 0 };
  const server: Server = createServer({ cert: readFileSync(cert), key: readFileSync(key) }, (socket) => {
    sockets.add(socket);
    socket.on("error", () => {});
    socket.on("close", () => sockets.delete(socket));
    socket.write("220 peer.test ESMTP\r\n");
    let buffer = "";
    let inData = false;
    socket.on("data", (d) => {
      buffer += d.toString("latin1");
      let at: number;
      while ((at = buffer.indexOf("\r\n")) >= 0) {
        const line = buffer.slice(0, at);
        buffer = buffer.slice(at + 2);
        if (inData) {
          if (line !== ".") continue;
          inData = false;
          state.messages++;
          const answer = () => {
            if (script.afterDot === "drop") socket.destroy();
            else socket.write(`${script.afterDot ?? "250 queued"}\r\n`);
          };
          if (script.delayMs) setTimeout(answer, script.delayMs);
          else answer();
          continue;
        }
        const verb = line.split(" ")[0].toUpperCase();
        if (verb === "EHLO") socket.write("250-peer.test\r\n250 AUTH PLAIN LOGIN\r\n");
        else if (verb === "AUTH") socket.write("235 ok\r\n");
        else if (verb === "MAIL") socket.write("250 ok\r\n");
        else if (verb === "RCPT") socket.write(`${script.rcpt ?? "250 ok"}\r\n`);
        else if (verb === "DATA") {
          inData = true;
          socket.write("354 go on\r\n");
        } else if (verb === "QUIT") socket.end("221 bye\r\n");
        else socket.write("250 ok\r\n");
      }
    });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const port = (server.address() as { port: number }).port;
  return {
    port,
    get messages() {
      return state.messages;
    },
    async close() {
      for (const s of sockets) s.destroy();
      await new Promise<void>((resolve) => server.close(() => resolve()));
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
