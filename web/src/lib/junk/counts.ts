/** What the junk filter has learned: its counts of trained messages, and forgetting all of it. */
import { kvGet } from "../store/kv";
import type { SqlApi } from "../store/sqlApi";

export const JUNK_COUNTS_KEY = "junk:counts";
/** The filter gives verdicts once it has learned this many of each kind. */
export const READY_COUNT = 20;

export async function junkCounts(sql: SqlApi): Promise<{ spam: number; ham: number }> {
  const stored = await kvGet<{ spam?: unknown; ham?: unknown }>(sql, JUNK_COUNTS_KEY);
  const n = (v: unknown) => (typeof v === "number" && v > 0 ? Math.floor(v) : 0);
  return { spam: n(stored?.spam), ham: n(stored?.ham) };
}

/** Forgets everything learned, in one batch; seeding runs again at each account's next sync. */
export async function resetJunkFilter(sql: SqlApi): Promise<void> {
  await sql.batch([
    { sql: "delete from junk_clues", params: [] },
    { sql: "delete from kv where key = ? or key like 'junk:seeded:%'", params: [JUNK_COUNTS_KEY] },
    { sql: "update messages set trained = null where trained is not null", params: [] },
  ]);
}

/** "It starts moving mail once it has seen 20 of each: 17 more good." — or null when nothing is missing. */
export function stillNeeded(counts: { spam: number; ham: number }): string | null {
  const missing = [
    counts.spam < READY_COUNT ? `${READY_COUNT - counts.spam} more junk` : null,
    counts.ham < READY_COUNT ? `${READY_COUNT - counts.ham} more good` : null,
  ].filter((x) => x != null);
  if (missing.length === 0) return null;
  return `It starts moving mail once it has seen ${READY_COUNT} of each: ${missing.join(" and ")}.`;
}
