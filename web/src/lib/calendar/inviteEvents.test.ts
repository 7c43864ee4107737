import { describe, expect, it } from "vitest";
import { makeDeviceCalendar } from "./deviceCalendar";
import { readInvite, type InviteInfo } from "../format/icalendar";
import { applyInvite, inviteCalendarState, inviteChangeRefused, inviteToEvent } from "./inviteEvents";
import { mergeOccurrences } from "./recurrence";

const ORGANIZER = "boss@example.com";

/** An invitation from the organiser in New York: weekly on Mondays at 09:00 there, from 2 March 2026. */
function invite(method: string, extra: string[] = [], event: string[] = []): InviteInfo {
  const text = [
    "BEGIN:VCALENDAR",
    `METHOD:${method}`,
    "BEGIN:VEVENT",
    "UID:weekly-1",
    "DTSTART;TZID=America/New_York:20260302T090000",
    "DTEND;TZID=America/New_York:20260302T100000",
    "RRULE:FREQ=WEEKLY;BYDAY=MO",
    "SUMMARY:Planning",
    `ORGANIZER;CN=Boss:mailto:${ORGANIZER}`,
    ...extra,
    "END:VEVENT",
    ...event,
    "END:VCALENDAR",
  ].join("\r\n");
  return readInvite(text)!;
}

/** A message about one occurrence only (RECURRENCE-ID), moved or cancelled. */
function occurrence(method: string, lines: string[], sequence = 1): InviteInfo {
  const text = [
    "BEGIN:VCALENDAR",
    `METHOD:${method}`,
    "BEGIN:VEVENT",
    "UID:weekly-1",
    `SEQUENCE:${sequence}`,
    "RECURRENCE-ID;TZID=America/New_York:20260316T090000",
    ...lines,
    "SUMMARY:Planning (moved)",
    `ORGANIZER:mailto:${ORGANIZER}`,
    "END:VEVENT",
    "END:VCALENDAR",
  ].join("\r\n");
  return readInvite(text)!;
}

const WINDOW = { from: new Date("2026-03-01T00:00:00Z"), to: new Date("2026-04-01T00:00:00Z") };

async function starts(store: ReturnType<typeof makeDeviceCalendar>): Promise<string[]> {
  return mergeOccurrences(await store.events(), [], WINDOW).map((o) => `${o.starts_at} ${o.summary}`);
}

