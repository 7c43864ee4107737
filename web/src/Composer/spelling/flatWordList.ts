/**
 * A plain sorted word list with no affix flags (the Greek dictionary), held
 * as one text and an offset array, with suggestions from the affix file's
 * TRY, REP and MAP lines.
 */

export class FlatWordList {
  private readonly text: string;
  private readonly starts: Uint32Array;
  readonly size: number;

  constructor(dic: string) {
    let lines = dic.replace(/\r/g, "").split("\n");
    if (lines.length > 0 && /^\d+$/.test(lines[0])) lines = lines.slice(1);
    lines = lines.filter((l) => l !== "");
    let sorted = true;
    for (let i = 1; i < lines.length && sorted; i++) if (!(lines[i - 1] < lines[i])) sorted = false;
    if (!sorted) lines = [...new Set(lines)].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
    this.size = lines.length;
    this.starts = new Uint32Array(lines.length + 1);
    let at = 0;
    lines.forEach((l, i) => {
      this.starts[i] = at;
      at += l.length + 1;
    });
    this.starts[lines.length] = at;
    this.text = lines.join("\n") + (lines.length ? "\n" : "");
  }

  private line(i: number): string {
    return this.text.slice(this.starts[i], this.starts[i + 1] - 1);
  }

  /** Whether the list holds the word exactly (code unit order). */
  has(word: string): boolean {
    let lo = 0;
    let hi = this.size - 1;
    while (lo <= hi) {
      const mid = (lo + hi) >>> 1;
      const line = this.line(mid);
      if (line === word) return true;
      if (line < word) lo = mid + 1;
      else hi = mid - 1;
    }
    return false;
  }

  /** Listed, or capitalised with its lower-case first letter or lower-case form listed. */
  correct(word: string): boolean {
    if (this.has(word)) return true;
    if (!startsWithCapital(word)) return false;
    return this.has(lowerFirst(word)) || this.has(word.toLowerCase());
  }
}

function startsWithCapital(word: string): boolean {
  const first = word[0] ?? "";
  return first !== first.toLowerCase();
}

function lowerFirst(word: string): string {
  return word.slice(0, 1).toLowerCase() + word.slice(1);
}

function upperFirst(word: string): string {
  return word.slice(0, 1).toUpperCase() + word.slice(1);
}

/** What suggestions use of an affix file. */
export interface FlatAffix {
  tryChars: string;
  rep: [string, string][];
  map: string[][];
}

/** TRY, REP pairs (underscores as spaces) and MAP groups (parentheses removed) of an affix file. */
export function readAffix(aff: string): FlatAffix {
  const out: FlatAffix = { tryChars: "", rep: [], map: [] };
  for (const raw of aff.replace(/\r/g, "").split("\n")) {
    const line = raw.trim();
    if (line.startsWith("TRY ")) out.tryChars = line.slice(4).trim();
    const fields = line.split(/\s+/);
    if (fields[0] === "REP" && fields.length === 3) out.rep.push([fields[1].replace(/_/g, " "), fields[2].replace(/_/g, " ")]);
    if (fields[0] === "MAP" && fields.length >= 2 && !/^\d/.test(fields[1])) out.map.push([...fields[1].replace(/[()]/g, "")]);
  }
  return out;
}

const MAX = 8;

function singleEdits(word: string, letters: readonly string[], take: (c: string) => boolean): void {
  const chars = [...word];
  const join = (a: string[]) => a.join("");
  for (let i = 0; i < chars.length; i++) if (take(join([...chars.slice(0, i), ...chars.slice(i + 1)]))) return;
  for (let i = 0; i + 1 < chars.length; i++) {
    const c = [...chars];
    [c[i], c[i + 1]] = [c[i + 1], c[i]];
    if (take(join(c))) return;
  }
  for (let i = 0; i < chars.length; i++) {
    for (const l of letters) {
      if (l === chars[i]) continue;
      if (take(join([...chars.slice(0, i), l, ...chars.slice(i + 1)]))) return;
    }
  }
  for (let i = 0; i <= chars.length; i++) {
    for (const l of letters) if (take(join([...chars.slice(0, i), l, ...chars.slice(i)]))) return;
  }
}

/** Up to 8 listed words near the given one: replacements first, then single edits. */
export function flatSuggest(list: FlatWordList, affix: FlatAffix, word: string): string[] {
  const capital = startsWithCapital(word);
  const w = capital ? lowerFirst(word) : word;
  const found: string[] = [];
  const keep = (c: string): boolean => {
    if (c !== w && !found.includes(c) && list.has(c)) found.push(c);
    return found.length >= MAX;
  };
  const replaced: string[] = [];
  for (const [from, to] of affix.rep) {
    if (from === "") continue;
    for (let i = w.indexOf(from); i >= 0; i = w.indexOf(from, i + 1)) replaced.push(w.slice(0, i) + to + w.slice(i + from.length));
  }
  const chars = [...w];
  chars.forEach((ch, i) => {
    for (const group of affix.map) {
      if (!group.includes(ch)) continue;
      for (const other of group) if (other !== ch) replaced.push([...chars.slice(0, i), other, ...chars.slice(i + 1)].join(""));
    }
  });
  for (const c of replaced) if (keep(c)) break;
  const letters = [...new Set([...affix.tryChars.toLowerCase()])].filter((c) => c !== "'");
  if (found.length < MAX) singleEdits(w, letters, keep);
  if (found.length === 0) {
    for (const c of replaced) {
      singleEdits(c, letters, keep);
      if (found.length >= MAX) break;
    }
  }
  const first = found.slice(0, MAX);
  return capital ? first.map(upperFirst) : first;
}
