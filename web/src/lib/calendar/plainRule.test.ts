import fc from "fast-check";
import { describe, expect, it } from "vitest";
import { expandCalendarFull } from "./recurrence";

const pad = (n: number, w = 2) => String(n).padStart(w, "0");
const DAY = 86_400_000;

/** A date-time written the way DTSTART of the given kind writes it. */
function written(ms: number, kind: string): string {
  const d = new Date(ms);
  const date = `${d.getUTCFullYear()}${pad(d.getUTCMonth() + 1)}${pad(d.getUTCDate())}`;
  if (kind === "date") return `;VALUE=DATE:${date}`;
  const time = `${date}T${pad(d.getUTCHours())}${pad(d.getUTCMinutes())}00`;
  if (kind === "utc") return `:${time}Z`;
  if (kind === "floating") return `:${time}`;
  return `;TZID=${kind}:${time}`;
}

const event = fc.record({
  kind: fc.constantFrom("utc", "floating", "date", "Europe/Athens", "America/New_York"),
  start: fc.integer({ min: Date.UTC(2023, 0, 1), max: Date.UTC(2026, 11, 31) }).map((t) => t - (t % (30 * 60_000))),
  length: fc.option(fc.integer({ min: 0, max: 4 }), { nil: null }),
  freq: fc.constantFrom("DAILY", "WEEKLY", "MONTHLY", "YEARLY"),
  interval: fc.integer({ min: 1, max: 3 }),
  end: fc.oneof(fc.constant(null), fc.record({ count: fc.integer({ min: 1, max: 40 }) }), fc.record({ untilDays: fc.integer({ min: -3, max: 900 }) })),
  byDay: fc.option(fc.subarray(["MO", "TU", "WE", "TH", "FR", "SA", "SU"], { minLength: 1 }), { nil: null }),
  weekStart: fc.constantFrom(null, "SU", "TH"),
  exdays: fc.array(fc.integer({ min: 0, max: 60 }), { maxLength: 4 }),
});

type Sample = typeof event extends fc.Arbitrary<infer T> ? T : never;

function calendar(e: Sample): string {
  const allDay = e.kind === "date";
  const parts = [`FREQ=${e.freq}`];
  if (e.interval > 1) parts.push(`INTERVAL=${e.interval}`);
  if (e.end && "count" in e.end) parts.push(`COUNT=${e.end.count}`);
  if (e.end && "untilDays" in e.end) {
    const until = e.start + e.end.untilDays * DAY;
    // UNTIL is UTC for zoned and UTC starts, as RFC 5545 asks; floating for floating ones; a date for dates.
    parts.push(`UNTIL=${written(until, allDay ? "date" : e.kind === "floating" ? "floating" : "utc").replace(/^[^:]*:/, "")}`);
  }
  if (e.freq === "WEEKLY" && e.byDay) parts.push(`BYDAY=${e.byDay.join(",")}`);
  if (e.weekStart) parts.push(`WKST=${e.weekStart}`);
  const lines = ["BEGIN:VCALENDAR", "VERSION:2.0", "BEGIN:VEVENT", "UID:p", `DTSTART${written(e.start, e.kind)}`];
  if (e.length !== null) lines.push(`DTEND${written(e.start + e.length * (allDay ? DAY : 3_600_000), e.kind)}`);
  lines.push(`RRULE:${parts.join(";")}`);
  for (const d of e.exdays) lines.push(`EXDATE${written(e.start + d * DAY, e.kind)}`);
  lines.push("SUMMARY:Plain", "END:VEVENT", "END:VCALENDAR");
  return lines.join("\r\n");
}

describe("plain rules walked without ical.js's iterator", () => {
  it("give the same occurrences as ical.js", () => {
    fc.assert(
      fc.property(event, fc.integer({ min: Date.UTC(2023, 0, 1), max: Date.UTC(2027, 0, 1) }), fc.integer({ min: 1, max: 400 }), (e, from, days) => {
        // ical.js moves a yearly 29 February to 1 March in other years, where RFC 5545 skips it (see below).
        fc.pre(!(e.freq === "YEARLY" && new Date(e.start).getUTCMonth() === 1 && new Date(e.start).getUTCDate() === 29));
        // When the start is outside a weekly rule's days, the iterator path counts COUNT after EXDATEs are taken out;
        // RFC 5545 (and the walk here) count before.
        const weekday = ["SU", "MO", "TU", "WE", "TH", "FR", "SA"][new Date(e.start).getUTCDay()]!;
        fc.pre(!(e.freq === "WEEKLY" && e.byDay && !e.byDay.includes(weekday) && e.end && "count" in e.end && e.exdays.length > 0));
        const ics = calendar(e);
        const win = { from: new Date(from), to: new Date(from + days * DAY) };
        expect(expandCalendarFull(ics, win).occurrences).toEqual(expandCalendarFull(ics, win, undefined, { plainRules: false }).occurrences);
      }),
      { numRuns: 1500 },
    );
  });

  it("skips 29 February in years without it, as RFC 5545 asks and ical.js does not", () => {
    const ics = "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:x\r\nDTSTART;VALUE=DATE:20240229\r\nRRULE:FREQ=YEARLY;COUNT=2\r\nEND:VEVENT\r\nEND:VCALENDAR";
    const win = { from: new Date("2020-01-01T00:00:00Z"), to: new Date("2030-01-01T00:00:00Z") };
    expect(expandCalendarFull(ics, win).occurrences.map((o) => o.starts_at.slice(0, 10))).toEqual(["2024-02-29", "2028-02-29"]);
  });

  it("leaves out EXDATEs written in any order", () => {
    const ics = ["BEGIN:VCALENDAR", "BEGIN:VEVENT", "UID:x", "DTSTART:20230101T090000Z", "RRULE:FREQ=WEEKLY;INTERVAL=2;COUNT=5", "EXDATE:20230226T090000Z", "EXDATE:20230115T090000Z", "END:VEVENT", "END:VCALENDAR"].join("\r\n");
    const win = { from: new Date("2023-01-01T00:00:00Z"), to: new Date("2024-01-01T00:00:00Z") };
    for (const plainRules of [true, false]) {
      expect(expandCalendarFull(ics, win, undefined, { plainRules }).occurrences.map((o) => o.starts_at.slice(0, 10))).toEqual(["2023-01-01", "2023-01-29", "2023-02-12"]);
    }
  });

  it.each([
    ["a month without the 31st", "DTSTART;VALUE=DATE:20260131\r\nRRULE:FREQ=MONTHLY;COUNT=4", ["2026-01-31", "2026-03-31", "2026-05-31", "2026-07-31"]],
    ["a Wednesday start of a Tuesday and Thursday rule", "DTSTART;VALUE=DATE:20260304\r\nRRULE:FREQ=WEEKLY;BYDAY=TU,TH;COUNT=3", ["2026-03-04", "2026-03-05", "2026-03-10"]],
  ])("%s", (_label, lines, dates) => {
    const ics = `BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:x\r\n${lines}\r\nEND:VEVENT\r\nEND:VCALENDAR`;
    const win = { from: new Date("2020-01-01T00:00:00Z"), to: new Date("2030-01-01T00:00:00Z") };
    expect(expandCalendarFull(ics, win).occurrences.map((o) => o.starts_at.slice(0, 10))).toEqual(dates);
    expect(expandCalendarFull(ics, win, undefined, { plainRules: false }).occurrences.map((o) => o.starts_at.slice(0, 10))).toEqual(dates);
  });
});
