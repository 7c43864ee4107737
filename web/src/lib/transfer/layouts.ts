/**
 * Readers and writers of the mailbox layouts imports and exports understand:
 * Maildir (with Maildir++ folders), mboxrd, single .eml files and .emlx files.
 *
 * mbox text is handled as ISO-8859-1 one character per byte (never through
 * TextDecoder, whose "iso-8859-1" is windows-1252), so every byte survives.
 */
import type { AppendItem } from "../engine/copy";
import { mutf7Decode, mutf7Encode } from "../imap/mutf7";

export type { AppendItem };
export type Flags = AppendItem["flags"];

export interface PlanItem {
  path: string;
  kind: "maildir" | "eml" | "emlx" | "mbox";
  size: number;
}

/** Writes the files of one export; `more` keeps the entry open so the next add of the same path continues it. */
export interface ExportSink {
  add(path: string, bytes: Uint8Array, mtime?: number, more?: boolean): Promise<void>;
  dir(path: string): Promise<void>;
}

/** Answers the bytes of one listed file, or a window of it. */
export type ReadFn = (path: string, range?: { offset: number; length: number }) => Promise<Uint8Array>;

// ---- bytes as one character per byte

export function latin1(bytes: Uint8Array): string {
  let out = "";
  for (let i = 0; i < bytes.length; i += 8192) {
    out += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192) as unknown as number[]);
  }
  return out;
}

export function fromLatin1(text: string): Uint8Array {
  const out = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) out[i] = text.charCodeAt(i) & 0xff;
  return out;
}

// ---- Maildir

const INFO = /[:!;]2,([A-Za-z]*)$/;

export function readMaildirFlags(name: string): Flags & { trashed: boolean } {
  const m = INFO.exec(name);
  const letters = m ? m[1] : "";
  return {
    seen: letters.includes("S"),
    flagged: letters.includes("F"),
    answered: letters.includes("R"),
    draft: letters.includes("D"),
    trashed: letters.includes("T"),
  };
}

export function maildirInfo(flags: Flags, separator = ":"): string {
  return `${separator}2,${flags.draft ? "D" : ""}${flags.flagged ? "F" : ""}${flags.answered ? "R" : ""}${flags.seen ? "S" : ""}`;
}

export function maildirNameDate(name: string): number | null {
  const m = /^(\d{9,11})\./.exec(name);
  return m ? Number(m[1]) * 1000 : null;
}

function maildirPlusName(component: string): string {
  const name = component
    .slice(1)
    .split(".")
    .map((p) => mutf7Decode(p))
    .join("/");
  return name.toLowerCase() === "inbox" ? "INBOX" : name;
}

export interface MaildirMessage {
  root: string;
  folder: string;
  path: string;
}

export function scanMaildirs(paths: readonly string[]): MaildirMessage[] {
  const out: MaildirMessage[] = [];
  for (const path of paths) {
    const parts = path.split("/");
    if (parts.length < 2) continue;
    const box = parts[parts.length - 2];
    if ((box !== "cur" && box !== "new") || parts[parts.length - 1].startsWith(".")) continue;
    const folder = parts.slice(0, -2);
    const last = folder.at(-1);
    if (last !== undefined && last.startsWith(".") && last.length > 1) {
      out.push({ root: folder.slice(0, -1).join("/"), folder: maildirPlusName(last), path });
    } else {
      out.push({ root: folder.join("/"), folder: "INBOX", path });
    }
  }
  return out;
}

function splitPath(path: string, delimiter: string | null): string[] {
  return delimiter ? path.split(delimiter) : [path];
}

export function maildirFolderName(path: string, delimiter: string | null, wire = true): string {
  if (path.toLowerCase() === "inbox") return "";
  let parts = splitPath(path, delimiter);
  if (parts.length > 1 && parts[0].toLowerCase() === "inbox") parts = parts.slice(1);
  return `.${parts.map((p) => (wire ? p : mutf7Encode(p)).replaceAll(".", "_")).join(".")}`;
}

let delivery = 0;

export function maildirUniqueName(date: number, size: number, flags: Flags, separator = ":"): string {
  delivery = delivery >= 999_999 ? 0 : delivery + 1;
  const random = Math.floor(Math.random() * 1_000_000);
  return `${Math.floor(date / 1000)}.M${String(delivery).padStart(6, "0")}P${random}.varnoke,S=${size}${maildirInfo(flags, separator)}`;
}

// ---- mbox

const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
const DAYS = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"];

