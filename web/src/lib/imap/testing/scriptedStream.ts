/**
 * For plain tests of the protocol stages: an in-memory byte stream whose far
 * end is a scripted peer. The peer sees every CR LF-terminated line the
 * client writes (literal bytes included, as Latin-1 text) and answers
 * through `send`; tests read the whole conversation from `written`.
 */
import type { ByteStream } from "../stream";

export type PeerScript = (line: string, peer: ScriptedStream) => void;

export class ScriptedStream implements ByteStream {
  private queue: Uint8Array[] = [];
  private ended = false;
  private wake: (() => void) | null = null;
  private partial = "";
  readonly written: string[] = [];
  closeCalls = 0;
  reads = 0;

  constructor(private readonly script: PeerScript = () => {}) {}

  /** Queues bytes (or Latin-1 text) for the client to read. */
  send(data: string | Uint8Array): void {
    this.queue.push(typeof data === "string" ? Uint8Array.from(data, (c) => c.charCodeAt(0) & 0xff) : data);
    this.notify();
  }

  /** Ends the stream after what is queued. */
  end(): void {
    this.ended = true;
    this.notify();
  }

  private notify() {
    const w = this.wake;
    this.wake = null;
    w?.();
  }

  async read(buffer: Uint8Array): Promise<number | null> {
    this.reads++;
    while (this.queue.length === 0) {
      if (this.ended) return null;
      await new Promise<void>((r) => (this.wake = r));
    }
    const head = this.queue[0];
    const n = Math.min(buffer.length, head.length);
    buffer.set(head.subarray(0, n));
    if (n === head.length) this.queue.shift();
    else this.queue[0] = head.subarray(n);
    return n;
  }

  async write(bytes: Uint8Array): Promise<number> {
    if (this.closeCalls > 0) throw new Error("the connection is closed");
    let text = "";
    for (const b of bytes) text += String.fromCharCode(b);
    this.partial += text;
    let at: number;
    while ((at = this.partial.indexOf("\r\n")) >= 0) {
      const line = this.partial.slice(0, at);
      this.partial = this.partial.slice(at + 2);
      this.written.push(line);
      this.script(line, this);
    }
    return bytes.length;
  }

  close(): void {
    this.closeCalls++;
    this.end();
  }
}

/** The tag of a command line (its first word). */
export function tagOf(line: string): string {
  return line.split(" ")[0];
}
