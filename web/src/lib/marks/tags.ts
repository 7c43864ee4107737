/** Tags: IMAP keywords with a name and a colour, listed under the `kv` key `tags`. */
import { mutf7Decode } from "../imap/mutf7";
import { kvGet } from "../store/kv";
import type { SqlApi } from "../store/sqlApi";

export interface MailTag {
  /** The IMAP keyword. */
  key: string;
  name: string;
  /** "#" and six hexadecimal digits. */
  colour: string;
}

export const DEFAULT_TAGS: readonly MailTag[] = [
  { key: "$label1", name: "Important", colour: "#FF0000" },
  { key: "$label2", name: "Work", colour: "#FF9900" },
  { key: "$label3", name: "Personal", colour: "#009900" },
  { key: "$label4", name: "To Do", colour: "#3333FF" },
  { key: "$label5", name: "Later", colour: "#993399" },
];

/** The tags in display order; the defaults when none were ever saved. */
export async function listTags(sql: SqlApi): Promise<MailTag[]> {
  const stored = await kvGet<MailTag[]>(sql, "tags");
  return Array.isArray(stored) ? stored : DEFAULT_TAGS.map((t) => ({ ...t }));
}

/** How a keyword without a tag definition reads: decoded from modified UTF-7, "_" as a space. */
export function keywordDisplayName(keyword: string): string {
  let text = keyword;
  try {
    text = mutf7Decode(keyword);
  } catch {
    // A keyword that is not valid modified UTF-7 is shown as it is.
  }
  return text.replaceAll("_", " ");
}
