import { describe, expect, it } from "vitest";
import type { DeviceEvent } from "./deviceCalendar";
import { dayKeys, deviceEventsCalendar, expandCalendar, expandCalendarFull, mergeOccurrences } from "./recurrence";

const WINDOW = { from: new Date("2026-01-01T00:00:00Z"), to: new Date("2026-12-31T00:00:00Z") };

function cal(...events: string[]): string {
  return ["BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//test//EN", ...events, "END:VCALENDAR"].join("\r\n");
}

function vevent(...lines: string[]): string {
  return ["BEGIN:VEVENT", "DTSTAMP:20260101T000000Z", ...lines, "END:VEVENT"].join("\r\n");
}

function device(over: Partial<DeviceEvent>): DeviceEvent {
  return {
    id: "e1",
    title: "Standup",
    start: "2026-03-02T09:00",
    end: "2026-03-02T09:30",
    allDay: false,
    tz: "America/New_York",
    location: null,
    notes: null,
    rrule: null,
    reminder: null,
    updated: "2026-01-01T00:00:00.000Z",
    ...over,
  };
}

const starts = (ics: string) => expandCalendar(ics, WINDOW).map((o) => o.starts_at);

describe("expandCalendar", () => {
  it.each([
    {
      name: "a weekly rule keeps its wall-clock time across the spring change (New York)",
      ics: deviceEventsCalendar([device({ rrule: "FREQ=WEEKLY;COUNT=3" })]),
      want: ["2026-03-02T14:00:00.000Z", "2026-03-09T13:00:00.000Z", "2026-03-16T13:00:00.000Z"],
    },
    {
      name: "a weekly rule keeps its wall-clock time across the autumn change (Athens)",
      ics: deviceEventsCalendar([device({ tz: "Europe/Athens", start: "2026-10-19T09:00", end: "2026-10-19T10:00", rrule: "FREQ=WEEKLY;COUNT=2" })]),
      want: ["2026-10-19T06:00:00.000Z", "2026-10-26T07:00:00.000Z"],
    },
    {
      name: "a UTC UNTIL at the end of the last day in the zone keeps the last repetition (Tokyo, late evening)",
      ics: deviceEventsCalendar([device({ tz: "Asia/Tokyo", start: "2026-03-08T23:30", end: "2026-03-08T23:45", rrule: "FREQ=DAILY;UNTIL=20260310T145959Z" })]),
      want: ["2026-03-08T14:30:00.000Z", "2026-03-09T14:30:00.000Z", "2026-03-10T14:30:00.000Z"],
    },
    {
      name: "a UTC EXDATE removes the repetition at that instant of an undefined zone",
      ics: cal(vevent("UID:x", "DTSTART;TZID=Asia/Tokyo:20260303T233000", "DTEND;TZID=Asia/Tokyo:20260303T234500", "RRULE:FREQ=DAILY;COUNT=3", "EXDATE:20260304T143000Z", "SUMMARY:Late")),
      want: ["2026-03-03T14:30:00.000Z", "2026-03-05T14:30:00.000Z"],
    },
    {
      name: "BYDAY in a zone without definition lands on the zone's weekdays",
      ics: cal(vevent("UID:b", "DTSTART;TZID=Asia/Tokyo:20260302T080000", "DTEND;TZID=Asia/Tokyo:20260302T090000", "RRULE:FREQ=WEEKLY;BYDAY=MO,WE;COUNT=3", "SUMMARY:B")),
      want: ["2026-03-01T23:00:00.000Z", "2026-03-03T23:00:00.000Z", "2026-03-08T23:00:00.000Z"],
    },
    {
      name: "a start the rule would not produce is the first occurrence and counts towards COUNT",
      ics: cal(vevent("UID:c", "DTSTART:20260304T090000Z", "RRULE:FREQ=WEEKLY;BYDAY=TU,TH;COUNT=3", "SUMMARY:C")),
      want: ["2026-03-04T09:00:00.000Z", "2026-03-05T09:00:00.000Z", "2026-03-10T09:00:00.000Z"],
    },
    {
      name: "a zone the platform does not know reads as UTC",
      ics: deviceEventsCalendar([device({ tz: "Mars/Olympus", start: "2026-03-02T09:00", end: "2026-03-02T10:00" })]),
      want: ["2026-03-02T09:00:00.000Z"],
    },
    {
      name: "a Windows zone name is read as its IANA zone",
      ics: cal(vevent("UID:w", "DTSTART;TZID=W. Europe Standard Time:20260706T090000", "DTEND;TZID=W. Europe Standard Time:20260706T100000", "SUMMARY:W")),
      want: ["2026-07-06T07:00:00.000Z"],
    },
    {
      name: "a zone the text defines is read by its definition",
      ics: cal(
        ["BEGIN:VTIMEZONE", "TZID:Test/Plus2", "BEGIN:STANDARD", "DTSTART:19700101T000000", "TZOFFSETFROM:+0200", "TZOFFSETTO:+0200", "END:STANDARD", "END:VTIMEZONE"].join("\r\n"),
        vevent("UID:z", "DTSTART;TZID=Test/Plus2:20260302T090000", "DTEND;TZID=Test/Plus2:20260302T100000", "RRULE:FREQ=DAILY;COUNT=2", "SUMMARY:Z"),
      ),
      want: ["2026-03-02T07:00:00.000Z", "2026-03-03T07:00:00.000Z"],
    },
    {
      name: "one unreadable rule hides only its own event",
      ics: cal(vevent("UID:bad", "DTSTART:20260302T090000Z", "RRULE:FREQ=SOMETIMES;COUNT=x", "SUMMARY:Bad"), vevent("UID:good", "DTSTART:20260303T090000Z", "DTEND:20260303T100000Z", "SUMMARY:Good")),
      want: ["2026-03-03T09:00:00.000Z"],
    },
    {
      name: "a line of a megabyte and text decoded from bad UTF-8 lose nothing else",
      ics: cal(
        vevent("UID:long", "DTSTART:20260302T090000Z", "DTEND:20260302T100000Z", "SUMMARY:Long", `DESCRIPTION:${"x".repeat(1 << 20)}`),
        vevent("UID:bad-bytes", "DTSTART:20260303T090000Z", "DTEND:20260303T100000Z", "SUMMARY:Caf\uFFFD \uFFFD\uFFFD"),
        vevent("UID:lone", "DTSTART:20260304T090000Z", "RRULE:FREQ=DAILY;UNTIL=2026", "SUMMARY:Bad until"),
        vevent("UID:after", "DTSTART:20260305T090000Z", "SUMMARY:After"),
      ),
      want: ["2026-03-02T09:00:00.000Z", "2026-03-03T09:00:00.000Z", "2026-03-05T09:00:00.000Z"],
    },
    { name: "text that is not iCalendar gives nothing", ics: "hello, world", want: [] },
  ])("$name", ({ ics, want }) => {
    expect(starts(ics)).toEqual(want);
  });

  it("a moved occurrence shows once at its new time with its own title; cancelled ones and cancelled series show nothing", () => {
    const ics = cal(
      vevent("UID:s", "DTSTART;TZID=Europe/Athens:20260302T100000", "DTEND;TZID=Europe/Athens:20260302T110000", "RRULE:FREQ=DAILY;COUNT=4", "SUMMARY:Series"),
      vevent("UID:s", "RECURRENCE-ID:20260303T080000Z", "DTSTART;TZID=Europe/Athens:20260303T150000", "DTEND;TZID=Europe/Athens:20260303T160000", "SUMMARY:Moved"),
      vevent("UID:s", "RECURRENCE-ID;TZID=Europe/Athens:20260304T100000", "DTSTART;TZID=Europe/Athens:20260304T100000", "STATUS:CANCELLED", "SUMMARY:Gone"),
      vevent("UID:c", "DTSTART:20260302T120000Z", "RRULE:FREQ=WEEKLY", "STATUS:CANCELLED", "SUMMARY:Cancelled"),
      vevent("UID:c", "RECURRENCE-ID:20260309T120000Z", "DTSTART:20260309T130000Z", "SUMMARY:Override of a cancelled series"),
    );
    expect(expandCalendar(ics, WINDOW).map((o) => [o.starts_at, o.summary, o.recurrence_id])).toEqual([
      ["2026-03-02T08:00:00.000Z", "Series", "2026-03-02T08:00:00.000Z"],
      ["2026-03-03T13:00:00.000Z", "Moved", "2026-03-03T08:00:00.000Z"],
      ["2026-03-05T08:00:00.000Z", "Series", "2026-03-05T08:00:00.000Z"],
    ]);
  });

  it.each([
    { name: "without DTEND covers one day", lines: ["DTSTART;VALUE=DATE:20260301"], want: ["2026-03-01T00:00:00.000Z", "2026-03-02T00:00:00.000Z"] },
    { name: "with DTEND keeps its dates", lines: ["DTSTART;VALUE=DATE:20260301", "DTEND;VALUE=DATE:20260304"], want: ["2026-03-01T00:00:00.000Z", "2026-03-04T00:00:00.000Z"] },
  ])("an all-day event $name", ({ lines, want }) => {
    const [o] = expandCalendar(cal(vevent("UID:a", ...lines, "SUMMARY: Holiday ")), WINDOW);
    expect([o.starts_at, o.ends_at, o.all_day, o.summary]).toEqual([...want, true, "Holiday"]);
  });

  it("a floating time is read in the page's zone", () => {
    const [o] = expandCalendar(cal(vevent("UID:f", "DTSTART:20260705T093000", "DTEND:20260705T100000")), WINDOW);
    expect(o.starts_at).toBe(new Date(2026, 6, 5, 9, 30).toISOString());
    expect(o.summary).toBe("(no title)");
  });

  it("the guard stops a calendar at its limit and says so; a rule from long ago stops after its walk", () => {
    const daily = cal(vevent("UID:d", "DTSTART:20260101T090000Z", "RRULE:FREQ=DAILY"));
    const cut = expandCalendarFull(daily, WINDOW, 10);
    expect([cut.occurrences.length, cut.truncated]).toEqual([10, true]);
    const ancient = cal(vevent("UID:m", "DTSTART:19700101T000000Z", "RRULE:FREQ=MINUTELY"));
    expect(expandCalendarFull(ancient, WINDOW)).toEqual({ occurrences: [], truncated: false });
  });
});

