/**
 * For live tests of hostile or broken servers: a scripted TCP server on
 * 127.0.0.1 that the clients reach through the real socket bridge. Each
 * accepted socket is handed to `onSocket`; `close()` ends the server and
 * every socket it accepted.
 */
import { createServer, type Server, type Socket } from "node:net";

export interface TcpPeer {
  port: number;
  /** Everything the clients wrote, per connection, as Latin-1 text. */
  received: string[];
  close(): Promise<void>;
}

export async function startTcpPeer(onSocket: (socket: Socket, index: number) => void): Promise<TcpPeer> {
  const sockets = new Set<Socket>();
  const received: string[] = [];
  const server: Server = createServer((socket) => {
    sockets.add(socket);
    const index = received.push("") - 1;
    socket.on("data", (d) => (received[index] += d.toString("latin1")));
    socket.on("error", () => {});
    socket.on("close", () => sockets.delete(socket));
    onSocket(socket, index);
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const address = server.address();
  if (address === null || typeof address === "string") throw new Error("no port");
  return {
    port: address.port,
    received,
    async close() {
      for (const s of sockets) s.destroy();
      await new Promise<void>((resolve) => server.close(() => resolve()));
    },
  };
}