export function mboxFromLineDate(line: string): number | null {
  const m = /([A-Z][a-z]{2}) +(\d{1,2}) +(\d\d):(\d\d):(\d\d) +(\d{4})/.exec(line);
  if (!m) return null;
  const month = MONTHS.indexOf(m[1]);
  if (month < 0) return null;
  const [day, h, min, s, y] = [m[2], m[3], m[4], m[5], m[6]].map(Number);
  const t = Date.UTC(y, month, day, h, min, s);
  return Number.isFinite(t) ? t : null;
}

export function mboxStatusFlags(header: string): { flags: Flags; deleted: boolean } {
  const fields = new Map<string, string>();
  for (const line of header.split(/\r?\n/)) {
    const m = /^([^\s:]+):(.*)$/.exec(line);
    if (m && !fields.has(m[1].toLowerCase())) fields.set(m[1].toLowerCase(), m[2].trim());
  }
  const flags: Flags = {};
  let deleted = false;
  const status = fields.get("status");
  if (status !== undefined && status.includes("R")) flags.seen = true;
  const x = fields.get("x-status");
  if (x !== undefined) {
    if (x.includes("F")) flags.flagged = true;
    if (x.includes("A")) flags.answered = true;
    if (x.includes("D")) deleted = true;
  }
  const moz = fields.get("x-mozilla-status");
  if (moz !== undefined && /^[0-9a-fA-F]{1,4}$/.test(moz)) {
    const bits = parseInt(moz, 16);
    if (bits & 0x1) flags.seen = true;
    else delete flags.seen;
    if (bits & 0x2) flags.answered = true;
    if (bits & 0x4) flags.flagged = true;
    if (bits & 0x8) deleted = true;
  }
  return { flags, deleted };
}

export interface MboxMessage {
  bytes: Uint8Array;
  date: number | null;
  flags: Flags;
  deleted: boolean;
}

const FROM_ = [70, 114, 111, 109, 32]; // "From "

/** Whether `buf` holds "From " at `at` (before `end`). */
function fromAt(buf: Uint8Array, at: number, end: number): boolean {
  if (end - at < 5) return false;
  for (let i = 0; i < 5; i++) if (buf[at + i] !== FROM_[i]) return false;
  return true;
}

/**
 * Splits mbox bytes into messages as they arrive, one window at a time: only
 * the message being read and the unfinished last line are held. Lines are
 * copied into the message as bytes (so every byte survives), each ended by
 * CR LF; only From_ lines and the header are looked at as text.
 */
export class MboxReader {
  private carry: Uint8Array = new Uint8Array(0);
  private out = new Uint8Array(64 * 1024);
  private len = 0;
  /** Where the message ends without its trailing empty lines. */
  private contentEnd = 0;
  /** Where the first empty line of the message starts, or -1. */
  private firstBlank = -1;
  private date: number | null = null;
  private started = false;
  private previousEmpty = false;

  /** Feeds one window of the file; answers the messages it finished. */
  push(bytes: Uint8Array): MboxMessage[] {
    let buf = bytes;
    if (this.carry.length > 0) {
      buf = new Uint8Array(this.carry.length + bytes.length);
      buf.set(this.carry);
      buf.set(bytes, this.carry.length);
    }
    const out: MboxMessage[] = [];
    let start = 0;
    for (;;) {
      const lf = buf.indexOf(10, start);
      if (lf < 0) break;
      this.line(buf, start, lf > start && buf[lf - 1] === 13 ? lf - 1 : lf, out);
      start = lf + 1;
    }
    this.carry = buf.slice(start);
    return out;
  }

  /** Ends the file; answers the last message. */
  end(): MboxMessage[] {
    const out: MboxMessage[] = [];
    if (this.carry.length > 0) this.line(this.carry, 0, this.carry.length, out);
    this.carry = new Uint8Array(0);
    this.finish(out);
    return out;
  }

  /** One line, `buf` from `s` to `e` without its line break. */
  private line(buf: Uint8Array, s: number, e: number, out: MboxMessage[]) {
    if ((this.previousEmpty || !this.started) && fromAt(buf, s, e)) {
      const date = mboxFromLineDate(latin1(buf.subarray(s, e)));
      if (date !== null) {
        this.finish(out);
        this.started = true;
        this.date = date;
        this.previousEmpty = false;
        return;
      }
    }
    this.previousEmpty = e === s;
    if (!this.started) return;
    if (buf[s] === 62) {
      // mboxrd: ">From ", ">>From " and so on lose one ">".
      let q = s;
      while (q < e && buf[q] === 62) q++;
      if (fromAt(buf, q, e)) s++;
    }
    if (e === s && this.firstBlank < 0) this.firstBlank = this.len;
    this.append(buf, s, e);
    if (e > s) this.contentEnd = this.len;
  }

