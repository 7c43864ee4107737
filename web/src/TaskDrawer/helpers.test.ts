import { describe, expect, it, vi } from "vitest";
import type { Task } from "../lib/workspace/tasks";
import { orderPeople } from "./Access";
import { grantCounts } from "./assign";
import { dependencyRefusal } from "./Checklists";
import { mentionQuery, toggleMarker } from "./Comments";
import { fieldLink } from "./CustomFieldEditor";
import { emojiQuery, recentEmoji, recordEmoji, searchEmoji } from "./emoji";
import { readTypedDate } from "./dates";
import { splitBySize } from "./Files";
import { draggedWidth, keptWidth, panelWidth } from "./frame";
import { currentWork, meetingRoomName, meetingUrl } from "./People";
import { viewersText } from "./viewers";

describe("panel width", () => {
  it.each([
    { name: "narrow default in a wide window", args: [1240, false, null] as [number, boolean, number | null], want: 820 },
    { name: "wide mode: 96 % of the window", args: [1240, true, null] as [number, boolean, number | null], want: 1190.4 },
    { name: "wide mode stops at 1400", args: [2000, true, null] as [number, boolean, number | null], want: 1400 },
    { name: "the smallest window is covered", args: [380, false, null] as [number, boolean, number | null], want: 380 },
    { name: "a kept width holds", args: [1240, false, 600] as [number, boolean, number | null], want: 600 },
    { name: "a kept width leaves 40 pixels of the window", args: [900, false, 1000] as [number, boolean, number | null], want: 860 },
  ])("$name", ({ args, want }) => {
    expect(panelWidth(...args)).toBeCloseTo(want);
  });

  it("a drag stays between 420 and the window less 40; a width of 380 is never kept", () => {
    expect(draggedWidth(1240, 1000)).toBe(420);
    expect(draggedWidth(1240, 0)).toBe(1200);
    expect(draggedWidth(1240, 540)).toBe(700);
    expect(keptWidth(380)).toBeNull();
    expect(keptWidth(420)).toBe(420);
  });
});

describe("typed dates", () => {
  it.each([
    ["2025-03-04", null],
    ["2024-02-29", null],
    ["2025-02-29", "That is not a date."],
    ["next tuesday", "That is not a date."],
    ["2025-13-01", "That is not a date."],
    ["1999-12-31", "The year 1999 looks like a slip — dates here run from 2000 to 2100."],
    ["2101-01-01", "The year 2101 looks like a slip — dates here run from 2000 to 2100."],
  ])("%s", (text, problem) => {
    const got = readTypedDate(text);
    expect(got.ok ? null : got.message).toBe(problem);
  });
});

describe("comment input", () => {
  it.each([
    ["@an", 3, { start: 0, query: "an" }],
    ["hi @Ann L", 9, { start: 3, query: "Ann L" }],
    ["mail a@b", 8, null],
    ["@" + "x".repeat(25), 26, null],
    ["done", 4, null],
  ])("the mention typed in %j", (text, caret, want) => {
    expect(mentionQuery(text, caret)).toEqual(want);
  });

  it.each([
    { text: "make it bold", sel: [8, 12], marker: "**", want: { text: "make it **bold**", from: 10, to: 14 } },
    { text: "make it **bold**", sel: [10, 14], marker: "**", want: { text: "make it bold", from: 8, to: 12 } },
    { text: "make it **bold**", sel: [8, 16], marker: "**", want: { text: "make it bold", from: 8, to: 12 } },
    { text: "x", sel: [1, 1], marker: "~~", want: { text: "x~~~~", from: 3, to: 3 } },
  ])("$marker around $sel of $text", ({ text, sel, marker, want }) => {
    expect(toggleMarker(text, sel[0]!, sel[1]!, marker)).toEqual(want);
  });
});

describe("refusals and limits", () => {
  it.each([
    ["would create a circular dependency chain", "That link would create a circular dependency."],
    ['duplicate key value violates unique constraint "task_dependencies_pkey"', "Those two are already linked."],
    ["permission denied", "permission denied"],
    ["", "Could not link those tasks."],
  ])("linking refused with %j", (message, want) => {
    expect(dependencyRefusal(new Error(message))).toBe(want);
  });

  it.each([
    { files: [{ name: "a.pdf", size: 1 }], ok: 1, message: null },
    { files: [{ name: "big (1).mov", size: 26 * 1024 * 1024 }, { name: "a.pdf", size: 1 }], ok: 1, message: '"big (1).mov" is over the 25 MB limit. Link to it from the description instead.' },
    {
      files: [{ name: "x", size: 30e6 }, { name: "y", size: 40e6 }],
      ok: 0,
      message: "2 files are over the 25 MB limit. Link to it from the description instead.",
    },
  ])("files over 25 MB: $message", ({ files, ok, message }) => {
    const got = splitBySize(files);
    expect([got.ok.length, got.message]).toEqual([ok, message]);
  });

  it.each([
    ["https://example.com/a", "https://example.com/a"],
    ["example.com/docs", "https://example.com/docs"],
    ["javascript:alert(1)", null],
    ["mailto:a@b.c", null],
    ["plain words", null],
  ])("a url field's open button for %j", (text, want) => {
    expect(fieldLink(text)).toBe(want);
  });
});

