/**
 * A lighter copy of a message for reading its record. Reading a message for
 * the store needs every attachment's decoded size but none of its bytes,
 * and base64 attachments are nearly all of a large message; decoding them
 * line by line is most of what parsing costs. `leanCopy` replaces the body of
 * each base64 attachment part by one short marker line and counts the
 * decoded size of the body it left out, so the MIME parser sees the same tree
 * of parts with light leaves.
 *
 * The copy is only sound when it splits the message into parts exactly as
 * postal-mime (4.0) does, so the scan below follows its reading step by
 * step: lines end at LF and lose their trailing CRs; a line starting with
 * "--" is checked against every open boundary from the innermost out, with
 * an optional "--" and trailing spaces or tabs; a match ends the parts below
 * that multipart and opens a new one (or, for a closing delimiter, returns to
 * the multipart's parent); an empty line ends a part's header section, whose
 * fields are unfolded the same way; the first of each content field counts.
 * A Content-Type that is not in the plain `type/subtype; key=value` form
 * gives no copy at all, and the caller parses the message as it is.
 *
 * A body is left out only when nothing but its length is used: a leaf part
 * with an explicit non-text, non-message, non-multipart type (and not
 * application/ics), a Content-Transfer-Encoding of exactly "base64", and
 * Content-Type and Content-Disposition values without encoded words, "*"
 * (RFC 2231 sections) or "ics" anywhere, so its file name cannot be an
 * .ics file read for an invitation.
 */

const LF = 10;
const CR = 13;
const DASH = 45;
const SP = 32;
const TAB = 9;

/** postal-mime's limits; past them it refuses the message, and so the copy is not worth making. */
const MAX_NESTING_DEPTH = 256;
const MAX_HEADERS_SIZE = 2 * 1024 * 1024;

/** Byte classes of base64 text: 1 a data character, 2 "=", 3 "-" (which base64 never holds), 0 ignored. */
const BASE64_CLASS = new Uint8Array(256);
for (const c of "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/") BASE64_CLASS[c.charCodeAt(0)] = 1;
BASE64_CLASS["=".charCodeAt(0)] = 2;
BASE64_CLASS["-".charCodeAt(0)] = 3;

/** A pair of bytes holding "=" or "-": the word is read byte by byte. */
const PAIR_SPECIAL = 8;
let pairTable: Uint8Array | null = null;

/** Data characters in each pair of bytes (in either order), or PAIR_SPECIAL. */
function pairs(): Uint8Array {
  if (pairTable) return pairTable;
  pairTable = new Uint8Array(65536);
  for (let x = 0; x < 65536; x++) {
    const a = BASE64_CLASS[x & 255];
    const b = BASE64_CLASS[x >> 8];
    pairTable[x] = a >= 2 || b >= 2 ? PAIR_SPECIAL : a + b;
  }
  return pairTable;
}

/** Bytes decoded from a run of `n` data characters; a lone last character of a group gives nothing. */
function runBytes(n: number): number {
  const rest = n & 3;
  return (n >> 2) * 3 + (rest === 0 ? 0 : rest - 1);
}

/**
 * Counts the decoded length of base64 text as postal-mime's decoder gives
 * it: characters outside the alphabet are dropped (line ends included),
 * every run of "=" closes a unit that is decoded on its own, and a unit's
 * length modulo 4 decides its last bytes (1 gives none, 2 one, 3 two).
 * Bodies are long, so aligned words of four bytes are counted through a
 * table of byte pairs, and only words holding "=" or "-" byte by byte.
 */
export class Base64Counter {
  private total = 0;
  private run = 0;

  /** The decoded length of everything counted so far. */
  get size(): number {
    return this.total + runBytes(this.run);
  }

  /** One byte; true for a "-", which is not counted (base64 drops it). */
  private step(c: number): boolean {
    const k = BASE64_CLASS[c];
    if (k === 1) {
      this.run++;
    } else if (k === 2) {
      if (this.run) this.total += runBytes(this.run);
      this.run = 0;
    }
    return k === 3;
  }