describe("an invitation in the device calendar", () => {
  it("keeps a repeating invitation in its own zone, so its Mondays stay at 09:00 there across the change of clocks", async () => {
    const info = invite("REQUEST");
    expect(info.tz).toBe("America/New_York");
    const event = inviteToEvent(info, "Asia/Tokyo")!;
    expect(event).toMatchObject({ id: "mail:weekly-1", start: "2026-03-02T09:00", tz: "America/New_York", rrule: "FREQ=WEEKLY;BYDAY=MO", organizer: ORGANIZER, reminder: 15 });
    const store = makeDeviceCalendar(null);
    expect(await applyInvite(store, info, "Asia/Tokyo")).toBe("added");
    // New York moves to summer time on 8 March: 14:00 UTC before, 13:00 UTC after.
    expect(await starts(store)).toEqual([
      "2026-03-02T14:00:00.000Z Planning",
      "2026-03-09T13:00:00.000Z Planning",
      "2026-03-16T13:00:00.000Z Planning",
      "2026-03-23T13:00:00.000Z Planning",
      "2026-03-30T13:00:00.000Z Planning",
    ]);
  });

  it("takes the series' EXDATEs, and a Windows zone name as its IANA zone", () => {
    const info = readInvite(
      ["BEGIN:VCALENDAR", "METHOD:REQUEST", "BEGIN:VEVENT", "UID:w", "DTSTART;TZID=W. Europe Standard Time:20260302T090000", "RRULE:FREQ=DAILY;COUNT=3", "EXDATE;TZID=W. Europe Standard Time:20260303T090000", "END:VEVENT", "END:VCALENDAR"].join("\r\n"),
    )!;
    expect(info.tz).toBe("Europe/Berlin");
    expect(info.exdates).toEqual(["2026-03-03T08:00:00.000Z"]);
    const occurrences = mergeOccurrences([inviteToEvent(info, "UTC")!], [], WINDOW);
    expect(occurrences.map((o) => o.starts_at)).toEqual(["2026-03-02T08:00:00.000Z", "2026-03-04T08:00:00.000Z"]);
  });

  it("moves and cancels single occurrences without touching the rest of the series", async () => {
    const store = makeDeviceCalendar(null);
    await applyInvite(store, invite("REQUEST"), "Europe/Athens");
    const moved = occurrence("REQUEST", ["DTSTART;TZID=America/New_York:20260317T150000", "DTEND;TZID=America/New_York:20260317T160000"]);
    expect(moved.recurrence_id).toBe("2026-03-16T13:00:00.000Z");
    expect(await inviteCalendarState(store, moved, "Europe/Athens")).toBe("absent");
    expect(await applyInvite(store, moved, "Europe/Athens", ORGANIZER)).toBe("added");
    expect(await inviteCalendarState(store, moved, "Europe/Athens")).toBe("added");
    expect(await starts(store)).toEqual([
      "2026-03-02T14:00:00.000Z Planning",
      "2026-03-09T13:00:00.000Z Planning",
      "2026-03-17T19:00:00.000Z Planning (moved)",
      "2026-03-23T13:00:00.000Z Planning",
      "2026-03-30T13:00:00.000Z Planning",
    ]);

    const cancelOne = readInvite(
      ["BEGIN:VCALENDAR", "METHOD:CANCEL", "BEGIN:VEVENT", "UID:weekly-1", "SEQUENCE:2", "RECURRENCE-ID:20260323T130000Z", "DTSTART:20260323T130000Z", `ORGANIZER:mailto:${ORGANIZER}`, "END:VEVENT", "END:VCALENDAR"].join("\r\n"),
    )!;
    expect(await inviteCalendarState(store, cancelOne, "Europe/Athens")).toBe("added");
    expect(await applyInvite(store, cancelOne, "Europe/Athens", ORGANIZER)).toBe("removed");
    expect(await inviteCalendarState(store, cancelOne, "Europe/Athens")).toBe("absent");
    expect((await starts(store)).filter((s) => s.startsWith("2026-03-23"))).toEqual([]);
    expect(await starts(store)).toHaveLength(4);

    expect(await applyInvite(store, invite("CANCEL", ["SEQUENCE:3"]), "Europe/Athens", ORGANIZER)).toBe("removed");
    // The moved occurrence goes with its series.
    expect(await store.events()).toEqual([]);
  });

  it.each([
    ["the organiser, a later sequence", ORGANIZER, ORGANIZER, 1, null],
    ["the organiser, the same sequence", ORGANIZER, ORGANIZER, 0, null],
    ["another sender", "mallory@example.net", ORGANIZER, 1, ORGANIZER],
    ["the organiser's address as ORGANIZER but another From", "mallory@example.net", ORGANIZER, 5, ORGANIZER],
    ["another ORGANIZER from its own address", "mallory@example.net", "mallory@example.net", 5, ORGANIZER],
    ["the organiser, an older sequence", ORGANIZER, ORGANIZER, -1, ORGANIZER],
  ])("a change from %s", async (_label, from, organizer, sequence, refused) => {
    const store = makeDeviceCalendar(null);
    await applyInvite(store, invite("REQUEST", ["SEQUENCE:0"]), "UTC");
    const change = { ...invite("REQUEST", [`SEQUENCE:${sequence}`]), organizer_email: organizer, starts_at: "2026-03-02T15:00:00.000Z" };
    expect(await inviteCalendarState(store, change, "UTC")).toBe("outdated");
    expect(await inviteChangeRefused(store, change, from)).toBe(refused);
    expect(await applyInvite(store, change, "UTC", from)).toBe(refused ? "nothing" : "added");
    expect(await inviteCalendarState(store, change, "UTC")).toBe(refused ? "outdated" : "added");
    const cancel = { ...change, method: "CANCEL" };
    expect(await applyInvite(store, cancel, "UTC", from)).toBe(refused ? "nothing" : "removed");
    expect((await store.events()).length).toBe(refused ? 1 : 0);
  });

  it.each([
    ["timed without an end", ["DTSTART:20260105T100000Z"], { start: "2026-01-05T10:00", end: "2026-01-05T11:00", reminder: 15 }],
    ["all-day without an end", ["DTSTART;VALUE=DATE:20260105"], { start: "2026-01-05", end: "2026-01-06", allDay: true, reminder: null }],
    ["all-day over one day", ["DTSTART;VALUE=DATE:20260105", "DTEND;VALUE=DATE:20260106"], { start: "2026-01-05", end: "2026-01-06" }],
  ])("makes an event %s", (_label, lines, expected) => {
    const info = readInvite(["BEGIN:VCALENDAR", "BEGIN:VEVENT", "UID:x", ...lines, "END:VEVENT", "END:VCALENDAR"].join("\r\n"))!;
    expect(inviteToEvent(info, "UTC")).toMatchObject({ title: "Meeting", notes: null, ...expected });
  });
});
