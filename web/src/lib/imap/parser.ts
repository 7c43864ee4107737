/**
 * Pure parsing of IMAP response lines (as the framer gives them, with
 * literal markers). Nothing here touches the network; every function takes
 * text and answers plain values, so hostile input can only yield nulls or
 * empty results, never state changes.
 */
import type { ImapLine } from "./reader";

/** One token of a response line. */
export type Token =
  | { kind: "atom"; value: string }
  | { kind: "string"; value: string }
  | { kind: "literal"; index: number }
  | { kind: "list"; items: Token[] };

const MARKER = /^\{\{LIT:(\d+)\}\}/;

/** Tokens of `text` from `from` on: atoms, quoted strings, literal markers and parenthesised lists. */
export function tokenize(text: string, from = 0): Token[] {
  const state = { pos: from };
  return readTokens(text, state, false);
}

function readTokens(text: string, state: { pos: number }, nested: boolean): Token[] {
  const out: Token[] = [];
  while (state.pos < text.length) {
    const c = text[state.pos];
    if (c === " ") {
      state.pos++;
    } else if (c === "(") {
      state.pos++;
      out.push({ kind: "list", items: readTokens(text, state, true) });
    } else if (c === ")") {
      state.pos++;
      if (nested) return out;
    } else if (c === '"') {
      out.push({ kind: "string", value: readQuoted(text, state) });
    } else {
      const marker = MARKER.exec(text.slice(state.pos, state.pos + 24));
      if (marker) {
        state.pos += marker[0].length;
        out.push({ kind: "literal", index: Number(marker[1]) });
      } else {
        out.push({ kind: "atom", value: readAtom(text, state) });
      }
    }
  }
  return out;
}

function readQuoted(text: string, state: { pos: number }): string {
  let value = "";
  let i = state.pos + 1;
  for (; i < text.length && text[i] !== '"'; i++) {
    if (text[i] === "\\" && i + 1 < text.length) i++;
    value += text[i];
  }
  state.pos = i + 1;
  return value;
}

function readAtom(text: string, state: { pos: number }): string {
  const begin = state.pos;
  let i = begin;
  while (i < text.length) {
    const c = text[i];
    if (c === " " || c === "(" || c === ")" || c === '"') break;
    if (c === "[") {
      // A section such as BODY[HEADER.FIELDS (FROM TO)] belongs to its atom.
      const close = text.indexOf("]", i);
      i = close < 0 ? text.length : close + 1;
    } else {
      i++;
    }
  }
  state.pos = i;
  return text.slice(begin, i);
}

/** The text of a token: atoms and strings as they are, a literal's text, a list as empty. */
export function tokenText(token: Token | undefined, literals: string[]): string | null {
  if (!token) return null;
  if (token.kind === "atom" || token.kind === "string") return token.value;
  if (token.kind === "literal") return literals[token.index] ?? "";
  return null;
}

/** The line's text with every literal marker replaced by its literal. */
export function putBackLiterals(line: ImapLine): string {
  return line.text.replace(/\{\{LIT:(\d+)\}\}/g, (whole, i: string) => line.literals[Number(i)] ?? whole);
}

/** The response codes in square brackets of a status text: name in upper case, then its argument text. */
export function responseCodes(text: string): Array<{ name: string; args: string }> {
  const out: Array<{ name: string; args: string }> = [];
  for (const m of text.matchAll(/\[([A-Za-z0-9.\-]+)(?: ([^\]]*))?\]/g)) {
    out.push({ name: m[1].toUpperCase(), args: m[2] ?? "" });
  }
  return out;
}

/** Capability words (upper case) that a line announces, in a CAPABILITY code or an untagged CAPABILITY line. */
export function capabilitiesIn(text: string): string[] {
  const words: string[] = [];
  const untagged = /^\* CAPABILITY(?: (.*))?$/i.exec(text);
  if (untagged) words.push(...(untagged[1] ?? "").split(" "));
  for (const code of responseCodes(text)) if (code.name === "CAPABILITY") words.push(...code.args.split(" "));
  return words.filter((w) => w !== "").map((w) => w.toUpperCase());
}

/** Status of a tagged line: `ok` when the text after the tag begins with OK, and the text after the status word. */
export function taggedStatus(text: string, tag: string): { ok: boolean; detail: string } {
  const rest = text.slice(tag.length + 1);
  const m = /^(OK|NO|BAD)\b\s*(.*)$/is.exec(rest);
  return m ? { ok: m[1].toUpperCase() === "OK", detail: m[2].trim() } : { ok: false, detail: rest.trim() };
}

/** Positive safe integer, or null for anything else (0 included). */
export function positive(text: string | null | undefined): number | null {
  if (text == null || !/^\d+$/.test(text)) return null;
  const n = Number(text);
  return Number.isFinite(n) && n > 0 ? n : null;
}
