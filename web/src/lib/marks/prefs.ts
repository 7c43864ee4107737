/** The extra mail settings (`extras:prefs`), stored whole over their defaults. */
import { kvGet, kvSet } from "../store/kv";
import type { SqlApi } from "../store/sqlApi";

export interface ExtrasPrefs {
  notify: "all" | "vip" | "none";
  muted: "read" | "archive" | "trash" | "nothing";
  followUp: boolean;
  followUpDays: 2 | 3 | 5 | 7;
  cleanLinks: boolean;
}

export const EXTRAS_KEY = "extras:prefs";
export const FOLLOW_UP_DAYS = [2, 3, 5, 7] as const;
export const EXTRAS_DEFAULTS: ExtrasPrefs = { notify: "all", muted: "read", followUp: true, followUpDays: 3, cleanLinks: true };

export async function extrasPrefs(sql: SqlApi): Promise<ExtrasPrefs> {
  const stored = await kvGet<Partial<ExtrasPrefs>>(sql, EXTRAS_KEY);
  return { ...EXTRAS_DEFAULTS, ...(stored && typeof stored === "object" ? stored : {}) };
}

export function saveExtrasPrefs(sql: SqlApi, prefs: ExtrasPrefs): Promise<void> {
  return kvSet(sql, EXTRAS_KEY, prefs);
}