describe("device events as text", () => {
  it("a title and notes with commas, semicolons, backslashes and line breaks read back unchanged", () => {
    const title = "Plan, review; ship \\ now\nsecond line";
    const notes = "a\r\nb, c";
    const [o] = expandCalendar(deviceEventsCalendar([device({ title, notes, location: "Room; 4" })]), WINDOW);
    expect([o.summary, o.location]).toEqual([title, "Room; 4"]);
  });

  it("no field adds a line of its own", () => {
    const ics = deviceEventsCalendar([device({ id: "x\r\nATTENDEE:a@b", tz: "Europe/Athens\r\nX:1", rrule: "FREQ=DAILY;COUNT=1\r\nSUMMARY:Injected" })]);
    const names = ics.split("\r\n").map((l) => l.split(/[:;]/)[0]);
    expect(names).toEqual(["BEGIN", "VERSION", "PRODID", "BEGIN", "UID", "DTSTAMP", "DTSTART", "DTEND", "RRULE", "SUMMARY", "END", "END"]);
  });

  it("an all-day device event and a repeating one merge, sorted, with their ids and colours", () => {
    const list = mergeOccurrences(
      [device({ id: "w", rrule: "FREQ=WEEKLY;COUNT=2" }), device({ id: "h", allDay: true, start: "2026-03-05", end: "2026-03-06" })],
      [{ id: "src", name: "Feed", colour: "#22aa44", url: null, enabled: true, ics: cal(vevent("UID:f1", "DTSTART:20260303T100000Z", "DTEND:20260303T110000Z")), fetchedAt: null, error: null }],
      WINDOW,
    );
    expect(list.map((o) => [o.id, o.colour])).toEqual([
      ["dev:e:w:2026-03-02T14:00:00.000Z", "#0ea5e9"],
      ["dev:s:src:f1:2026-03-03T10:00:00.000Z", "#22aa44"],
      ["dev:e:h:2026-03-05T00:00:00.000Z", "#0ea5e9"],
      ["dev:e:w:2026-03-09T13:00:00.000Z", "#0ea5e9"],
    ]);
  });
});

