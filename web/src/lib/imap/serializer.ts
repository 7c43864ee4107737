/**
 * Writing IMAP commands: strings as quoted strings or literals, UID sets, and
 * the split of a command into the pieces that must wait for the server's
 * continuation request before a synchronising literal.
 */
import { ImapError } from "./errors";
import { utf8 } from "./stream";

/** A literal argument: its bytes are sent after a byte-count announcement. */
export interface LiteralPart {
  literal: Uint8Array;
}

/** A command as text pieces and literals, written one after another. */
export type CommandPart = string | LiteralPart;

/** How literals are announced: synchronising, LITERAL+ (RFC 7888), or LITERAL- (non-synchronising up to 4096 bytes). */
export type LiteralMode = "sync" | "plus" | "minus";

/** The most bytes one command line may take, CR LF included. */
export const MAX_LINE = 8192;

/** A quoted string: double quotes around, a backslash before every backslash and double quote. */
export function imapQuote(text: string): string {
  return `"${text.replace(/[\\"]/g, (c) => `\\${c}`)}"`;
}

/**
 * A string argument: quoted when it is plain 7-bit text, else a literal.
 * A quoted string cannot carry CR, LF or 8-bit bytes (RFC 3501 section 4.3);
 * no IMAP string can carry NUL, so such text is refused.
 */
export function imapString(text: string): CommandPart {
  if (text.includes("\u0000")) throw new ImapError("that text holds a NUL character, which IMAP cannot send", true, { code: "input" });
  if (/[\r\n\u0080-\uffff]/.test(text)) return { literal: utf8(text) };
  return imapQuote(text);
}

/** A literal argument of bytes. */
export function imapLiteral(bytes: Uint8Array): LiteralPart {
  return { literal: bytes };
}

function runs(uids: readonly number[]): string[] {
  const sorted = [...new Set(uids)].filter((u) => Number.isSafeInteger(u) && u > 0).sort((a, b) => a - b);
  const out: string[] = [];
  for (let i = 0; i < sorted.length; ) {
    let j = i;
    while (j + 1 < sorted.length && sorted[j + 1] === sorted[j] + 1) j++;
    out.push(i === j ? `${sorted[i]}` : `${sorted[i]}:${sorted[j]}`);
    i = j + 1;
  }
  return out;
}

/** The distinct UIDs ascending, consecutive runs as first:last, joined by commas. */
export function uidSet(uids: readonly number[]): string {
  return runs(uids).join(",");
}

/** `uidSet` cut into sets of at most `budget` characters each, so long sets fit the line limit. */
export function uidSetChunks(uids: readonly number[], budget: number): string[] {
  const out: string[] = [];
  let current = "";
  for (const run of runs(uids)) {
    if (current !== "" && current.length + 1 + run.length > budget) {
      out.push(current);
      current = "";
    }
    current = current === "" ? run : `${current},${run}`;
  }
  if (current !== "") out.push(current);
  return out;
}

/** Room left for a UID set in a command whose other text takes `others` characters (tag, spaces and CR LF counted generously). */
export function uidBudget(others: string): number {
  return MAX_LINE - others.length - 24;
}

/**
 * The command's bytes, cut after every synchronising literal announcement:
 * the first piece is written at once, each later one after a continuation
 * request. Text pieces must not hold CR, LF or NUL.
 */
export function encodeCommand(tag: string, parts: readonly CommandPart[], mode: LiteralMode): Uint8Array[] {
  const pieces: Uint8Array[] = [];
  let chunks: Uint8Array[] = [utf8(`${tag} `)];
  const flush = () => {
    pieces.push(concat(chunks));
    chunks = [];
  };
  for (const part of parts) {
    if (typeof part === "string") {
      if (/[\r\n\u0000]/.test(part)) throw new ImapError("that command holds a line break or NUL, so it was not sent", true);
      chunks.push(utf8(part));
      continue;
    }
    const size = part.literal.length;
    const plus = mode === "plus" || (mode === "minus" && size <= 4096);
    chunks.push(utf8(`{${size}${plus ? "+" : ""}}\r\n`));
    if (!plus) flush();
    chunks.push(part.literal);
  }
  chunks.push(utf8("\r\n"));
  flush();
  return pieces;
}

/** The literal mode a capability set allows. */
export function literalMode(capabilities: ReadonlySet<string>): LiteralMode {
  if (capabilities.has("LITERAL+")) return "plus";
  if (capabilities.has("LITERAL-")) return "minus";
  return "sync";
}

function concat(chunks: Uint8Array[]): Uint8Array {
  if (chunks.length === 1) return chunks[0];
  const out = new Uint8Array(chunks.reduce((n, c) => n + c.length, 0));
  let at = 0;
  for (const c of chunks) {
    out.set(c, at);
    at += c.length;
  }
  return out;
}