  /** Counts `bytes[from, end)` up to the first "-"; gives that dash's index, or `end`. */
  countToDash(bytes: Uint8Array, from: number, end: number): number {
    let i = from;
    while (i < end && (bytes.byteOffset + i) & 3) {
      if (this.step(bytes[i])) return i;
      i++;
    }
    const words = (end - i) >> 2;
    if (words > 0) {
      const table = pairs();
      const view = new Uint32Array(bytes.buffer, bytes.byteOffset + i, words);
      let run = this.run;
      for (let w = 0; w < words; w++) {
        const word = view[w];
        const count = table[word & 0xffff] + table[word >>> 16];
        if (count < PAIR_SPECIAL) {
          run += count;
          continue;
        }
        this.run = run;
        const at = i + w * 4;
        for (let k = at; k < at + 4; k++) if (this.step(bytes[k])) return k;
        run = this.run;
      }
      this.run = run;
      i += words * 4;
    }
    for (; i < end; i++) if (this.step(bytes[i])) return i;
    return end;
  }
}

/** The decoded length of the base64 text in `bytes[start, end)`; see Base64Counter. */
export function base64DecodedSize(bytes: Uint8Array, start = 0, end = bytes.length): number {
  const counter = new Base64Counter();
  for (let at = start; at < end; at = counter.countToDash(bytes, at, end) + 1);
  return counter.size;
}

const headerDecoder = new TextDecoder("utf-8", { ignoreBOM: true });
const encoder = new TextEncoder();

interface Part {
  parent: Part | null;
  depth: number;
  children: Part[];
  /** Children before this index are finished. */
  finished: number;
  state: "header" | "body" | "finished";
  headerLines: string[];
  /** Offset of the part's first header line. */
  headerStart: number;
  /** Index of the left-out body in the copy's sizes, -1 when the body is kept. */
  leftOut: number;
}

interface Boundary {
  value: Uint8Array;
  part: Part;
}

/** A structured value split the plain way; null when it has any other shape. */
interface PlainValue {
  value: string;
  params: Map<string, string>;
}

