/**
 * Tags: IMAP keywords with a name and a colour, kept as an ordered list
 * under the kv key `tags`; the position in the list is the tag's key number.
 */
import { mutf7Decode, mutf7Encode } from "../imap/mutf7";
import { tagsFromColumn } from "../store/keywords";
import { kvGet, kvSet } from "../store/kv";
import type { SqlApi } from "../store/sqlApi";

export interface MailTag {
  /** The IMAP keyword. */
  key: string;
  name: string;
  /** "#" and six hexadecimal digits. */
  colour: string;
}

export const TAGS_KEY = "tags";

/** The five tags other mail programs start with. */
export const DEFAULT_TAGS: readonly MailTag[] = [
  { key: "$label1", name: "Important", colour: "#FF0000" },
  { key: "$label2", name: "Work", colour: "#FF9900" },
  { key: "$label3", name: "Personal", colour: "#009900" },
  { key: "$label4", name: "To Do", colour: "#3333FF" },
  { key: "$label5", name: "Later", colour: "#993399" },
];

/** Colours offered for tags; a new tag starts with the sixth. */
export const TAG_COLOURS = ["#FF0000", "#FF9900", "#009900", "#3333FF", "#993399", "#0F9D9A", "#C2185B", "#795548", "#607D8B", "#B59F00"] as const;
export const NEW_TAG_COLOUR = "#0F9D9A";

export const TAG_NAME_LIMIT = 40;

export async function listTags(sql: SqlApi): Promise<MailTag[]> {
  const stored = await kvGet<MailTag[]>(sql, TAGS_KEY);
  return Array.isArray(stored) ? stored : DEFAULT_TAGS.map((t) => ({ ...t }));
}

export function saveTags(sql: SqlApi, tags: readonly MailTag[]): Promise<void> {
  return kvSet(sql, TAGS_KEY, tags);
}

/** Whether the list is the five default tags, in order. */
export function isDefaultTags(tags: readonly MailTag[]): boolean {
  return JSON.stringify(tags) === JSON.stringify(DEFAULT_TAGS);
}

/** A keyword for a new tag's name, different (ignoring case) from every existing key. */
export function tagKeyFromName(name: string, existing: readonly string[]): string {
  const plain = name.trim().toLowerCase().replace(/[\s()/{%*<>\\"\]]/g, "_");
  let key = plain === "" ? "tag" : mutf7Encode(plain);
  const taken = new Set(existing.map((k) => k.toLowerCase()));
  while (taken.has(key.toLowerCase())) key += "A";
  return key;
}

/** The list with one tag changed (by its key) or appended; refuses empty, long and repeated names. */
export function upsertTag(tags: readonly MailTag[], tag: { key?: string; name: string; colour: string }): MailTag[] {
  const name = tag.name.trim();
  if (name === "") throw new Error("A tag needs a name.");
  if (name.length > TAG_NAME_LIMIT) throw new Error("That name is too long for a tag.");
  const folded = name.toLowerCase();
  if (tags.some((t) => t.key !== tag.key && t.name.trim().toLowerCase() === folded)) {
    throw new Error(`There is a tag called ${name} already.`);
  }
  if (tag.key != null && tags.some((t) => t.key === tag.key)) {
    return tags.map((t) => (t.key === tag.key ? { ...t, name, colour: tag.colour } : t));
  }
  return [...tags, { key: tagKeyFromName(name, tags.map((t) => t.key)), name, colour: tag.colour }];
}

/** A keyword without a tag definition as text: decoded from modified UTF-7, "_" shown as a space. */
export function keywordDisplayName(keyword: string): string {
  let text = keyword;
  try {
    text = mutf7Decode(keyword);
  } catch {
    // A keyword that is not valid modified UTF-7 is shown as it is.
  }
  return text.replaceAll("_", " ");
}

/** The defined tags present in a `tags` column, in list order. */
export function tagsOf(column: string | null | undefined, tags: readonly MailTag[]): MailTag[] {
  const keys = new Set(tagsFromColumn(column));
  return tags.filter((t) => keys.has(t.key.toLowerCase()));
}
