/** The junk settings (`junk:prefs`) and the senders marked Not junk (`junk:safe`). */
import { kvGet, kvSet } from "../store/kv";
import type { SqlApi } from "../store/sqlApi";

export interface JunkPrefs {
  server: boolean;
  learn: boolean;
  warn: boolean;
  lookalike: boolean;
  knownOnly: boolean;
}

export const JUNK_PREFS_KEY = "junk:prefs";
export const NOT_JUNK_KEY = "junk:safe";
export const JUNK_DEFAULTS: JunkPrefs = { server: true, learn: true, warn: true, lookalike: true, knownOnly: false };

export async function junkPrefs(sql: SqlApi): Promise<JunkPrefs> {
  const stored = await kvGet<Partial<JunkPrefs>>(sql, JUNK_PREFS_KEY);
  const out = { ...JUNK_DEFAULTS };
  if (stored && typeof stored === "object") {
    for (const key of Object.keys(JUNK_DEFAULTS) as (keyof JunkPrefs)[]) {
      if (typeof stored[key] === "boolean") out[key] = stored[key];
    }
  }
  return out;
}

export function saveJunkPrefs(sql: SqlApi, prefs: JunkPrefs): Promise<void> {
  return kvSet(sql, JUNK_PREFS_KEY, prefs);
}

export async function notJunkSenders(sql: SqlApi): Promise<string[]> {
  const stored = await kvGet<unknown>(sql, NOT_JUNK_KEY);
  return Array.isArray(stored) ? stored.filter((a): a is string => typeof a === "string") : [];
}

/** Puts the sender on the Not-junk list (on) or takes it off; the list stays sorted. */
export async function markNotJunkSender(sql: SqlApi, address: string, on: boolean): Promise<void> {
  const a = address.trim().toLowerCase();
  const list = (await notJunkSenders(sql)).filter((x) => x !== a);
  if (on && a !== "") list.push(a);
  list.sort();
  await kvSet(sql, NOT_JUNK_KEY, list);
}
