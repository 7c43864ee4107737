import { describe, expect, it } from "vitest";
import { decodeAddEventLink, encodeAddEventLink, type AddEventLink } from "./addEventLink";

const round = (payload: Record<string, unknown>) => decodeAddEventLink(encodeAddEventLink(payload));
const empty: AddEventLink = {
  title: "New event",
  allDay: false,
  start: null,
  end: null,
  location: null,
  notes: null,
  rrule: null,
};

describe("add-event links", () => {
  it("carries a meeting through a base64url fragment", () => {
    const link = encodeAddEventLink({ title: "  Κρασί 🍷 ", start: "2026-03-04T18:00", end: "2026-03-04T19:30", location: "Πλάκα", rrule: "FREQ=WEEKLY;BYDAY=MO,WE" });
    expect(link).toMatch(/^#add=[A-Za-z0-9_-]+$/);
    expect(decodeAddEventLink(link)).toEqual({
      ...empty,
      title: "Κρασί 🍷",
      start: "2026-03-04T18:00",
      end: "2026-03-04T19:30",
      location: "Πλάκα",
      rrule: "FREQ=WEEKLY;BYDAY=MO,WE",
    });
    expect(decodeAddEventLink(link.slice(1))).toEqual(decodeAddEventLink(link));
  });

  it.each([
    ["all-day with a date", { allDay: true, start: "2026-03-04", end: "2026-03-05" }, { allDay: true, start: "2026-03-04", end: "2026-03-05" }],
    ["all-day with a time", { allDay: true, start: "2026-03-04T10:00" }, { allDay: false, start: null }],
    ["allDay not the boolean", { allDay: "true", start: "2026-03-04" }, { allDay: false, start: null }],
    ["end equal to start", { start: "2026-03-04T10:00", end: "2026-03-04T10:00", notes: "n" }, { start: null, end: null, notes: "n" }],
    ["end before start", { start: "2026-03-04T10:00", end: "2026-03-04T09:00" }, { start: null, end: null }],
    ["end of the wrong form", { start: "2026-03-04T10:00", end: "soon" }, { start: "2026-03-04T10:00", end: null }],
    ["seconds in the start", { start: "2026-03-04T10:00:00" }, { start: null }],
    ["hourly rule", { start: "2026-03-04T10:00", rrule: "FREQ=HOURLY" }, { rrule: null }],
    ["lower-case rule", { start: "2026-03-04T10:00", rrule: "freq=daily" }, { rrule: null }],
    ["rule with an empty value", { start: "2026-03-04T10:00", rrule: "FREQ=DAILY;COUNT=" }, { rrule: null }],
    ["rule with UNTIL", { start: "2026-03-04T10:00", rrule: "FREQ=DAILY;UNTIL=20260401T000000Z" }, { rrule: "FREQ=DAILY;UNTIL=20260401T000000Z" }],
    ["rule without a start", { rrule: "FREQ=DAILY" }, { rrule: null }],
    ["blank texts", { title: "   ", location: " ", notes: "" }, { title: "New event", location: null, notes: null }],
    ["texts of other types", { title: 5, location: ["x"], notes: {} }, { title: "New event", location: null, notes: null }],
  ])("%s", (_name, payload, expected) => {
    expect(round(payload)).toMatchObject(expected);
  });

  it("cuts long texts to their limit with an ellipsis, never inside a surrogate pair", () => {
    const d = round({ title: "t".repeat(201), location: "l".repeat(600), notes: "n".repeat(2000) })!;
    expect(d.title).toBe("t".repeat(199) + "…");
    expect(d.location).toHaveLength(500);
    expect(d.notes).toBe("n".repeat(2000));
    const emoji = round({ title: "a".repeat(198) + "😀😀" })!.title;
    expect(emoji).toBe("a".repeat(198) + "…");
    expect(emoji.isWellFormed()).toBe(true);
  });

  it.each([["#add=***"], ["#add=e"], ["add"], ["#other=e30"], [""]])("%j is no link", (fragment) => {
    expect(decodeAddEventLink(fragment)).toBeNull();
  });

  it.each([["#add=e30"], ["#add=" + btoa("[1,2]")], ["#add=" + btoa("null")]])("%j is an empty meeting", (fragment) => {
    expect(decodeAddEventLink(fragment)).toEqual(empty);
  });
});
