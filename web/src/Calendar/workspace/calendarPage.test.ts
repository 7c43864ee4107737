import { describe, expect, it } from "vitest";
import { firstMonth, isCalendarRoute, siteAddress, summaryText, workspaceAvatar } from "./calendarPage";

const due = (y: number, m: number, d = 10) => ({ due_date: new Date(y, m, d, 12).toISOString() });
const APRIL = new Date(2025, 3, 15);

describe("the month the grid opens on", () => {
  it.each([
    ["this month when it has deadlines", [due(2025, 2), due(2025, 3)], new Date(2025, 3, 1)],
    ["the earlier of two as near", [due(2025, 2), due(2025, 4)], new Date(2025, 2, 1)],
    ["the nearest one", [due(2024, 0), due(2025, 6)], new Date(2025, 6, 1)],
    ["this month without deadlines", [{ due_date: null }], new Date(2025, 3, 1)],
  ])("%s", (_, tasks, month) => expect(firstMonth(tasks, APRIL)).toEqual(month));
});

describe("the summary beside the filter", () => {
  it.each([
    ["all", [due(2025, 2), due(2025, 4)], 0, "2 deadlines · Mar 2025 – May 2025"],
    ["deadlines", [due(2025, 2)], 0, "1 deadline · Mar 2025"],
    ["all", [], 3, "No dated tasks visible to you"],
    ["events", [due(2025, 2)], 2, "Your own events and those from calendars you brought in"],
    ["events", [], 0, "No events yet — connect a calendar app or bring a calendar in, below"],
  ] as const)("%s with %j and %i events", (show, tasks, events, text) => expect(summaryText(show, tasks, events)).toBe(text));
});

describe("workspace avatar and routes", () => {
  it("takes the first letter and a colour chosen by the id", () => {
    // "ab": 97 + 98 = 195, and 195 % 6 = 3.
    expect(workspaceAvatar({ id: "ab", name: "acme" })).toEqual({ letter: "A", colour: "#f09035" });
    expect(workspaceAvatar({ id: null, name: "" })).toEqual({ letter: "?", colour: "#7f94a6" });
  });

  it.each([
    ["/", true],
    ["/calendar", true],
    ["/home", false],
    ["/task/t1", false],
  ])("%s is the calendar's own: %s", (path, own) => expect(isCalendarRoute(path)).toBe(own));

  it("sends another route to the web site with its query and fragment", () => {
    expect(siteAddress("https://app.example/", { pathname: "/list/7", search: "?view=board", hash: "#top" })).toBe("https://app.example/list/7?view=board#top");
  });
});
