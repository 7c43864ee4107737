/** The list's stored choices (`list:prefs`): sort order and direction, and grouping by conversation. */
import { kvGet, kvSet } from "../lib/store/kv";
import type { SqlApi } from "../lib/store/sqlApi";
import type { SortDirection, SortKey } from "../lib/store/types";

export const PREFS_KEY = "list:prefs";

export interface ListPrefs {
  sort: { by: SortKey; dir: SortDirection };
  conversations: boolean;
}

export const DEFAULT_PREFS: ListPrefs = { sort: { by: "date", dir: "desc" }, conversations: true };

/** The sort choices in menu order: label, the two directions' labels, and the direction taken when chosen. */
export const SORTS: readonly { by: SortKey; label: string; desc: string; asc: string; first: SortDirection }[] = [
  { by: "date", label: "Date", desc: "Newest first", asc: "Oldest first", first: "desc" },
  { by: "from", label: "From / To", desc: "Z to A", asc: "A to Z", first: "asc" },
  { by: "subject", label: "Subject", desc: "Z to A", asc: "A to Z", first: "asc" },
  { by: "size", label: "Size", desc: "Largest first", asc: "Smallest first", first: "desc" },
];

/** A stored value made whole: missing or unknown fields take their defaults. */
export function readPrefs(stored: unknown): ListPrefs {
  const value = (stored && typeof stored === "object" ? stored : {}) as Record<string, unknown>;
  const sort = (value.sort && typeof value.sort === "object" ? value.sort : {}) as Record<string, unknown>;
  const by = SORTS.find((s) => s.by === sort.by)?.by ?? DEFAULT_PREFS.sort.by;
  const dir = sort.dir === "asc" || sort.dir === "desc" ? sort.dir : DEFAULT_PREFS.sort.dir;
  const conversations = typeof value.conversations === "boolean" ? value.conversations : DEFAULT_PREFS.conversations;
  return { sort: { by, dir }, conversations };
}

export async function loadPrefs(sql: SqlApi): Promise<ListPrefs> {
  let stored: unknown = null;
  try {
    stored = await kvGet(sql, PREFS_KEY);
  } catch {
    // Text that is not JSON counts as nothing stored; the next choice overwrites it.
  }
  return readPrefs(stored);
}

export function savePrefs(sql: SqlApi, prefs: ListPrefs): Promise<void> {
  return kvSet(sql, PREFS_KEY, prefs);
}
