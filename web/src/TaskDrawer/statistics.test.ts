import { describe, expect, it } from "vitest";
import { stateSummary, timeBar } from "./statistics";
import { statusStays } from "./text";

const h = (n: number) => new Date(Date.UTC(2026, 0, 1, n)).toISOString();
const now = Date.parse(h(10));
const hours = (ms: number) => ms / 3_600_000;

describe("where the time went", () => {
  it.each([
    {
      name: "sizes each stay by its share, an open stay counted to now",
      rows: [
        { status_id: "todo", entered_at: h(0), left_at: h(2) },
        { status_id: "doing", entered_at: h(2), left_at: null },
      ],
      want: [
        ["todo", 20],
        ["doing", 80],
      ],
    },
    {
      name: "keeps a status visited twice as two pieces, in order",
      rows: [
        { status_id: "doing", entered_at: h(5), left_at: h(10) },
        { status_id: "todo", entered_at: h(0), left_at: h(5) },
      ],
      want: [
        ["todo", 50],
        ["doing", 50],
      ],
    },
    {
      name: "leaves out a stay of no length",
      rows: [
        { status_id: "todo", entered_at: h(0), left_at: h(0) },
        { status_id: "doing", entered_at: h(0), left_at: h(10) },
      ],
      want: [["doing", 100]],
    },
    { name: "draws nothing without time", rows: [{ status_id: "todo", entered_at: h(10), left_at: null }], want: [] },
    { name: "draws nothing without history", rows: [], want: [] },
  ])("$name", ({ rows, want }) => {
    const bar = timeBar(statusStays(rows, [], () => false, now));
    expect(bar.map((p) => [p.statusId, p.percent])).toEqual(want);
  });
});

describe("time by state", () => {
  it.each([
    { name: "only active: not shown", rows: [{ state: "active", entered_at: h(0), left_at: null }], shown: false, totals: [["active", 10]] },
    {
      name: "a hold: shown, each state totalled once, the open period to now",
      rows: [
        { state: "active", entered_at: h(0), left_at: h(3) },
        { state: "hold_manual", entered_at: h(3), left_at: h(5) },
        { state: "active", entered_at: h(5), left_at: null },
      ],
      shown: true,
      totals: [
        ["active", 8],
        ["hold_manual", 2],
      ],
    },
    {
      name: "out of order rows are read in time order",
      rows: [
        { state: "blocked", entered_at: h(6), left_at: h(7) },
        { state: "active", entered_at: h(1), left_at: h(6) },
      ],
      shown: true,
      totals: [
        ["active", 5],
        ["blocked", 1],
      ],
    },
    { name: "no state rows: not shown", rows: [], shown: false, totals: [] },
  ])("$name", ({ rows, shown, totals }) => {
    const s = stateSummary(rows, now);
    expect(s.shown).toBe(shown);
    expect(s.totals.map((t) => [t.state, hours(t.ms)])).toEqual(totals);
    expect(s.history.map((p) => p.from)).toEqual([...s.history.map((p) => p.from)].sort((a, b) => a - b));
  });

  it("never gives a period that ends before it began", () => {
    const s = stateSummary([{ state: "hold_manual", entered_at: h(4), left_at: h(3) }], now);
    expect(s.history.map((p) => hours(p.to - p.from))).toEqual([0]);
  });
});
