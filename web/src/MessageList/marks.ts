/** Star colours and tags as the list shows them. */
import { kvGet } from "../lib/store/kv";
import type { SqlApi } from "../lib/store/sqlApi";

/** The seven star colours by index. */
export const STAR_COLOURS: readonly { name: string; hex: string }[] = [
  { name: "Red", hex: "#e5484d" },
  { name: "Orange", hex: "#f76b15" },
  { name: "Yellow", hex: "#e2b203" },
  { name: "Green", hex: "#30a46c" },
  { name: "Blue", hex: "#0090ff" },
  { name: "Purple", hex: "#8e4ec6" },
  { name: "Grey", hex: "#8b8d98" },
];

export function starHex(colour: number | null | undefined): string {
  return STAR_COLOURS[colour ?? 0]?.hex ?? STAR_COLOURS[0].hex;
}

/** A tag: its IMAP keyword, its name and its colour. */
export interface ListTag {
  key: string;
  name: string;
  colour: string;
}

/** The tags offered when none were ever saved. */
export const DEFAULT_TAGS: readonly ListTag[] = [
  { key: "$label1", name: "Important", colour: "#FF0000" },
  { key: "$label2", name: "Work", colour: "#FF9900" },
  { key: "$label3", name: "Personal", colour: "#009900" },
  { key: "$label4", name: "To Do", colour: "#3333FF" },
  { key: "$label5", name: "Later", colour: "#993399" },
];

/** The saved tag list (`tags`), the default one when none is saved; entries without a key and a name are left out. */
export async function loadTags(sql: SqlApi): Promise<ListTag[]> {
  let stored: unknown = null;
  try {
    stored = await kvGet(sql, "tags");
  } catch {
    stored = null;
  }
  if (!Array.isArray(stored)) return [...DEFAULT_TAGS];
  return stored.flatMap((t): ListTag[] => {
    if (!t || typeof t !== "object") return [];
    const { key, name, colour } = t as Record<string, unknown>;
    if (typeof key !== "string" || typeof name !== "string" || key === "") return [];
    return [{ key, name, colour: typeof colour === "string" ? colour : "#8b8d98" }];
  });
}