describe("recomputing", () => {
  it("after one event changes or goes, the list equals a fresh sort of everything", () => {
    const list = Array.from({ length: 12 }, (_, i) => device({ id: `r${i}`, start: `2026-03-0${1 + (i % 9)}T${10 + i}:00`, end: `2026-03-0${1 + (i % 9)}T${10 + i}:30`, rrule: i % 2 ? "FREQ=DAILY;COUNT=5" : null }));
    const key = (xs: { id: string; starts_at: string }[]) => xs.map((o) => `${o.starts_at} ${o.id}`).sort();
    mergeOccurrences(list, [], WINDOW);
    const changed = list.map((e, i) => (i === 3 ? { ...e, start: "2026-03-20T08:00", end: "2026-03-20T09:00" } : e)).filter((e) => e.id !== "r5");
    const mended = mergeOccurrences(changed, [], WINDOW);
    const starts = mended.map((o) => o.starts_at);
    expect(starts).toEqual([...starts].sort());
    expect(key(mended)).toEqual(key(changed.flatMap((e) => mergeOccurrences([e], [], WINDOW))));
  });
});

describe("dayKeys", () => {
  const local = (d: number, h: number, m = 0) => new Date(2026, 2, d, h, m).toISOString();
  it.each([
    { name: "all-day over three dates", o: { starts_at: "2026-03-01T00:00:00.000Z", ends_at: "2026-03-04T00:00:00.000Z", all_day: true }, want: ["2026-03-01", "2026-03-02", "2026-03-03"] },
    { name: "all-day ending on its start", o: { starts_at: "2026-03-01T00:00:00.000Z", ends_at: "2026-03-01T00:00:00.000Z", all_day: true }, want: ["2026-03-01"] },
    { name: "23:00 to 01:00", o: { starts_at: local(1, 23), ends_at: local(2, 1), all_day: false }, want: ["2026-03-01", "2026-03-02"] },
    { name: "ending at midnight", o: { starts_at: local(1, 22), ends_at: local(2, 0), all_day: false }, want: ["2026-03-01"] },
    { name: "a long event stops at 31 days", o: { starts_at: "2026-01-01T00:00:00.000Z", ends_at: "2027-01-01T00:00:00.000Z", all_day: true }, want: 31 },
  ])("$name", ({ o, want }) => {
    const keys = dayKeys(o);
    if (typeof want === "number") expect(keys).toHaveLength(want);
    else expect(keys).toEqual(want);
  });
});
