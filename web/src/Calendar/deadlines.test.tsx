// @vitest-environment jsdom
/** Workspace deadlines on the grid: what each view shows, opening a task and dragging it to a new due time. */
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, createEvent, fireEvent, render, screen, within } from "@testing-library/react";
import type { CalendarOccurrence } from "../lib/calendar/recurrence";
import { setWorkspaceClient } from "../lib/workspace/client";
import { useRecordedService, type RecordedRequest } from "../../test/recordingFetch";
import { CalendarGrid, type CalendarGridProps } from "./CalendarGrid";
import { shiftedDue, type GridTask } from "./deadlines";
import { CalendarPrefsProvider } from "./prefs";

const MAY = new Date(2025, 4, 1);
const at = (day: number, h = 12, m = 0) => new Date(2025, 4, day, h, m).toISOString();

function task(id: string, due: string | null, extra: Partial<GridTask> = {}): GridTask {
  return { id, name: `Task ${id}`, description: null, due_date: due, parent_id: null, status: null, assignees: [], ...extra };
}

const event = (id: string, day: number): CalendarOccurrence => ({
  id,
  colour: "#0ea5e9",
  summary: `Event ${id}`,
  location: null,
  starts_at: at(day, 9),
  ends_at: at(day, 10),
  all_day: false,
});

const fiveOnTheSixth = ["a", "b", "c", "d", "e"].map((id, i) => task(id, at(6, 8 + i)));

function show(props: Partial<CalendarGridProps>, view = "month") {
  localStorage.setItem("varnoke.calendar.view", view);
  render(
    <CalendarPrefsProvider fromDevice={false}>
      <CalendarGrid events={[]} initialMonth={MAY} {...props} />
    </CalendarPrefsProvider>,
  );
}

const cell = (name: string) => screen.getByRole("gridcell", { name });

function drag(target: HTMLElement, taskId: string, clientY = 0) {
  const dataTransfer = { types: ["application/x-varnoke-task"], getData: () => taskId, dropEffect: "" };
  for (const kind of ["dragOver", "drop"] as const) {
    const e = createEvent[kind](target, { dataTransfer });
    Object.defineProperty(e, "clientY", { value: clientY });
    fireEvent(target, e);
  }
}

let requests: RecordedRequest[];

beforeEach(() => {
  localStorage.clear();
  requests = useRecordedService((r) => (r.method === "PATCH" ? { body: { id: "a", name: "Task a" } } : undefined));
});

afterEach(() => {
  cleanup();
  setWorkspaceClient(null);
});

describe("deadlines in the month", () => {
  it("shows four deadlines and three events of a day, with what is hidden, and expands the day", () => {
    show({ tasks: fiveOnTheSixth, events: ["1", "2", "3", "4"].map((id) => event(id, 6)) });
    const day = cell("Tuesday 6 May 2025");
    expect(within(day).getAllByRole("button", { name: /^Task / })).toHaveLength(4);
    expect(within(day).getByRole("button", { name: "+1 more" })).toBeTruthy();
    expect(within(day).getByRole("button", { name: "+1 more from your calendar" })).toBeTruthy();
    fireEvent.click(within(day).getByRole("button", { name: "Show everything on this day" }));
    expect(within(day).getAllByRole("button", { name: /^Task / })).toHaveLength(5);
    expect(within(day).getAllByRole("button", { name: /Event \d/ })).toHaveLength(4);
    expect(within(day).queryByRole("button", { name: "Show everything on this day" })).toBeNull();
    fireEvent.click(within(day).getByRole("button", { name: "Show less" }));
    expect(within(day).getAllByRole("button", { name: /^Task / })).toHaveLength(4);
    // A day with nothing hidden offers no more.
    expect(within(cell("Wednesday 7 May 2025")).queryByRole("button", { name: "Show everything on this day" })).toBeNull();
  });

  it("draws a deadline in its status colour with its description as the tip, and opens the task on a click", () => {
    const onOpenTask = vi.fn();
    const done = task("x", at(9), { description: "Ask finance", status: { color: "#2f8f46", type: "open" } });
    show({ tasks: [done], onOpenTask });
    const chip = within(cell("Friday 9 May 2025")).getByRole("button", { name: "Task x" });
    expect(chip.title).toBe("Task x\nAsk finance");
    expect(chip.style.color).toBe("rgb(47, 143, 70)");
    fireEvent.click(chip);
    expect(onOpenTask).toHaveBeenCalledWith("x");
  });

  it.each([
    ["events", false, true],
    ["deadlines", true, false],
    ["all", true, true],
  ] as const)("with the filter %s shows deadlines %s and events %s", (filter, deadlines, events) => {
    show({ tasks: [task("a", at(6))], events: [event("1", 6)], show: filter });
    const day = cell("Tuesday 6 May 2025");
    expect(within(day).queryByRole("button", { name: "Task a" }) != null).toBe(deadlines);
    expect(within(day).queryByRole("button", { name: /Event 1/ }) != null).toBe(events);
    expect(screen.queryByRole("complementary", { name: "No due date" }) != null).toBe(deadlines);
  });

  it("lists the top-level tasks without a date beside the grid", () => {
    show({ tasks: [task("a", null), task("b", null, { parent_id: "a" }), task("c", at(6))] });
    const side = screen.getByRole("complementary", { name: "No due date" });
    expect(within(side).getByText("No due date (1)")).toBeTruthy();
    expect(within(side).getAllByRole("button").map((b) => b.textContent)).toEqual(["Task a"]);
    cleanup();
    show({ tasks: [task("c", at(6))] });
    expect(screen.getByText("Everything has a date.")).toBeTruthy();
  });
});

