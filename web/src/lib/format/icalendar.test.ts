import { describe, expect, it } from "vitest";
import { readDuration, readInvite, unescapeText, zonedToUtc } from "./icalendar";

/** Calendar text with an event made of the given lines. */
function calendar(eventLines: string[], outside: string[] = ["METHOD:request"]): string {
  return ["BEGIN:VCALENDAR", "VERSION:2.0", ...outside, "BEGIN:VEVENT", ...eventLines, "END:VEVENT", "END:VCALENDAR", ""].join("\r\n");
}

describe("zonedToUtc", () => {
  it.each([
    ["2026-07-05T10:00:00", "Europe/Athens", "2026-07-05T07:00:00.000Z"],
    ["2026-01-05T10:00:00", "Europe/Athens", "2026-01-05T08:00:00.000Z"],
    ["2026-03-08T12:30:00", "America/New_York", "2026-03-08T16:30:00.000Z"],
    ["2026-06-01T09:00", "Asia/Kolkata", "2026-06-01T03:30:00.000Z"],
    ["2026-06-01T09:00:00", "No/Such_Zone", "2026-06-01T09:00:00.000Z"],
  ])("%s in %s", (local, zone, expected) => {
    expect(zonedToUtc(local, zone)).toBe(expected);
  });

  it("settles on a neighbouring offset inside a spring-forward gap", () => {
    // 2026-03-29 03:30 does not exist in Athens (clocks go 03:00 → 04:00).
    const result = zonedToUtc("2026-03-29T03:30:00", "Europe/Athens");
    expect(["2026-03-29T00:30:00.000Z", "2026-03-29T01:30:00.000Z"]).toContain(result);
  });

  it.each(["2026-07-05", "tomorrow", "2026-13-45T99:00:00", ""])("%j is not a date-time", (local) => {
    expect(zonedToUtc(local, "Europe/Athens")).toBeNull();
  });
});

describe("readInvite", () => {
  it("reads the first event's own properties", () => {
    const text = calendar([
      "UID: abc-123 ",
      "SEQUENCE:2",
      "SUMMARY:Budget\\, review\\; Q3",
      "DESCRIPTION:Line one\\nLine two\\\\nnot a break",
      "LOCATION:  ",
      "RRULE:FREQ=WEEKLY;BYDAY=MO",
      "DTSTART;TZID=Europe/Athens:20260705T100000",
      "DTEND;TZID=Europe/Athens:20260705T113000",
      'ORGANIZER;CN="Boss\\, The";ROLE=CHAIR:MAILTO:Boss@Example.COM',
      "BEGIN:VALARM",
      "DESCRIPTION:Alarm text",
      "TRIGGER:-PT15M",
      "END:VALARM",
    ]);
    expect(readInvite(text)).toEqual({
      uid: "abc-123",
      sequence: 2,
      method: "REQUEST",
      summary: "Budget, review; Q3",
      description: "Line one\nLine two\\nnot a break",
      location: null,
      starts_at: "2026-07-05T07:00:00.000Z",
      ends_at: "2026-07-05T08:30:00.000Z",
      all_day: false,
      rrule: "FREQ=WEEKLY;BYDAY=MO",
      organizer_name: "Boss, The",
      organizer_email: "boss@example.com",
      tz: "Europe/Athens",
      recurrence_id: null,
      exdates: [],
    });
  });

  it("reads an all-day event", () => {
    const info = readInvite(calendar(["UID:d", "DTSTART;VALUE=DATE:20260105", "DTEND;VALUE=DATE:20260106"]));
    expect(info).toMatchObject({ all_day: true, starts_at: "2026-01-05T00:00:00.000Z", ends_at: "2026-01-06T00:00:00.000Z" });
    expect(readInvite(calendar(["UID:d", "DTSTART:20260105"]))?.all_day).toBe(true);
  });

  it("ends a timed event by its duration when DTEND is missing", () => {
    expect(readInvite(calendar(["UID:x", "DTSTART:20260105T100000Z", "DURATION:PT1H30M"]))?.ends_at).toBe("2026-01-05T11:30:00.000Z");
    expect(readInvite(calendar(["UID:x", "DTSTART:20260105T100000Z"]))?.ends_at).toBeNull();
  });

  it("reads UTC times as UTC and floating times in the reader's own zone", () => {
    expect(readInvite(calendar(["UID:x", "DTSTART:20260105T100000Z"]))?.starts_at).toBe("2026-01-05T10:00:00.000Z");
    expect(readInvite(calendar(["UID:x", "DTSTART:20260705T100000"]))?.starts_at).toBe(new Date(2026, 6, 5, 10).toISOString());
  });

  it("unfolds lines, skips time-zone definitions and keeps the last of a repeated property", () => {
    const text = [
      "BEGIN:VCALENDAR",
      "BEGIN:VTIMEZONE",
      "TZID:Europe/Athens",
      "BEGIN:STANDARD",
      "DTSTART:19701025T040000",
      "END:STANDARD",
      "END:VTIMEZONE",
      "METHOD:CANCEL",
      "BEGIN:VEVENT",
      "UID:fold",
      "SUMMARY:A very long summary that was",
      "  folded by the sender",
      "SUMMARY:second wins",
      "DESCRIPTION:first line",
      "\tcontinued",
      "DTSTART:20260105T100000Z",
      "END:VEVENT",
      "BEGIN:VEVENT",
      "UID:second-event",
      "END:VEVENT",
      "END:VCALENDAR",
    ].join("\n");
    expect(readInvite(text)).toMatchObject({ uid: "fold", method: "CANCEL", summary: "second wins", description: "first linecontinued" });
  });

  it.each([
    ["no UID", calendar(["DTSTART:20260105T100000Z"])],
    ["no start", calendar(["UID:x"])],
    ["an unreadable start", calendar(["UID:x", "DTSTART:next tuesday"])],
    ["no event", "BEGIN:VCALENDAR\r\nEND:VCALENDAR"],
    ["not a calendar", "hello: world"],
    ["empty", ""],
  ])("gives null for %s", (_label, text) => {
    expect(readInvite(text)).toBeNull();
  });

  it("reads a sequence that is not a number as 0 and a method-less calendar as null", () => {
    expect(readInvite(calendar(["UID:x", "SEQUENCE:two", "DTSTART:20260105T100000Z"], []))).toMatchObject({ sequence: 0, method: null });
  });
});

describe("small readers", () => {
  it.each([
    ["PT1H30M", 90 * 60000],
    ["-P1W", -7 * 86400000],
    ["P1DT2H3M4S", 86400000 + 2 * 3600000 + 3 * 60000 + 4000],
    ["pt15m", 15 * 60000],
    ["P", 0],
  ])("readDuration(%j)", (text, ms) => {
    expect(readDuration(text)).toBe(ms);
  });

  it.each(["1H", "PT1X", "soon"])("readDuration(%j) is no duration", (text) => {
    expect(readDuration(text)).toBeNull();
  });

  it("unescapes TEXT values left to right", () => {
    expect(unescapeText("a\\,b\\;c\\\\d\\Ne\\nf\\\\n")).toBe("a,b;c\\d\ne\nf\\n");
  });
});