const PLAIN_TYPE = /^[A-Za-z0-9!#$&'+\-.^_`{|}~]+\/[A-Za-z0-9!#$&'+\-.^_`{|}~]+/y;
const PLAIN_PARAM = /[ \t]*;[ \t]*([A-Za-z0-9!#$&'+\-.^_`{|}~]+)[ \t]*=[ \t]*(?:"([^"\\]*)"|([^\s;"()\\]+))/y;
const PLAIN_END = /[ \t]*;?[ \t]*$/y;

/**
 * Reads a Content-Type value of the form `type/subtype; key=value; key="value"`
 * (no comments, escapes, RFC 2231 sections or other white space), with the
 * type and keys in lower case and the first of repeated keys kept; null for
 * anything else.
 */
export function readPlainContentType(text: string): PlainValue | null {
  PLAIN_TYPE.lastIndex = 0;
  const type = PLAIN_TYPE.exec(text);
  if (!type) return null;
  const params = new Map<string, string>();
  let at = PLAIN_TYPE.lastIndex;
  for (;;) {
    PLAIN_PARAM.lastIndex = at;
    const m = PLAIN_PARAM.exec(text);
    if (!m) break;
    const key = m[1].toLowerCase();
    if (!params.has(key)) params.set(key, m[2] ?? m[3]);
    at = PLAIN_PARAM.lastIndex;
  }
  PLAIN_END.lastIndex = at;
  if (!PLAIN_END.test(text)) return null;
  return { value: type[0].toLowerCase(), params };
}

function isWsp(c: number): boolean {
  return c === SP || c === TAB;
}

function trimWsp(text: string): string {
  let start = 0;
  let end = text.length;
  while (start < end && isWsp(text.charCodeAt(start))) start++;
  while (end > start && isWsp(text.charCodeAt(end - 1))) end--;
  return text.slice(start, end);
}

const CONTENT_FIELDS = new Set(["content-type", "content-transfer-encoding", "content-disposition"]);

/**
 * The first value of each content field of a header section, unfolded and
 * trimmed; a line without a colon is a field of that name with an empty value.
 */
function contentFields(lines: string[]): Map<string, string> {
  const fields = new Map<string, string>();
  const folded: string[][] = [];
  for (const line of lines) {
    const c = line.charCodeAt(0);
    if (folded.length && isWsp(c)) folded[folded.length - 1].push(line);
    else folded.push([line]);
  }
  for (const pieces of folded) {
    const line = pieces.join("");
    const colon = line.indexOf(":");
    const key = trimWsp(colon < 0 ? line : line.slice(0, colon)).toLowerCase();
    if (CONTENT_FIELDS.has(key) && !fields.has(key)) {
      fields.set(key, colon < 0 ? "" : trimWsp(line.slice(colon + 1).replace(/[\r\n]+/g, " ")));
    }
  }
  return fields;
}

/**
 * What a part's header section means for the scan: its boundary, whether its
 * body can be left out, and whether it is a leaf read as it stands (no
 * transfer encoding, or 7bit, 8bit or binary).
 */
interface PartShape {
  boundary: string | null;
  leaveOut: boolean;
  plainLeaf: boolean;
}

const PLAIN_ENCODINGS = new Set(["7bit", "8bit", "binary"]);

/** Reads a finished header section; null when its Content-Type is not in the plain form. */
function shapeOf(lines: string[]): PartShape | null {
  const fields = contentFields(lines);
  const encoding = fields.get("content-transfer-encoding");
  const plainLeaf = encoding === undefined || PLAIN_ENCODINGS.has(encoding.toLowerCase());
  const typeText = fields.get("content-type");
  if (typeText === undefined) return { boundary: null, leaveOut: false, plainLeaf };
  const type = readPlainContentType(typeText);
  if (!type) return null;
  if (type.value.startsWith("multipart/")) {
    return { boundary: type.params.get("boundary") || null, leaveOut: false, plainLeaf: false };
  }
  const disposition = fields.get("content-disposition") ?? "";
  const names = (typeText + "\n" + disposition).toLowerCase();
  const leaveOut =
    !type.value.startsWith("text/") &&
    !type.value.startsWith("message/") &&
    type.value !== "application/ics" &&
    (encoding ?? "").toLowerCase() === "base64" &&
    !names.includes("=?") &&
    !names.includes("*") &&
    !names.includes("ics");
  return { boundary: null, leaveOut, plainLeaf };
}

/** The lighter copy and the decoded sizes of the bodies it left out, in the order of the parts. */
export interface LeanCopy {
  bytes: Uint8Array<ArrayBuffer>;
  /** The marker body of left-out part i decodes to `nonce` followed by i as four bytes, big-endian. */
  nonce: Uint8Array | null;
  sizes: number[];
  /**
   * The top-level part was re-encoded, so the parser's header list starts
   * with the added Content-Transfer-Encoding field, which is not the message's.
   */
  rootRecoded: boolean;
}

const NONCE_LENGTH = 12;
/** Random per run of the program, so no message can hold a body that looks like a marker. */
let runNonce: Uint8Array | null = null;

function markerLine(nonce: Uint8Array, index: number): Uint8Array {
  const bytes = new Uint8Array(NONCE_LENGTH + 4);
  bytes.set(nonce);
  new DataView(bytes.buffer).setUint32(NONCE_LENGTH, index);
  let binary = "";
  for (const b of bytes) binary += String.fromCharCode(b);
  return encoder.encode(btoa(binary) + "\r\n");
}

/** The index a marker body stands for, or -1 when `content` is not one of this copy's markers. */
export function markerIndex(copy: LeanCopy, content: Uint8Array): number {
  const nonce = copy.nonce;
  if (!nonce || content.length !== NONCE_LENGTH + 4) return -1;
  for (let i = 0; i < NONCE_LENGTH; i++) if (content[i] !== nonce[i]) return -1;
  return new DataView(content.buffer, content.byteOffset, content.byteLength).getUint32(NONCE_LENGTH);
}

/** Put in front of a re-encoded part's header section; the first of the field counts. */
export const RECODED_FIELD = "Content-Transfer-Encoding: quoted-printable";
const RECODED_LINE = encoder.encode(RECODED_FIELD + "\r\n");
const ESCAPED_EQUALS = encoder.encode("=3D");
const EQUALS = 61;

function indexOrEnd(bytes: Uint8Array, value: number, from: number): number {
  const at = bytes.indexOf(value, from);
  return at < 0 ? bytes.length : at;
}

/**
 * The message with the bodies of its base64 attachment parts left out, or
 * null when there is nothing to change or the message is not in a shape the
 * scan follows.
 *
 * Leaf parts without a transfer encoding are re-encoded as quoted-printable
 * (each "=" written as "=3D"), which decodes to the very same bytes: the
 * parser keeps such a body as one piece per line and joins them through a
 * Blob, which in Node costs far more than decoding quoted-printable text.
 * The field that says so is put first in the part's header section, so it
 * is not joined to a folded line and wins over the part's own field.
 */
export function leanCopy(raw: Uint8Array): LeanCopy | null {
  const n = raw.length;
  const boundaries: Boundary[] = [];
  const newPart = (parent: Part | null, headerStart: number): Part => {
    const part: Part = {
      parent,
      depth: parent ? parent.depth + 1 : 0,
      children: [],
      finished: 0,
      state: "header",
      headerLines: [],
      headerStart,
      leftOut: -1,
    };
    if (parent) parent.children.push(part);
    return part;
  };
  const finishChildren = (part: Part) => {
    while (part.finished < part.children.length) finish(part.children[part.finished++]);
  };
  const finish = (part: Part) => {
    if (part.state === "finished") return;
    // A part still in its header section pushes and drops its own boundary here; nothing changes.
    for (let i = boundaries.length - 1; i >= 0; i--) {
      if (boundaries[i].part === part) {
        boundaries.splice(i, 1);
        break;
      }
    }
    finishChildren(part);
    part.state = "finished";
  };

  const root = newPart(null, 0);
  let current = root;
  let headerSize = 0;
  const sizes: number[] = [];
  // Pieces of the copy: ranges of `raw` and inserted bytes, in order.
  const pieces: (Uint8Array | [number, number])[] = [];
  let copyFrom = 0;
  let changed = false;
  let rootRecoded = false;
  let nonce: Uint8Array | null = null;
  // What happens to the body lines of the current part: kept, left out or re-encoded.
  let mode: "keep" | "leaveOut" | "recode" = "keep";
  // The next "=" at or after the scan position (n when there is none), for re-encoded bodies.
  let nextEquals = -1;

  const matchBoundary = (s: number, e: number, next: number): boolean => {
    const length = e - s;
    for (let i = boundaries.length - 1; i >= 0; i--) {
      const b = boundaries[i];
      const value = b.value;
      if (length < value.length + 2) continue;
      let same = true;
      for (let j = 0; j < value.length; j++) {
        if (raw[s + 2 + j] !== value[j]) {
          same = false;
          break;
        }
      }
      if (!same) continue;
      let end = value.length + 2;
      let closing = false;
      if (length >= value.length + 4 && raw[s + end] === DASH && raw[s + end + 1] === DASH) {
        closing = true;
        end += 2;
      }
      let trailing = true;
      for (let j = s + end; j < e; j++) {
        if (!isWsp(raw[j])) {
          trailing = false;
          break;
        }
      }
      if (!trailing) continue;
      if (closing) {
        finish(b.part);
        current = b.part.parent ?? root;
      } else {
        finishChildren(b.part);
        current = newPart(b.part, next);
      }
      return true;
    }
    return false;
  };

  let counter = new Base64Counter();
  let pos = 0;
  while (pos < n) {
    if (mode === "leaveOut") {
      // Base64 text holds no "-", so inside a left-out body only a line
      // starting with a dash can be a boundary; the rest is counted on the way.
      const dash = counter.countToDash(raw, pos, n);
      if (dash >= n) break;
      pos = dash + 1;
      if (raw[dash - 1] !== LF) continue;
      const lf = raw.indexOf(LF, dash);
      const next = lf < 0 ? n : lf + 1;
      let end = lf < 0 ? n : lf;
      while (end > dash && raw[end - 1] === CR) end--;
      const part = current;
      if (end - dash > 2 && raw[dash + 1] === DASH && matchBoundary(dash, end, next)) {
        if (current.depth > MAX_NESTING_DEPTH) return null;
        sizes[part.leftOut] = counter.size;
        copyFrom = dash;
        mode = "keep";
        pos = next;
      }
      continue;
    }
    const lf = raw.indexOf(LF, pos);
    const start = pos;
    const next = lf < 0 ? n : lf + 1;
    let end = lf < 0 ? n : lf;
    while (end > start && raw[end - 1] === CR) end--;
    pos = next;

    if (boundaries.length && end - start > 2 && raw[start] === DASH && raw[start + 1] === DASH) {
      if (matchBoundary(start, end, next)) {
        if (current.depth > MAX_NESTING_DEPTH) return null;
        // Whatever part was current has ended.
        mode = "keep";
        continue;
      }
    }
    if (mode === "recode") {
      if (nextEquals < start) nextEquals = indexOrEnd(raw, EQUALS, start);
      while (nextEquals < end) {
        pieces.push([copyFrom, nextEquals], ESCAPED_EQUALS);
        copyFrom = nextEquals + 1;
        nextEquals = indexOrEnd(raw, EQUALS, copyFrom);
      }
      continue;
    }
    if (current.state !== "header") continue;
    if (end > start) {
      headerSize += end - start;
      if (headerSize > MAX_HEADERS_SIZE) return null;
      current.headerLines.push(headerDecoder.decode(raw.subarray(start, end)));
      continue;
    }
    // The empty line that ends a header section.
    current.state = "body";
    const shape = shapeOf(current.headerLines);
    const foldsFirst = current.headerLines.length > 0 && isWsp(current.headerLines[0].charCodeAt(0));
    current.headerLines = [];
    if (!shape) return null;
    if (shape.boundary) boundaries.push({ value: encoder.encode(shape.boundary), part: current });
    if (lf < 0) continue;
    if (shape.leaveOut) {
      nonce = runNonce ??= crypto.getRandomValues(new Uint8Array(NONCE_LENGTH));
      current.leftOut = sizes.length;
      sizes.push(0);
      pieces.push([copyFrom, next], markerLine(nonce, current.leftOut));
      mode = "leaveOut";
      counter = new Base64Counter();
      changed = true;
    } else if (shape.plainLeaf && !foldsFirst) {
      pieces.push([copyFrom, current.headerStart], RECODED_LINE);
      copyFrom = current.headerStart;
      mode = "recode";
      if (current === root) rootRecoded = true;
      changed = true;
    }
  }
  if (mode === "leaveOut") {
    sizes[current.leftOut] = counter.size;
  } else {
    pieces.push([copyFrom, n]);
  }
  if (!changed) return null;

  let length = 0;
  for (const p of pieces) length += Array.isArray(p) ? p[1] - p[0] : p.length;
  const bytes = new Uint8Array(length);
  let at = 0;
  for (const p of pieces) {
    if (Array.isArray(p)) {
      bytes.set(raw.subarray(p[0], p[1]), at);
      at += p[1] - p[0];
    } else {
      bytes.set(p, at);
      at += p.length;
    }
  }
  return { bytes, nonce, sizes, rootRecoded };
}
