// @vitest-environment jsdom
import { afterEach, describe, expect, it } from "vitest";
import type { DeviceEvent } from "../lib/calendar/deviceCalendar";
import { eventFromForm, formForSlot, formFromEvent, type EventForm } from "./eventForm";
import { clickMinutes, dropMinutes, layoutColumns, placeInDay } from "./layout";
import { PREFS_KEY, storedPrefs, storedView, VIEW_KEY } from "./prefs";

const day = new Date(2026, 2, 10);
const at = (d: number, h: number, m = 0) => new Date(2026, 2, d, h, m).toISOString();

describe("placing on the hours", () => {
  it.each([
    { name: "22:00 to 02:00 on its first day", o: { starts_at: at(10, 22), ends_at: at(11, 2) }, d: day, want: { start: 1320, end: 1440 } },
    { name: "22:00 to 02:00 on the next day", o: { starts_at: at(10, 22), ends_at: at(11, 2) }, d: new Date(2026, 2, 11), want: { start: 0, end: 120 } },
    { name: "no end: one hour", o: { starts_at: at(10, 9), ends_at: at(10, 9) }, d: day, want: { start: 540, end: 600 } },
    { name: "another day", o: { starts_at: at(12, 9), ends_at: at(12, 10) }, d: day, want: null },
  ])("$name", ({ o, d, want }) => {
    expect(placeInDay({ ...o, all_day: false }, d)).toEqual(want);
  });

  it("short blocks count as 20 minutes long when sharing columns; a later block starts a new cluster", () => {
    const placed = layoutColumns([
      { item: "a", start: 600, end: 605 },
      { item: "b", start: 610, end: 630 },
      { item: "c", start: 700, end: 760 },
    ]);
    expect(placed.map((p) => [p.item, p.column, p.columns])).toEqual([
      ["a", 0, 2],
      ["b", 1, 2],
      ["c", 0, 1],
    ]);
  });

  it.each([
    { y: 24 * 48, drop: 1425, click: 1410 },
    { y: 23.8 * 48, drop: 1425, click: 1410 },
    { y: 23.5 * 48, drop: 1410, click: 1410 },
    { y: -5, drop: 0, click: 0 },
  ])("at $y px a drop lands at $drop and a click at $click", ({ y, drop, click }) => {
    expect([dropMinutes(y, 48), clickMinutes(y, 48)]).toEqual([drop, click]);
  });
});

describe("stored choices", () => {
  afterEach(() => localStorage.clear());
  it.each([
    { stored: "agenda", want: "month" },
    { stored: "week", want: "week" },
  ])("a stored view $stored opens $want", ({ stored, want }) => {
    localStorage.setItem(VIEW_KEY, stored);
    expect(storedView()).toBe(want);
  });
  it.each([
    { stored: '{"weekStartsOn":2,"hour12":"yes"}', want: {} },
    { stored: "not json", want: {} },
    { stored: '{"weekStartsOn":6,"hour12":true}', want: { weekStartsOn: 6, hour12: true } },
  ])("prefs $stored", ({ stored, want }) => {
    localStorage.setItem(PREFS_KEY, stored);
    expect(storedPrefs()).toEqual(want);
  });
});

const event = (over: Partial<DeviceEvent>): DeviceEvent => ({
  id: "e",
  title: "T",
  start: "2026-03-03T14:00",
  end: "2026-03-03T15:00",
  allDay: false,
  tz: "Asia/Tokyo",
  location: null,
  notes: null,
  rrule: null,
  reminder: null,
  updated: "2026-01-01T00:00:00.000Z",
  ...over,
});

describe("the editor's form", () => {
  it("an all-day event from the 3rd to the 5th opens ending the 5th and is stored ending the 6th", () => {
    const e = event({ allDay: true, start: "2026-03-03", end: "2026-03-06" });
    const form = formFromEvent(e);
    expect(form.endDate).toBe("2026-03-05");
    const back = eventFromForm(form, e);
    expect(back.ok && back.event.end).toBe("2026-03-06");
  });

  it("a new event at 23:30 ends at 23:59", () => {
    const f = formForSlot(day, 1410);
    expect([f.startTime, f.endTime, f.endDate]).toEqual(["23:30", "23:59", "2026-03-10"]);
  });

  it("a timed repeat ends at 23:59:59 of its last day in the event's zone and reads back as that day", () => {
    const form: EventForm = { ...formFromEvent(event({})), freq: "WEEKLY", until: "2026-03-24" };
    const r = eventFromForm(form, event({}));
    expect(r.ok && r.event.rrule).toBe("FREQ=WEEKLY;UNTIL=20260324T145959Z");
    expect(r.ok && formFromEvent(r.event).until).toBe("2026-03-24");
  });

  it("an invitation's rule is kept when only the title changes and replaced when its end changes; fields not shown stay", () => {
    const rule = "FREQ=WEEKLY;BYDAY=TU,TH;UNTIL=20260331T145959Z";
    const e = { ...event({ rrule: rule }), organizer: "boss@example.com" } as DeviceEvent;
    const form = formFromEvent(e);
    const same = eventFromForm({ ...form, title: "New title" }, e);
    expect(same.ok && [same.event.rrule, (same.event as unknown as { organizer: string }).organizer]).toEqual([rule, "boss@example.com"]);
    const moved = eventFromForm({ ...form, until: "2026-04-07" }, e);
    expect(moved.ok && moved.event.rrule).toBe("FREQ=WEEKLY;UNTIL=20260407T145959Z");
  });

  it.each([
    { name: "no date", over: { startDate: "" }, error: "Give it a date." },
    { name: "end before start", over: { endTime: "13:00" }, error: "It has to end after it starts." },
    { name: "repeat ending before the start", over: { freq: "DAILY", until: "2026-03-02" }, error: "The repeat cannot end before the event starts." },
    { name: "repeat ending on the start day", over: { freq: "DAILY", until: "2026-03-03" }, error: null },
  ] as { name: string; over: Partial<EventForm>; error: string | null }[])("$name", ({ over, error }) => {
    const r = eventFromForm({ ...formFromEvent(event({})), ...over }, event({}));
    expect(r.ok ? null : r.error).toBe(error);
  });
});
