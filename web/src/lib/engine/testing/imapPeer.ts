/**
 * A scripted IMAP server in TLS (certificate from the test authority the host
 * trusts): it greets, signs anyone in, answers CAPABILITY, EXAMINE and
 * LOGOUT itself and hands every other line (IDLE, DONE) to the test's script.
 */
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createServer, type Server, type TLSSocket } from "node:tls";
import { makeServerCertificate } from "../../../../test/mailServers";

export interface ImapPeer {
  port: number;
  /** Connections accepted so far. */
  connections: number;
  /** Every line received, per connection. */
  lines: string[][];
  close(): Promise<void>;
}

export async function startImapPeer(
  script: (line: string, socket: TLSSocket, connection: number) => void,
  options: { idle?: boolean; examine?: string } = {},
): Promise<ImapPeer> {
  const dir = mkdtempSync(join(tmpdir(), "varnoke-imap-peer-"));
  const { cert, key } = makeServerCertificate(dir, "ca");
  const sockets = new Set<TLSSocket>();
  const lines: string[][] = [];
  const caps = `IMAP4rev1 AUTH=PLAIN${options.idle === false ? "" : " IDLE"}`;
  const server: Server = createServer({ cert: readFileSync(cert), key: readFileSync(key) }, (socket) => {
    sockets.add(socket);
    const index = lines.push([]) - 1;
    socket.on("error", () => {});
    socket.on("close", () => sockets.delete(socket));
    socket.write(`* OK [CAPABILITY ${caps}] ready\r\n`);
    let buffer = "";
    let authTag: string | null = null;
    socket.on("data", (d) => {
      buffer += d.toString("latin1");
      let at: number;
      while ((at = buffer.indexOf("\r\n")) >= 0) {
        const line = buffer.slice(0, at);
        buffer = buffer.slice(at + 2);
        lines[index].push(line);
        if (authTag) {
          socket.write(`${authTag} OK signed in\r\n`);
          authTag = null;
          continue;
        }
        const [tag, verb = ""] = line.split(" ");
        const upper = verb.toUpperCase();
        if (upper === "AUTHENTICATE") {
          authTag = tag;
          socket.write("+ \r\n");
        } else if (upper === "CAPABILITY") socket.write(`* CAPABILITY ${caps}\r\n${tag} OK done\r\n`);
        else if (upper === "EXAMINE") {
          socket.write(`${options.examine ?? "* 3 EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n"}${tag} OK [READ-ONLY] done\r\n`);
        }
        else if (upper === "LOGOUT") socket.end(`* BYE bye\r\n${tag} OK done\r\n`);
        else script(line, socket, index);
      }
    });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const port = (server.address() as { port: number }).port;
  return {
    port,
    lines,
    get connections() {
      return lines.length;
    },
    async close() {
      for (const s of sockets) s.destroy();
      await new Promise<void>((resolve) => server.close(() => resolve()));
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