describe("people", () => {
  it("a video meeting's room and address", () => {
    const room = meetingRoomName("12345678-9abc-def0-1234-56789abcdef0", "aaaa-bbbb");
    expect(room).toBe("varnoke12345678aaaabbbb");
    expect(meetingUrl(room, "meet.example.org")).toBe(
      "https://meet.example.org/varnoke12345678aaaabbbb#config.prejoinPageEnabled=false&config.startWithVideoMuted=true",
    );
  });

  it.each([
    [[], ""],
    [["Ann"], "Ann is looking at this too"],
    [["Ann", "Bob", "Cy"], "Ann, Bob and Cy are looking at this too"],
  ])("viewers %j", (names, want) => {
    expect(viewersText(names)).toBe(want);
  });

  const t = (name: string, kind: string | null, statusName: string, due: string | null, extra: Partial<Task> = {}) =>
    ({ id: name, name, status: kind ? { id: name, name: statusName, kind, type: kind === "end" ? "closed" : null } : null, due_date: due, priority: null, updated_at: "2026-01-01T00:00:00Z", ...extra }) as unknown as Task;
  const tasks = [
    t("later", "start", "To do", "2026-03-01"),
    t("review", "intermediate", "In review", "2026-02-01"),
    t("doing", "intermediate", "Doing", "2026-04-01"),
    t("late", "start", "To do", "2026-01-01"),
    t("finished", "end", "Done", "2025-01-01"),
  ];
  it.each([
    ["All not closed", "Current work first", ["doing", "review", "late", "later"]],
    ["Overdue", "Due date", ["late"]],
    ["Not started", "Due date", ["late", "later"]],
    ["Review", "Due date", ["review"]],
  ] as const)("current work: %s by %s", (filter, order, want) => {
    expect(currentWork(tasks, filter, order, Date.parse("2026-01-15")).map((x) => x.name)).toEqual(want);
  });
});

describe("emoji", () => {
  it.each([
    ["tad", ["🎉"]],
    ["thumbs", ["👍", "👎"]],
    ["smile", ["😀", "🙂", "😅"]],
    ["zzzz", []],
  ])("searching %j", (q, want) => {
    expect(searchEmoji(q).map((x) => x.char)).toEqual(want);
  });

  it.each([
    ["so :tad", 7, { start: 3, query: "tad" }],
    [":+1", 3, null],
    ["12:30", 5, null],
  ])("the emoji typed in %j", (text, caret, want) => {
    expect(emojiQuery(text, caret)).toEqual(want);
  });

  it("the ninth emoji used pushes the oldest out; a repeat moves to the front", () => {
    const store = new Map<string, string>();
    vi.stubGlobal("localStorage", { getItem: (k: string) => store.get(k) ?? null, setItem: (k: string, v: string) => store.set(k, v), removeItem: (k: string) => store.delete(k) });
    try {
      const used = ["1", "2", "3", "4", "5", "6", "7", "8"];
      for (const x of used) recordEmoji(x);
      expect(recentEmoji()).toEqual(["8", "7", "6", "5", "4", "3", "2", "1"]);
      recordEmoji("9");
      expect(recentEmoji()).toEqual(["9", "8", "7", "6", "5", "4", "3", "2"]);
      recordEmoji("5");
      expect(recentEmoji()).toEqual(["5", "9", "8", "7", "6", "4", "3", "2"]);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe("people lists", () => {
  it("the user first, then those here now, then the others, each by name", () => {
    const p = (id: string, full_name: string) => ({ id, full_name });
    const got = orderPeople([p("z", "Zed"), p("b", "Bea"), p("me", "Me"), p("a", "Al"), p("y", "Yan")], "me", new Set(["y", "z"]));
    expect(got.map((x) => x.full_name)).toEqual(["Me", "Yan", "Zed", "Al", "Bea"]);
  });
});

describe("what a grant covers", () => {
  it("counts the lists and tasks of the list, its folder and its space", () => {
    const lists = [
      { id: "l1", folder_id: "f1", space_id: "s1" },
      { id: "l2", folder_id: "f1", space_id: "s1" },
      { id: "l3", folder_id: null, space_id: "s1" },
      { id: "l4", folder_id: null, space_id: "s2" },
    ];
    const stats = [
      { list_id: "l1", tasks: 3 },
      { list_id: "l2", tasks: 4 },
      { list_id: "l3", tasks: 5 },
      { list_id: "l4", tasks: 100 },
    ];
    expect(grantCounts(stats, lists, { list: { id: "l1", name: "" }, folder: { id: "f1", name: "" }, space: { id: "s1", name: "" } })).toEqual({
      list: { lists: 1, tasks: 3 },
      folder: { lists: 2, tasks: 7 },
      space: { lists: 3, tasks: 12 },
    });
  });
});
