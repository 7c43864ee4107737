/**
 * Reading SMTP replies (RFC 5321 section 4.2): lines of a three-digit code,
 * a hyphen on every line but the last, and text. The reader caps one line
 * and one reply so a hostile server cannot make it hold unbounded memory.
 */
import { fromUtf8, type ByteStream } from "../imap/stream";
import { failureText, withTimeout } from "../imap/timeout";
import { SmtpError } from "./errors";

/** One reply: its code and the texts of all its lines, joined by line feeds. */
export interface SmtpReply {
  code: number;
  text: string;
}

const REPLY_LINE = /^(\d{3})([ -]?)(.*)$/s;
const LINE_CAP = 65536;
const REPLY_LINES_CAP = 1000;
const READ_SIZE = 8192;

/** One reply line: code, whether more lines follow, and text; null when it is no SMTP reply line. */
export function parseReplyLine(line: string): { code: number; more: boolean; text: string } | null {
  const m = REPLY_LINE.exec(line);
  return m ? { code: Number(m[1]), more: m[2] === "-", text: m[3] } : null;
}

const disallowed = (line: string) =>
  new SmtpError(`that server said something SMTP does not allow: ${line.slice(0, 80)}`, { code: "protocol" });

export class SmtpReader {
  private buf = new Uint8Array(16384);
  private start = 0;
  private end = 0;

  constructor(
    private stream: ByteStream,
    private readonly timeoutMs: number,
    private readonly signal?: AbortSignal,
  ) {}

  /** Continues on another stream (after STARTTLS) with an empty buffer. */
  reset(stream: ByteStream): void {
    this.stream = stream;
    this.start = this.end = 0;
  }

  /** Reads one whole reply. */
  async reply(): Promise<SmtpReply> {
    const texts: string[] = [];
    for (;;) {
      const line = await this.line();
      const parsed = parseReplyLine(line);
      if (!parsed) throw disallowed(line);
      texts.push(parsed.text);
      if (!parsed.more) return { code: parsed.code, text: texts.join("\n") };
      if (texts.length >= REPLY_LINES_CAP) throw disallowed(line);
    }
  }

  private async line(): Promise<string> {
    let scanned = this.start;
    for (;;) {
      const lf = this.buf.subarray(scanned, this.end).indexOf(10);
      if (lf >= 0) {
        const at = scanned + lf;
        const stop = at > this.start && this.buf[at - 1] === 13 ? at - 1 : at;
        const text = fromUtf8(this.buf.subarray(this.start, stop));
        this.start = at + 1;
        return text;
      }
      scanned = this.end;
      if (this.end - this.start > LINE_CAP) throw disallowed(fromUtf8(this.buf.subarray(this.start, this.start + 80)));
      if (this.buf.length - this.end < READ_SIZE) {
        const unread = this.end - this.start;
        if (unread + READ_SIZE > this.buf.length) {
          const grown = new Uint8Array(this.buf.length * 2);
          grown.set(this.buf.subarray(this.start, this.end));
          this.buf = grown;
        } else {
          this.buf.copyWithin(0, this.start, this.end);
        }
        scanned -= this.start;
        this.start = 0;
        this.end = unread;
      }
      let n: number | null;
      try {
        n = await withTimeout(
          this.stream.read(this.buf.subarray(this.end, this.end + READ_SIZE)),
          this.timeoutMs,
          "read",
          (m) => new SmtpError(m, { code: "timeout" }),
          this.signal,
        );
      } catch (e) {
        throw e instanceof SmtpError ? e : new SmtpError(failureText(e), { cause: e, code: "network" });
      }
      if (n === null || n === 0) throw new SmtpError("the server closed the connection", { code: "closed" });
      this.end += n;
    }
  }
}
