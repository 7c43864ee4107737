/**
 * IMAP flags and keywords as the store keeps them: the star colour carried in
 * three keyword bits beside \Flagged, and tag keywords in the space-padded
 * `tags` column of `messages`.
 */

const COLOUR_BITS: readonly [string, number][] = [
  ["$mailflagbit0", 1],
  ["$mailflagbit1", 2],
  ["$mailflagbit2", 4],
];

/** Keywords that are system marks, never tags (compared in lower case). */
export const SYSTEM_KEYWORDS: ReadonlySet<string> = new Set([
  "$junk", "$notjunk", "junk", "notjunk", "nonjunk", "$nonjunk", "$autojunk", "$autonotjunk",
  "$mdnsent", "mdnsent", "$forwarded", "forwarded", "$submitpending", "$submitted", "$sent",
  "$phishing", "$notphishing", "$hasattachment", "$hasnoattachment", "$isdigest", "$recent",
  "$mailflagbit0", "$mailflagbit1", "$mailflagbit2", "$important", "$notimportant",
]);

/** The star colour (0 to 6) of a flag list: null without \Flagged; the three bits summed, 7 read as 0. */
export function flagColourFromFlags(flags: readonly string[]): number | null {
  const lower = new Set(flags.map((f) => f.toLowerCase()));
  if (!lower.has("\\flagged")) return null;
  let colour = 0;
  for (const [keyword, bit] of COLOUR_BITS) if (lower.has(keyword)) colour += bit;
  return colour === 7 ? 0 : colour;
}

/** The bit keywords to turn on and off on the server for a star colour. */
export function flagColourKeywords(colour: number): { on: string[]; off: string[] } {
  const on: string[] = [];
  const off: string[] = [];
  const names = ["$MailFlagBit0", "$MailFlagBit1", "$MailFlagBit2"];
  names.forEach((name, i) => ((colour & (1 << i)) !== 0 ? on : off).push(name));
  return { on, off };
}

/** The tag keywords of a flag list: lower-cased, distinct, sorted, without system flags and keywords. */
export function tagKeywords(flags: readonly string[]): string[] {
  const keys = new Set<string>();
  for (const flag of flags) {
    const key = flag.toLowerCase();
    if (key === "" || key.startsWith("\\") || SYSTEM_KEYWORDS.has(key)) continue;
    keys.add(key);
  }
  return [...keys].sort();
}

/** The `tags` column form of a keyword list: " a b c " (lower-cased, distinct, sorted), or null for none. */
export function tagsColumn(keys: readonly string[]): string | null {
  const set = new Set(keys.map((k) => k.trim().toLowerCase()).filter((k) => k !== ""));
  if (set.size === 0) return null;
  return ` ${[...set].sort().join(" ")} `;
}

/** The keywords of a `tags` column value. */
export function tagsFromColumn(column: string | null | undefined): string[] {
  if (column == null) return [];
  return column.split(" ").filter((k) => k !== "");
}
