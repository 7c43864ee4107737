/**
 * The words of one text node that the spell checker looks at, each with its
 * offsets in the node and its language. Signatures, quoted lines, links,
 * addresses and paths are blanked out first (offsets stay right).
 */

export type SpellLang = "en" | "el";

export interface SpellToken {
  word: string;
  start: number;
  end: number;
  lang: SpellLang;
}

const blank = (s: string) => " ".repeat(s.length);

/** Signature blocks ("--" line up to the next empty line) and quoted lines, as spaces. */
function blankSignatureAndQuotes(text: string): string {
  const lines = text.split("\n");
  const quoted = (line: string | undefined) => line !== undefined && /^\s*>/.test(line);
  let inSignature = false;
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    if (/^-- ?$/.test(line)) inSignature = true;
    else if (inSignature && line.trim() === "") inSignature = false;
    if (inSignature || quoted(line) || (/wrote:\s*$/.test(line) && quoted(lines[i + 1]))) lines[i] = blank(line);
  }
  return lines.join("\n");
}

const NOT_WORDS = [/(?:https?:\/\/|www\.)\S*/giu, /[^\s@]+@[^\s@]+/gu, /[^\s/\\]*[/\\]\S*/gu];
const WORD = /[\p{L}\p{M}]+(?:['’][\p{L}\p{M}]+)*/gu;
const GREEK = /^[\u0370-\u03ff\u1f00-\u1fff]+$/u;
const LATIN = /^[A-Za-z\u00c0-\u024f]+(?:'[A-Za-z\u00c0-\u024f]+)*$/u;

/** The language of a word by its letters, or null when it is neither Greek nor Latin. */
export function wordLanguage(word: string): SpellLang | null {
  if (GREEK.test(word)) return "el";
  if (LATIN.test(word)) return "en";
  return null;
}

/** The checkable words of a text node. */
export function spellTokens(text: string): SpellToken[] {
  let shown = blankSignatureAndQuotes(text);
  for (const re of NOT_WORDS) shown = shown.replace(re, blank);
  const out: SpellToken[] = [];
  for (const m of shown.matchAll(WORD)) {
    const start = m.index;
    const end = start + m[0].length;
    if (/[\p{N}_]/u.test(shown[start - 1] ?? "") || /[\p{N}_]/u.test(shown[end] ?? "")) continue;
    const word = m[0].normalize("NFC").replace(/’/g, "'");
    if ([...word].length < 2) continue;
    if (word === word.toUpperCase()) continue;
    if (/\p{Lu}/u.test(word.slice(1))) continue;
    const lang = wordLanguage(word);
    if (lang == null) continue;
    if (lang === "el" && /['’]/.test(shown[end] ?? "")) continue;
    out.push({ word, start, end, lang });
  }
  return out;
}
