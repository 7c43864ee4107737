import { describe, expect, it } from "vitest";
import { dateProposalLabel, detectDates } from "./dateProposals";

/** Monday 4 May 2026, 10:00 local time. */
const MONDAY = new Date(2026, 4, 4, 10, 0).getTime();

type Expected = [start: string, end: string, allDay: boolean, text?: string];

describe("detectDates", () => {
  it.each<[string, Expected[]]>([
    ["Tuesday, 5 May at 10:30", [["2026-05-05T10:30", "2026-05-05T11:30", false, "Tuesday, 5 May at 10:30"]]],
    ["Shall we meet 5-7 May?", [["2026-05-05", "2026-05-08", true, "5-7 May"]]],
    ["tomorrow at 3pm", [["2026-05-05T15:00", "2026-05-05T16:00", false]]],
    ["tomorrow at 2-3pm", [["2026-05-05T14:00", "2026-05-05T15:00", false]]],
    ["tomorrow 2-3pm", [["2026-05-05", "2026-05-06", true, "tomorrow"]]],
    ["tomorrow at 12am", [["2026-05-05T00:00", "2026-05-05T01:00", false]]],
    ["tomorrow at 10-11am", [["2026-05-05T10:00", "2026-05-05T11:00", false]]],
    ["tomorrow from 9:15 until 10.45", [["2026-05-05T09:15", "2026-05-05T10:45", false]]],
    ["tomorrow at 23:30", [["2026-05-05T23:30", "2026-05-06T00:30", false]]],
    ["tomorrow at 25:00", [["2026-05-05", "2026-05-06", true, "tomorrow"]]],
    ["tomorrow at 11-10", [["2026-05-05T11:00", "2026-05-05T12:00", false, "tomorrow at 11"]]],
    ["Friday", []],
    ["Friday at 10:00", [["2026-05-08T10:00", "2026-05-08T11:00", false]]],
    ["next Friday", [["2026-05-08", "2026-05-09", true]]],
    ["next Monday", [["2026-05-11", "2026-05-12", true]]],
    ["3.5", []],
    ["version 3.14159", []],
    ["3.5.2026", [["2026-05-03", "2026-05-04", true]]],
    ["13/5", []],
    ["5/13 at 9am", [["2026-05-13T09:00", "2026-05-13T10:00", false]]],
    ["1/6/26", [["2026-06-01", "2026-06-02", true]]],
    ["31 April", []],
    ["2026-04-20", []],
    ["2026-04-28", [["2026-04-28", "2026-04-29", true]]],
    ["2032-01-01", []],
    ["May 12th, 2027", [["2027-05-12", "2027-05-13", true]]],
    ["the 3rd of June", [["2026-06-03", "2026-06-04", true]]],
    ["maybe 5 mayday", []],
    ["αύριο στις 10 π.μ.", [["2026-05-05T10:00", "2026-05-05T11:00", false, "αύριο στις 10 π.μ."]]],
    ["5 Μαΐου", [["2026-05-05", "2026-05-06", true, "5 Μαΐου"]]],
    ["σήμερα στις 6 μ.μ.", [["2026-05-04T18:00", "2026-05-04T19:00", false]]],
    ["μεθαύριο", [["2026-05-06", "2026-05-07", true]]],
    ["την επόμενη Παρασκευή", [["2026-05-08", "2026-05-09", true]]],
    ["Τρίτη 12 Μαΐου από τις 9 έως τις 11", [["2026-05-12T09:00", "2026-05-12T11:00", false]]],
    ["See you on 2026-05-05, tomorrow, or 5 May", [["2026-05-05", "2026-05-06", true, "2026-05-05"]]],
  ])("%j", (text, expected) => {
    const found = detectDates(text, MONDAY);
    expect(found.map((p) => [p.start, p.end, p.allDay])).toEqual(expected.map(([s, e, a]) => [s, e, a]));
    expected.forEach(([, , , written], i) => {
      if (written !== undefined) expect(found[i].text).toBe(written);
    });
  });

  it("reads a date without a year as the next one, not one long past", () => {
    const december20 = new Date(2026, 11, 20, 9, 0).getTime();
    expect(detectDates("1 Jan", december20).map((p) => p.start)).toEqual(["2027-01-01"]);
    expect(detectDates("15 Dec", december20).map((p) => p.start)).toEqual(["2026-12-15"]);
  });

  it("keeps at most five, in order of appearance", () => {
    const text = "1 June, 2 June, 3 June, 4 June, 5 June, 6 June, 7 June, 8 June";
    expect(detectDates(text, MONDAY).map((p) => p.start)).toEqual([
      "2026-06-01", "2026-06-02", "2026-06-03", "2026-06-04", "2026-06-05",
    ]);
    expect(detectDates(text, MONDAY, 2)).toHaveLength(2);
  });

  it("reads only the first 20000 characters and stays fast on long text", () => {
    const filler = "word 12 3.4 at 5 ".repeat(5000);
    expect(detectDates(`${filler}tomorrow at 3pm`, MONDAY)).toEqual([]);
    expect(detectDates(`tomorrow at 3pm ${filler}`, MONDAY)).toHaveLength(1);
  });
});

describe("dateProposalLabel", () => {
  it("writes one day, a range of days, and a time span", () => {
    const day = (y: number, m: number, d: number) =>
      new Date(y, m - 1, d).toLocaleDateString(undefined, { weekday: "short", day: "numeric", month: "short", year: "numeric" });
    expect(dateProposalLabel({ text: "", start: "2026-05-05", end: "2026-05-06", allDay: true })).toBe(day(2026, 5, 5));
    expect(dateProposalLabel({ text: "", start: "2026-05-05", end: "2026-05-08", allDay: true })).toBe(
      `${day(2026, 5, 5)} – ${day(2026, 5, 7)}`,
    );
    expect(dateProposalLabel({ text: "", start: "2026-05-05T14:00", end: "2026-05-05T15:30", allDay: false })).toBe(
      `${day(2026, 5, 5)}, 14:00–15:30`,
    );
  });
});
