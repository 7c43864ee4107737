/** The task statistics' pictures of time: the bar of status stays and the time spent in each operational state. */
import type { Stay } from "./text";

type Row = Record<string, unknown>;

export interface BarPiece {
  statusId: string | null;
  ms: number;
  /** Share of the bar's whole length, 0..100. */
  percent: number;
  row: Row;
}

/** One piece per stay with any length, in order, sized by its share of all the time. */
export function timeBar(stays: readonly Stay[]): BarPiece[] {
  const pieces = stays.filter((s) => s.to > s.from);
  const whole = pieces.reduce((sum, s) => sum + (s.to - s.from), 0);
  if (whole <= 0) return [];
  return pieces.map((s) => ({ statusId: s.statusId, ms: s.to - s.from, percent: (100 * (s.to - s.from)) / whole, row: s.row }));
}

export interface StatePeriod {
  state: string;
  from: number;
  to: number;
}

export interface StateSummary {
  /** Whether any state other than active occurred, which is when the state parts are shown. */
  shown: boolean;
  history: StatePeriod[];
  /** Total time by state, in first-seen order. */
  totals: { state: string; ms: number }[];
}

const at = (v: unknown, fallback: number) => {
  const t = typeof v === "string" ? Date.parse(v) : NaN;
  return Number.isNaN(t) ? fallback : t;
};

/** The state periods in order (an open one counted to now) and the time in each state. */
export function stateSummary(stateRows: readonly Row[], now: number): StateSummary {
  const history = stateRows
    .map((r) => ({ state: String(r.state ?? ""), from: at(r.entered_at, now), to: Math.max(at(r.entered_at, now), at(r.left_at, now)) }))
    .filter((p) => p.state !== "")
    .sort((a, b) => a.from - b.from);
  const totals: { state: string; ms: number }[] = [];
  for (const p of history) {
    let t = totals.find((x) => x.state === p.state);
    if (!t) totals.push((t = { state: p.state, ms: 0 }));
    t.ms += p.to - p.from;
  }
  return { shown: history.some((p) => p.state !== "active"), history, totals };
}
