/**
 * Occurrences compared instant by instant with Debian's
 * python3-recurring-ical-events over the same small calendars and window;
 * what that library reads differently (a Windows zone name) is checked
 * against our own rules instead.
 */
import { execFileSync } from "node:child_process";
import { describe, expect, it } from "vitest";
import { expandCalendar } from "./recurrence";

const WINDOW = { from: new Date("2026-01-01T00:00:00Z"), to: new Date("2027-01-01T00:00:00Z") };

const ATHENS = [
  "BEGIN:VTIMEZONE",
  "TZID:Custom Athens",
  "BEGIN:STANDARD",
  "DTSTART:19701025T040000",
  "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU",
  "TZOFFSETFROM:+0300",
  "TZOFFSETTO:+0200",
  "END:STANDARD",
  "BEGIN:DAYLIGHT",
  "DTSTART:19700329T030000",
  "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU",
  "TZOFFSETFROM:+0200",
  "TZOFFSETTO:+0300",
  "END:DAYLIGHT",
  "END:VTIMEZONE",
];

const event = (...lines: string[]) => ["BEGIN:VEVENT", ...lines, "END:VEVENT"];
const calendar = (...parts: string[][]) => ["BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//test//EN", ...parts.flat(), "END:VCALENDAR", ""].join("\r\n");

const CASES: [string, string][] = [
  ["all-day events with and without DTEND", calendar(event("UID:a1", "DTSTART;VALUE=DATE:20260305", "SUMMARY:One day"), event("UID:a2", "DTSTART;VALUE=DATE:20260310", "DTEND;VALUE=DATE:20260313", "SUMMARY:Three days"))],
  ["a weekly BYDAY rule with COUNT and an EXDATE", calendar(event("UID:w", "DTSTART;TZID=America/New_York:20260302T170000", "DTEND;TZID=America/New_York:20260302T180000", "RRULE:FREQ=WEEKLY;BYDAY=MO,WE;COUNT=8", "EXDATE;TZID=America/New_York:20260311T170000", "SUMMARY:Gym"))],
  [
    "an override that moves one occurrence and a cancelled one",
    calendar(
      event("UID:o", "DTSTART:20260601T100000Z", "DTEND:20260601T110000Z", "RRULE:FREQ=WEEKLY;COUNT=5", "SUMMARY:Review"),
      event("UID:o", "RECURRENCE-ID:20260608T100000Z", "DTSTART:20260609T140000Z", "DTEND:20260609T150000Z", "SUMMARY:Review (moved)"),
      event("UID:o", "RECURRENCE-ID:20260615T100000Z", "DTSTART:20260615T100000Z", "DTEND:20260615T110000Z", "STATUS:CANCELLED", "SUMMARY:Review"),
    ),
  ],
  ["a zone the text defines", calendar(ATHENS, event("UID:v", "DTSTART;TZID=Custom Athens:20260320T080000", "DTEND;TZID=Custom Athens:20260320T090000", "RRULE:FREQ=WEEKLY;COUNT=3", "SUMMARY:Defined"))],
  ["a monthly rule on the 31st and a yearly one", calendar(event("UID:m", "DTSTART:20260131T120000Z", "RRULE:FREQ=MONTHLY;COUNT=5", "SUMMARY:Month end"), event("UID:y", "DTSTART;VALUE=DATE:20250704", "RRULE:FREQ=YEARLY", "SUMMARY:Holiday"))],
  ["floating times, read in the page's zone", calendar(event("UID:f", "DTSTART:20260320T233000", "DTEND:20260321T003000", "RRULE:FREQ=DAILY;COUNT=12", "SUMMARY:Late"))],
];

const PEER = String.raw`
import sys, json, datetime, icalendar, recurring_ical_events
utc = datetime.timezone.utc
def iso(v):
    if not isinstance(v, datetime.datetime):
        return v.isoformat() + "T00:00:00.000Z"
    if v.tzinfo is None:
        v = v.astimezone()
    return v.astimezone(utc).strftime("%Y-%m-%dT%H:%M:%S.") + "%03dZ" % (v.microsecond // 1000)
job = json.load(sys.stdin)
start = datetime.datetime.fromisoformat(job["from"].replace("Z", "+00:00"))
end = datetime.datetime.fromisoformat(job["to"].replace("Z", "+00:00"))
out = {}
for name, text in job["cases"]:
    rows = []
    for e in recurring_ical_events.of(icalendar.Calendar.from_ical(text)).between(start, end):
        if str(e.get("STATUS", "")).upper() == "CANCELLED":
            continue
        s = e["DTSTART"].dt
        t = e["DTEND"].dt if e.get("DTEND") else s
        if not isinstance(s, datetime.datetime) and t <= s:
            t = s + datetime.timedelta(days=1)  # RFC 5545: a date without an end lasts the day
        rows.append([str(e["UID"]), iso(s), iso(t), str(e.get("SUMMARY", ""))])
    out[name] = sorted(rows, key=lambda r: (r[1], r[0]))
print(json.dumps(out))
`;

function peer(): Record<string, string[][]> {
  const job = JSON.stringify({ from: WINDOW.from.toISOString(), to: WINDOW.to.toISOString(), cases: CASES });
  return JSON.parse(execFileSync("/usr/bin/python3", ["-c", PEER], { input: job, encoding: "utf8" }));
}

describe("occurrences beside python3-recurring-ical-events", () => {
  const theirs = peer();
  it.each(CASES)("%s", (name, ics) => {
    const ours = expandCalendar(ics, WINDOW)
      .map((o) => [o.uid, o.starts_at, o.ends_at, o.summary])
      .sort((a, b) => (a[1] < b[1] ? -1 : a[1] > b[1] ? 1 : a[0] < b[0] ? -1 : 1));
    expect(ours.length).toBeGreaterThan(0);
    expect(ours).toEqual(theirs[name]);
  });

  it("keeps a zoned rule's last start at its UTC UNTIL after the change of clocks, which the peer loses", () => {
    const ics = calendar(event("UID:u", "DTSTART;TZID=Europe/Athens:20260325T090000", "DTEND;TZID=Europe/Athens:20260325T093000", "RRULE:FREQ=DAILY;UNTIL=20260402T060000Z", "SUMMARY:Stand-up"));
    const job = JSON.stringify({ from: WINDOW.from.toISOString(), to: WINDOW.to.toISOString(), cases: [["u", ics]] });
    const peerStarts = (JSON.parse(execFileSync("/usr/bin/python3", ["-c", PEER], { input: job, encoding: "utf8" })) as Record<string, string[][]>).u!.map((r) => r[1]);
    const ours = expandCalendar(ics, WINDOW).map((o) => o.starts_at);
    // 09:00 in Athens is 06:00 UTC from 29 March: 2 April at 06:00 UTC is the UNTIL itself, so RFC 5545 keeps it.
    expect(ours).toHaveLength(9);
    expect(ours.at(-1)).toBe("2026-04-02T06:00:00.000Z");
    expect(ours.slice(0, -1)).toEqual(peerStarts);
  });

  it("reads a Windows zone name as its IANA zone, where the peer has no such zone", () => {
    const ics = calendar(event("UID:z", "DTSTART;TZID=W. Europe Standard Time:20260327T090000", "RRULE:FREQ=DAILY;COUNT=3", "SUMMARY:Berlin"));
    // Berlin moves to summer time on 29 March: 08:00 UTC, then 07:00.
    expect(expandCalendar(ics, WINDOW).map((o) => o.starts_at)).toEqual(["2026-03-27T08:00:00.000Z", "2026-03-28T08:00:00.000Z", "2026-03-29T07:00:00.000Z"]);
  });
});
