/**
 * The IMAP framer: turns the byte stream into logical response lines. A line
 * that announces a literal ({n} or {n+} at its end) is read on through the
 * literal's bytes and the rest of the line, and each literal is replaced by a
 * marker `{{LIT:i}}` in the text, so parsers see one line per response.
 *
 * Caps: a raw line without a line feed may hold at most 1 MiB, except an
 * untagged SEARCH reply (a large folder's UID list), which may reach
 * `searchCap`; one literal may announce at most `literalCap` bytes.
 */
import { ImapError } from "./errors";
import { fromUtf8, type ByteStream } from "./stream";
import { failureText, withTimeout } from "./timeout";

/** One logical response line with its literals. */
export interface ImapLine {
  /** The line with every literal replaced by `{{LIT:i}}`. */
  text: string;
  /** The literals as UTF-8 text (decoded on first use when the reader keeps bytes). */
  literals: string[];
  /** Exact copies of the literals, when the reader keeps bytes. */
  bytes?: Uint8Array[];
}

/** Limits of one read that differ from the reader's own (a long wait during IDLE, a smaller literal). */
export interface ReadLimits {
  timeoutMs?: number;
  literalCap?: number;
}

export interface ReaderOptions {
  timeoutMs: number;
  keepBytes?: boolean;
  signal?: AbortSignal;
  lineCap?: number;
  searchCap?: number;
  literalCap?: number;
}

const WINDOW = 65536;
export const LINE_CAP = 1048576;
const SEARCH_CAP = 64 * 1048576;
const LITERAL_CAP = 512 * 1048576;
const INITIAL_LITERAL = 16 * 1048576;
const LITERAL_AT_END = /\{(\d+)\+?\}$/;
const SEARCH_START = /^\* SEARCH(?: |$)/i;

const closed = () => new ImapError("the server closed the connection", false, { code: "closed" });

export class ImapReader {
  private buf = new Uint8Array(WINDOW);
  private start = 0;
  private end = 0;
  /** Offset up to which the unread bytes are known to hold no line feed. */
  private scanned = 0;
  private readonly lineCap: number;
  private readonly searchCap: number;
  private readonly literalCap: number;

  constructor(
    private readonly stream: ByteStream,
    private readonly options: ReaderOptions,
  ) {
    this.lineCap = options.lineCap ?? LINE_CAP;
    this.searchCap = options.searchCap ?? SEARCH_CAP;
    this.literalCap = options.literalCap ?? LITERAL_CAP;
  }

  /** Reads one logical line with its literals. */
  async line(limits: ReadLimits = {}): Promise<ImapLine> {
    const wait = limits.timeoutMs ?? this.options.timeoutMs;
    const literalCap = Math.min(limits.literalCap ?? this.literalCap, this.literalCap);
    let text = await this.rawLine(wait);
    const found: Uint8Array[] = [];
    for (let m = LITERAL_AT_END.exec(text); m; m = LITERAL_AT_END.exec(text)) {
      const size = Number(m[1]);
      if (!Number.isSafeInteger(size) || size > literalCap) {
        throw new ImapError("that server announced a literal larger than any message", false, { code: "limit" });
      }
      found.push(await this.exact(size, wait));
      text = `${text.slice(0, m.index)}{{LIT:${found.length - 1}}}${await this.rawLine(wait)}`;
    }
    if (!this.options.keepBytes) return { text, literals: found.map(fromUtf8) };
    // A message's bytes are what is kept; its text is made only for a reader that asks for it.
    let literals: string[] | undefined;
    return {
      text,
      get literals() {
        return (literals ??= found.map(fromUtf8));
      },
      bytes: found,
    };
  }

  /** Reads one raw line, without its line feed and one carriage return before it. */
  async rawLine(wait = this.options.timeoutMs): Promise<string> {
    for (;;) {
      const lf = this.buf.subarray(this.scanned, this.end).indexOf(10);
      if (lf >= 0) {
        const at = this.scanned + lf;
        const text = this.take(at);
        this.start = at + 1;
        this.scanned = this.start;
        return text;
      }
      this.scanned = this.end;
      const unread = this.end - this.start;
      if (unread > this.lineCap && !(unread <= this.searchCap && this.startsSearch())) {
        throw new ImapError("that server sent one line longer than a whole message should be", false, { code: "limit" });
      }
      if ((await this.fill(wait)) === null) {
        if (this.end === this.start) throw closed();
        const text = this.take(this.end);
        this.start = this.scanned = this.end;
        return text;
      }
    }
  }

  private take(to: number): string {
    let stop = to;
    if (stop > this.start && this.buf[stop - 1] === 13) stop--;
    return fromUtf8(this.buf.subarray(this.start, stop));
  }

  private startsSearch(): boolean {
    const head = String.fromCharCode(...this.buf.subarray(this.start, Math.min(this.end, this.start + 9)));
    return SEARCH_START.test(head);
  }

  /**
   * Exactly `size` bytes, first from the buffer, then straight from the
   * stream. The target grows as bytes arrive, so an announcement the server
   * never fills costs no more memory than what it really sent.
   */
  private async exact(size: number, wait: number): Promise<Uint8Array> {
    let out = new Uint8Array(Math.min(size, INITIAL_LITERAL));
    const have = Math.min(size, this.end - this.start);
    if (have > out.length) out = new Uint8Array(size);
    out.set(this.buf.subarray(this.start, this.start + have));
    this.start += have;
    this.scanned = this.start;
    let filled = have;
    while (filled < size) {
      if (filled === out.length) {
        const grown = new Uint8Array(Math.min(size, out.length * 2));
        grown.set(out);
        out = grown;
      }
      const n = await this.readInto(out.subarray(filled), wait);
      if (n === null) throw closed();
      filled += n;
    }
    return out;
  }

  /** Makes room for one window of bytes and reads into it; null at end of stream. */
  private async fill(wait: number): Promise<number | null> {
    if (this.buf.length - this.end < WINDOW) {
      const unread = this.end - this.start;
      if (this.start > 0 && this.buf.length - unread >= WINDOW) {
        this.buf.copyWithin(0, this.start, this.end);
      } else {
        let size = this.buf.length * 2;
        while (size - unread < WINDOW) size *= 2;
        const grown = new Uint8Array(size);
        grown.set(this.buf.subarray(this.start, this.end));
        this.buf = grown;
      }
      this.scanned -= this.start;
      this.start = 0;
      this.end = unread;
    }
    const n = await this.readInto(this.buf.subarray(this.end, this.end + WINDOW), wait);
    if (n !== null) this.end += n;
    return n;
  }

  private async readInto(target: Uint8Array, wait: number): Promise<number | null> {
    let n: number | null;
    try {
      n = await withTimeout(
        this.stream.read(target),
        wait,
        "read",
        (message) => new ImapError(message, false, { code: "timeout" }),
        this.options.signal,
      );
    } catch (e) {
      // The shell's failures arrive as plain texts; they are network trouble, worth a retry.
      throw e instanceof ImapError ? e : new ImapError(failureText(e), false, { cause: e, code: "network" });
    }
    return n === null || n === 0 ? null : n;
  }
}
