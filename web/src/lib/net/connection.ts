/** One bridge connection as a byte stream for the mail and HTTPS clients. */
import { toCertificateError } from "./certificate";
import type { SocketApi } from "./socketApi";

/** Every shell read asks for at least this many bytes. */
export const READ_SIZE = 262144;

/** An open connection of the socket bridge, read through a read-ahead buffer. */
export class BridgeConnection {
  readonly api: SocketApi;
  readonly id: number;
  readonly host: string;
  private ahead: Uint8Array;
  private closed = false;

  constructor(api: SocketApi, id: number, host: string, preload?: Uint8Array) {
    this.api = api;
    this.id = id;
    this.host = host;
    this.ahead = preload ?? new Uint8Array(0);
  }

  /** Fills the start of `buffer`; the number of bytes placed, or null at end of stream. */
  async read(buffer: Uint8Array): Promise<number | null> {
    if (this.closed) return null;
    if (this.ahead.length === 0) {
      const got = await this.api.read(this.id, Math.max(READ_SIZE, buffer.length));
      if (got.length === 0 || this.closed) return null;
      this.ahead = got;
    }
    const n = Math.min(buffer.length, this.ahead.length);
    buffer.set(this.ahead.subarray(0, n));
    this.ahead = this.ahead.subarray(n);
    return n;
  }

  /** Sends all of `bytes`; the shell's count of bytes written. */
  async write(bytes: Uint8Array): Promise<number> {
    if (this.closed) throw new Error("the connection is closed");
    return this.api.write(this.id, bytes);
  }

  /** Drops whatever was read ahead (before a TLS upgrade). */
  discardAhead(): void {
    this.ahead = new Uint8Array(0);
  }

  /** Closes the connection once; failures are ignored. */
  async close(): Promise<void> {
    if (this.closed) return;
    this.closed = true;
    this.ahead = new Uint8Array(0);
    try {
      await this.api.close(this.id);
    } catch {
      // closing never fails for the caller
    }
  }
}

/** Opens a bridge connection; a certificate failure becomes a `CertificateError`. */
export async function connectBridge(
  api: SocketApi,
  host: string,
  port: number,
  tls: boolean,
  pin?: string | null,
): Promise<BridgeConnection> {
  try {
    const id = await api.connect(host, port, tls, pin ?? null);
    return new BridgeConnection(api, id, host);
  } catch (e) {
    throw toCertificateError(host, e);
  }
}

const decoder = new TextDecoder("utf-8");

/**
 * One line of at most `limit` bytes, without its line end; null when the
 * stream ends before the first byte. A line cut short by the end of the
 * stream comes back as it is.
 */
export async function readLine(connection: BridgeConnection, limit = 8192): Promise<string | null> {
  const bytes: number[] = [];
  const one = new Uint8Array(1);
  while (bytes.length < limit) {
    const n = await connection.read(one);
    if (n === null) {
      if (bytes.length === 0) return null;
      break;
    }
    bytes.push(one[0]!);
    if (one[0] === 0x0a) break;
  }
  let end = bytes.length;
  if (end > 0 && bytes[end - 1] === 0x0a) {
    end -= 1;
    if (end > 0 && bytes[end - 1] === 0x0d) end -= 1;
  }
  return decoder.decode(Uint8Array.from(bytes.slice(0, end)));
}