  private append(buf: Uint8Array, s: number, e: number) {
    const need = this.len + (e - s) + 2;
    if (need > this.out.length) {
      const grown = new Uint8Array(Math.max(need, this.out.length * 2));
      grown.set(this.out.subarray(0, this.len));
      this.out = grown;
    }
    this.out.set(buf.subarray(s, e), this.len);
    this.len += e - s;
    this.out[this.len++] = 13;
    this.out[this.len++] = 10;
  }

  private finish(out: MboxMessage[]) {
    if (!this.started) return;
    const end = this.contentEnd;
    const blank = this.firstBlank;
    this.len = 0;
    this.contentEnd = 0;
    this.firstBlank = -1;
    if (end === 0) return;
    // The header is the text before the first empty line (all of it when there is none left).
    const headerEnd = blank >= 0 && blank < end ? Math.max(0, blank - 2) : end - 2;
    const { flags, deleted } = mboxStatusFlags(latin1(this.out.subarray(0, headerEnd)));
    out.push({ bytes: this.out.slice(0, end), date: this.date, flags, deleted });
  }
}

export function* readMbox(bytes: Uint8Array): Generator<MboxMessage> {
  const reader = new MboxReader();
  yield* reader.push(bytes);
  yield* reader.end();
}

export function mboxFromLine(sender: string, date: number): string {
  const d = new Date(date);
  const who = sender.replace(/\s+/g, "") || "MAILER-DAEMON";
  const two = (n: number) => String(n).padStart(2, "0");
  const when = `${DAYS[d.getUTCDay()]} ${MONTHS[d.getUTCMonth()]} ${String(d.getUTCDate()).padStart(2, " ")} ${two(d.getUTCHours())}:${two(d.getUTCMinutes())}:${two(d.getUTCSeconds())} ${d.getUTCFullYear()}`;
  return `From ${who} ${when}`;
}

const STATUS_FIELD = /^(status|x-status|x-mozilla-status2?):/i;

export function writeMboxMessage(bytes: Uint8Array, meta: { sender: string; date: number; flags: Flags }): Uint8Array {
  let text = latin1(bytes).replaceAll("\r\n", "\n");
  if (text.endsWith("\n")) text = text.slice(0, -1);
  const lines = text.split("\n");
  const blank = lines.indexOf("");
  const header = blank < 0 ? lines : lines.slice(0, blank);
  const body = blank < 0 ? [] : lines.slice(blank);
  const kept: string[] = [];
  let dropping = false;
  for (const line of header) {
    // A removed field takes its continuation lines along, so they never join the field before it.
    if (dropping && /^[ \t]/.test(line)) continue;
    dropping = STATUS_FIELD.test(line);
    if (!dropping) kept.push(line);
  }
  const { seen, answered, flagged } = meta.flags;
  kept.push(`Status: ${seen ? "RO" : "O"}`);
  if (answered || flagged) kept.push(`X-Status: ${answered ? "A" : ""}${flagged ? "F" : ""}`);
  const quoted = [...kept, ...body].map((l) => (/^>*From /.test(l) ? `>${l}` : l));
  return fromLatin1([mboxFromLine(meta.sender, meta.date), ...quoted, "", ""].join("\n"));
}

// ---- single files

export function toCrlf(bytes: Uint8Array): Uint8Array {
  let bare = 0;
  for (let i = 0; i < bytes.length; i++) if (bytes[i] === 10 && (i === 0 || bytes[i - 1] !== 13)) bare++;
  if (bare === 0) return bytes;
  const out = new Uint8Array(bytes.length + bare);
  let j = 0;
  for (let i = 0; i < bytes.length; i++) {
    if (bytes[i] === 10 && (i === 0 || bytes[i - 1] !== 13)) out[j++] = 13;
    out[j++] = bytes[i];
  }
  return out;
}

export function readEml(bytes: Uint8Array): AppendItem {
  return { bytes: toCrlf(bytes), flags: {}, date: null };
}

function plistValue(plist: string, key: string, pattern: string): string | null {
  const m = new RegExp(`<key>\\s*${key}\\s*</key>\\s*<(?:integer|real)>\\s*(${pattern})\\s*</(?:integer|real)>`).exec(plist);
  return m ? m[1] : null;
}

