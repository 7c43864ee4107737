/**
 * The page's view of the shell's socket bridge: five operations that map one
 * to one onto the shell's socket commands.
 */
import { NativeBridge } from "../bridge/native";

/** Raw TCP connections, optionally in TLS, held by the shell under numeric ids. */
export interface SocketApi {
  /** Opens a connection; `tls` starts TLS at once. `pin` is a trusted certificate fingerprint. */
  connect(host: string, port: number, tls: boolean, pin?: string | null): Promise<number>;
  /** Upgrades a plain connection to TLS (STARTTLS). */
  startTls(id: number, pin?: string | null): Promise<void>;
  /** Up to `max` bytes that have arrived; an empty array means end of stream. */
  read(id: number, max: number): Promise<Uint8Array>;
  /** Sends all of `bytes`; answers the number of bytes written. */
  write(id: number, bytes: Uint8Array): Promise<number>;
  /** Closes the connection; an unknown id is accepted. */
  close(id: number): Promise<void>;
}

/** The socket bridge through the shell's command channel. */
export const bridgeSockets: SocketApi = {
  connect: (host, port, tls, pin) => NativeBridge.netConnect(host, port, tls, pin ?? null),
  startTls: async (id, pin) => {
    await NativeBridge.netStartTls(id, pin ?? null);
  },
  read: (id, max) => NativeBridge.netRead(id, max),
  write: (id, bytes) => NativeBridge.netWrite(id, bytes),
  close: async (id) => {
    await NativeBridge.netClose(id);
  },
};