describe("dragging a deadline", () => {
  const patched = () => requests.filter((r) => r.method === "PATCH").map((r) => [r.query, (r.body as { due_date: string }).due_date]);

  it("makes it due at 17:00 on the day it is dropped on, then reloads", async () => {
    const onChanged = vi.fn();
    show({ tasks: fiveOnTheSixth, onChanged });
    expect(screen.getByText("Drag a task onto a day to set its due date · click a day to open it")).toBeTruthy();
    await act(async () => drag(cell("Wednesday 14 May 2025"), "a"));
    await vi.waitFor(() => expect(onChanged).toHaveBeenCalled());
    expect(patched()).toEqual([[expect.stringContaining("id=eq.a"), new Date(2025, 4, 14, 17, 0).toISOString()]]);
  });

  it("makes it due at the dropped quarter hour on the time grid, 23:45 at the very bottom", async () => {
    show({ tasks: fiveOnTheSixth, initialMonth: new Date(2025, 4, 6) }, "day");
    expect(screen.getByText("Drag a task onto an hour to make it due then")).toBeTruthy();
    const column = screen.getByRole("group", { name: "Tuesday 6 May 2025" });
    await act(async () => drag(column, "b", 24 * 48));
    await act(async () => drag(column, "c", 9.4 * 48));
    await vi.waitFor(() => expect(patched()).toHaveLength(2));
    expect(patched().map((p) => p[1])).toEqual([new Date(2025, 4, 6, 23, 45).toISOString(), new Date(2025, 4, 6, 9, 30).toISOString()]);
  });

  it("moves a focused deadline a day with the arrow keys, keeping its time, with the same save", async () => {
    const onChanged = vi.fn();
    show({ tasks: fiveOnTheSixth, onChanged });
    const chip = within(cell("Tuesday 6 May 2025")).getByRole("button", { name: /Task b/ });
    chip.focus();
    await act(async () => fireEvent.keyDown(chip, { key: "ArrowRight" }));
    await act(async () => fireEvent.keyDown(chip, { key: "ArrowLeft" }));
    await act(async () => fireEvent.keyDown(chip, { key: "ArrowRight", ctrlKey: true }));
    await act(async () => fireEvent.keyDown(chip, { key: "ArrowUp" }));
    await vi.waitFor(() => expect(onChanged).toHaveBeenCalledTimes(2));
    expect(patched()).toEqual([
      [expect.stringContaining("id=eq.b"), new Date(2025, 4, 7, 9, 0).toISOString()],
      [expect.stringContaining("id=eq.b"), new Date(2025, 4, 5, 9, 0).toISOString()],
    ]);
  });

  it("keeps the focus on the deadline once it is drawn on its new day", async () => {
    const tasks = [task("a", at(6, 9))];
    const grid = (list: GridTask[]) => (
      <CalendarPrefsProvider fromDevice={false}>
        <CalendarGrid events={[]} initialMonth={MAY} tasks={list} />
      </CalendarPrefsProvider>
    );
    localStorage.setItem("varnoke.calendar.view", "month");
    const { rerender } = render(grid(tasks));
    const chip = within(cell("Tuesday 6 May 2025")).getByRole("button", { name: /Task a/ });
    chip.focus();
    await act(async () => fireEvent.keyDown(chip, { key: "ArrowRight" }));
    await vi.waitFor(() => expect(patched()).toHaveLength(1));
    rerender(grid([task("a", at(7, 9))]));
    expect(document.activeElement).toBe(within(cell("Wednesday 7 May 2025")).getByRole("button", { name: /Task a/ }));
  });

  it("moves across a month's end", () => {
    expect(shiftedDue(new Date(2025, 4, 31, 17, 30).toISOString(), 1)).toEqual({ day: new Date(2025, 5, 1), minutes: 17 * 60 + 30 });
    expect(shiftedDue("not a time", 1)).toBeNull();
  });

  it("takes no drop and gives no hint when deadlines cannot be edited", async () => {
    show({ tasks: fiveOnTheSixth, canEdit: false });
    expect(screen.queryByText(/^Drag a task/)).toBeNull();
    await act(async () => drag(cell("Wednesday 14 May 2025"), "a"));
    await act(async () => fireEvent.keyDown(within(cell("Tuesday 6 May 2025")).getByRole("button", { name: /Task a/ }), { key: "ArrowRight" }));
    expect(patched()).toEqual([]);
  });
});
