/**
 * Starts of a plain repeat rule, walked without ical.js's iterator: DAILY,
 * WEEKLY (optionally BYDAY with plain weekdays), MONTHLY or YEARLY, with
 * INTERVAL and COUNT or UNTIL and nothing else. Times are wall-clock
 * milliseconds (a wall time read as if it were UTC), as the expansion walks
 * them; anything the rule does not say keeps the start's day, month and time.
 * Rules of any other shape are left to ical.js.
 */

export interface PlainRule {
  freq: "DAILY" | "WEEKLY" | "MONTHLY" | "YEARLY";
  interval: number;
  count: number | null;
  /** Wall-clock milliseconds, compared with the starts; null: no end. */
  until: number | null;
  /** Weekdays (0 Sunday … 6 Saturday) of a weekly rule, or null. */
  byDay: number[] | null;
  /** The first day of a week (0 Sunday … 6 Saturday). */
  weekStart: number;
}

const DAYS = ["SU", "MO", "TU", "WE", "TH", "FR", "SA"];
const FREQS = new Set(["DAILY", "WEEKLY", "MONTHLY", "YEARLY"]);
const DAY_MS = 86_400_000;

/** The plain form of a rule as ical.js reads it, or null when it says more than this walker knows. */
export function plainRule(rule: { freq?: string; interval?: number; count?: number | null; parts?: Record<string, unknown[]>; wkst?: number }, until: number | null): PlainRule | null {
  const freq = rule.freq ?? "";
  if (!FREQS.has(freq)) return null;
  const parts = Object.keys(rule.parts ?? {});
  let byDay: number[] | null = null;
  if (parts.length > 0) {
    if (freq !== "WEEKLY" || parts.length !== 1 || parts[0] !== "BYDAY") return null;
    const days = (rule.parts!.BYDAY ?? []).map((d) => DAYS.indexOf(String(d).toUpperCase()));
    if (days.length === 0 || days.some((d) => d < 0)) return null;
    byDay = [...new Set(days)];
  }
  const interval = rule.interval ?? 1;
  if (!Number.isInteger(interval) || interval < 1) return null;
  const count = rule.count ?? null;
  if (count !== null && (!Number.isInteger(count) || count < 1)) return null;
  // ical.js numbers weekdays from Sunday = 1.
  const weekStart = rule.wkst ? (rule.wkst - 1) % 7 : 1;
  return { freq: freq as PlainRule["freq"], interval, count, until, byDay, weekStart };
}

function daysIn(year: number, month: number): number {
  return new Date(Date.UTC(year, month + 1, 0)).getUTCDate();
}

/**
 * The starts after the first one (which is always the first occurrence and
 * counts towards COUNT), in order, as wall-clock milliseconds. Stops at
 * COUNT, UNTIL, or when `next` returns false.
 */
export function walkPlainRule(rule: PlainRule, first: number, next: (start: number) => boolean): void {
  let left = rule.count === null ? Infinity : rule.count - 1;
  const emit = (t: number): boolean => {
    if (left <= 0 || (rule.until !== null && t > rule.until)) return false;
    left--;
    return next(t);
  };
  const day = Math.floor(first / DAY_MS);
  const time = first - day * DAY_MS;
  // A guard against rules whose candidates never land (every one invalid): bounded in any case.
  const GUARD = 1_000_000;
  if (rule.freq === "DAILY" || (rule.freq === "WEEKLY" && !rule.byDay)) {
    const step = (rule.freq === "DAILY" ? 1 : 7) * rule.interval;
    for (let k = 1; k < GUARD; k++) if (!emit((day + k * step) * DAY_MS + time)) return;
    return;
  }
  if (rule.freq === "WEEKLY") {
    const dow = (((day + 4) % 7) + 7) % 7; // 1 January 1970 was a Thursday
    const weekStart = day - ((dow - rule.weekStart + 7) % 7);
    const offsets = rule.byDay!.map((d) => (d - rule.weekStart + 7) % 7).sort((a, b) => a - b);
    for (let w = 0; w < GUARD; w += rule.interval) {
      for (const o of offsets) {
        const d = weekStart + w * 7 + o;
        if (d <= day) continue;
        if (!emit(d * DAY_MS + time)) return;
      }
    }
    return;
  }
  const start = new Date(day * DAY_MS);
  const [y0, m0, d0] = [start.getUTCFullYear(), start.getUTCMonth(), start.getUTCDate()];
  for (let k = 1; k < GUARD; k++) {
    const months = rule.freq === "MONTHLY" ? k * rule.interval : k * rule.interval * 12;
    const y = y0 + Math.floor((m0 + months) / 12);
    const m = (m0 + months) % 12;
    if (d0 > daysIn(y, m)) continue; // a month without that day has no occurrence
    if (!emit(Date.UTC(y, m, d0) + time)) return;
  }
}