export function readEmlx(bytes: Uint8Array): AppendItem {
  const lf = bytes.indexOf(10);
  if (lf < 0) return readEml(bytes);
  const m = /^\s*(\d+)/.exec(latin1(bytes.subarray(0, lf)));
  if (!m) return readEml(bytes);
  const length = Number(m[1]);
  // A length past the file's end takes what is there.
  const message = bytes.subarray(lf + 1, Math.min(bytes.length, lf + 1 + length));
  const plist = new TextDecoder().decode(bytes.subarray(lf + 1 + message.length));
  const flags: Flags = {};
  const bits = plistValue(plist, "flags", "\\d+");
  if (bits !== null) {
    const n = Number(bits);
    if (n & 0x1) flags.seen = true;
    if (n & 0x4) flags.answered = true;
    if (n & 0x10) flags.flagged = true;
    if (n & 0x40) flags.draft = true;
  }
  const received = plistValue(plist, "date-received", "-?\\d+(?:\\.\\d+)?");
  const date = received === null ? null : Math.round(Number(received) * 1000);
  return { bytes: toCrlf(message), flags, date: date !== null && Number.isFinite(date) ? date : null };
}

// ---- reading a plan folder

/** The window of an mbox file read at a time. */
export const MBOX_WINDOW = 8 * 1024 * 1024;

async function* mboxItems(item: PlanItem, read: ReadFn): AsyncGenerator<AppendItem> {
  const reader = new MboxReader();
  const windowAt = (offset: number) => {
    const p = read(item.path, { offset, length: MBOX_WINDOW });
    p.catch(() => undefined);
    return p;
  };
  let offset = 0;
  let next = windowAt(0);
  for (;;) {
    const window = await next;
    if (offset === 0 && latin1(window.subarray(0, 5)) !== "From ") return;
    offset += window.length;
    const last = window.length < MBOX_WINDOW;
    // The next window is on its way while this one is split.
    if (!last) next = windowAt(offset);
    for (const m of reader.push(window)) if (!m.deleted) yield { bytes: m.bytes, flags: m.flags, date: m.date };
    if (last) break;
  }
  for (const m of reader.end()) if (!m.deleted) yield { bytes: m.bytes, flags: m.flags, date: m.date };
}

/** How many files of a plan folder are asked for ahead of the one being read. */
const READ_AHEAD = 8;

/** The messages of one plan folder, in order; a few files are read ahead, an mbox in windows. */
export async function* readPlanItems(folder: { items: readonly PlanItem[] }, read: ReadFn): AsyncGenerator<AppendItem> {
  const { items } = folder;
  const reads = new Map<number, Promise<Uint8Array>>();
  for (let i = 0; i < items.length; i++) {
    const item = items[i];
    if (item.kind === "mbox") {
      yield* mboxItems(item, read);
      continue;
    }
    for (let j = i; j < Math.min(items.length, i + READ_AHEAD); j++) {
      if (items[j].kind === "mbox" || reads.has(j)) continue;
      const p = read(items[j].path);
      p.catch(() => undefined);
      reads.set(j, p);
    }
    const bytes = await reads.get(i)!;
    reads.delete(i);
    if (item.kind === "maildir") {
      const name = item.path.split("/").at(-1) ?? "";
      const { trashed, ...flags } = readMaildirFlags(name);
      if (trashed) continue;
      yield { bytes: toCrlf(bytes), flags, date: maildirNameDate(name) };
    } else if (item.kind === "emlx") {
      yield readEmlx(bytes);
    } else {
      yield readEml(bytes);
    }
  }
}

// ---- names for export

function cutCodePoints(text: string, max: number): string {
  let out = "";
  let n = 0;
  for (const ch of text) {
    if (n === max) break;
    out += ch;
    n++;
  }
  return out;
}

export function exportFileName(text: string): string {
  const cleaned = text
    .replace(/[\\/:*?"<>|\u0000-\u001f]+/g, " ")
    .replace(/\s+/g, " ")
    .trim();
  // Cut at 80 code points, so no surrogate pair is split; a lone surrogate left in the text goes.
  const cut = cutCodePoints(cleaned, 80)
    .replace(/[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g, "")
    .trim();
  return cut === "" || cut === "." || cut === ".." ? "message" : cut;
}

export function exportFolderPath(path: string, delimiter: string | null, decode: boolean): string {
  return splitPath(path, delimiter)
    .map((p) => exportFileName(decode ? mutf7Decode(p) : p))
    .join("/");
}
