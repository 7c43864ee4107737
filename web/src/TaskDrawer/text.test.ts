import { describe, expect, it } from "vitest";
import { activityText, commentPieces, historyBeganLate, inStatusText, linkLabel, openableUrl, statDuration, statusStays, statusTime, timeByStatus, type CommentPiece } from "./text";

/** The pieces as compact text: **b**, _i_, ~~s~~, `c`, @name, [label](url). */
function show(pieces: CommentPiece[]): string {
  return pieces
    .map((p) => {
      switch (p.kind) {
        case "text":
          return p.text;
        case "code":
          return `\`${p.text}\``;
        case "mention":
          return `@${p.name}<${p.id.slice(0, 4)}>`;
        case "link":
          return `[${p.label}](${p.url})`;
        case "bold":
          return `B(${show(p.children)})`;
        case "italic":
          return `I(${show(p.children)})`;
        case "strike":
          return `S(${show(p.children)})`;
      }
    })
    .join("");
}

const ANN = "11111111-2222-3333-4444-555555555555";

describe("comment text", () => {
  it.each([
    ["**bold** and _italic_", "B(bold) and I(italic)"],
    ["2*3*4 stays plain", "2*3*4 stays plain"],
    ["a *single* star is bold too", "a B(single) star is bold too"],
    ["~~gone~~, really", "S(gone), really"],
    ["`code with **stars**` here", "`code with **stars**` here"],
    ["**outer _inner_ text**", "B(outer I(inner) text)"],
    ["(_quoted_)", "(I(quoted))"],
    ["* not a marker *", "* not a marker *"],
    ["snake_case_name stays", "snake_case_name stays"],
    ["an _unclosed marker", "an _unclosed marker"],
    ["**", "**"],
    [`hi @[Ann Lee](${ANN}) look`, "hi @Ann Lee<1111> look"],
    ["see https://example.com/a_b_c.", "see [example.com/a_b_c](https://example.com/a_b_c)."],
    ["(https://example.com/x)", "([example.com/x](https://example.com/x))"],
    ["<b>not html</b>", "<b>not html</b>"],
    ["javascript:alert(1) stays text", "javascript:alert(1) stays text"],
  ])("%s", (text, want) => {
    expect(show(commentPieces(text))).toBe(want);
  });

  it("reads a long run of markers that never close (each opening does not scan the rest again)", () => {
    const text = " _a".repeat(200_000);
    expect(show(commentPieces(text))).toBe(text);
  });
});

describe("link labels", () => {
  it.each([
    ["https://docs.google.com/spreadsheets/d/abc/edit", "Google Sheet"],
    ["https://docs.google.com/document/d/abc/edit", "Google Doc"],
    ["https://drive.google.com/drive/folders/xyz", "Google Drive folder"],
    ["https://drive.google.com/file/d/xyz/view", "Google Drive file"],
    ["https://www.example.com/", "example.com"],
    ["https://example.com/a/b/?q=1", "example.com/a/b?…"],
    ["https://example.com/page#top", "example.com/page#…"],
    ["https://example.com/caf%C3%A9/menu", "example.com/café/menu"],
    ["https://example.com/100%/off%zz", "example.com/100%/off%zz"],
    ["https://example.com/projects/2025/quarterly/reports/final-summary.pdf", "example.com/projects/…/final-summary.pdf"],
    ["https://example.com/projects/2025/quarterly/a-very-long-file-name-indeed.pdf", "example.com/projects/…/a-very-long-file…"],
    ["https://example.com/a-single-part-that-is-very-long-and-goes-on-and-on", "example.com/a-single-part-th…"],
  ])("%s", (url, want) => {
    expect(linkLabel(url)).toBe(want);
  });

  it.each([
    ["https://example.com/x", "https://example.com/x"],
    ["HTTP://Example.com", "http://example.com/"],
    ["javascript:alert(1)", null],
    ["mailto:a@b.c", null],
    ["file:///etc/passwd", null],
    ["not a url", null],
  ])("only http and https open: %s", (text, want) => {
    expect(openableUrl(text)).toBe(want);
  });
});

describe("activity sentences", () => {
  it.each([
    [{ verb: "created" }, "created this task"],
    [{ verb: "status", meta: { from: "To do", to: "Done", reason: "shipped" } }, "moved it from To do to Done (shipped)"],
    [{ verb: "status", meta: { to_list: "l2", from: "A", to: "B" } }, "moved it to another list, from A to B"],
    [{ verb: "state", meta: { state: "On Hold", previous: "Active", reason: "waiting" } }, "set the state to On Hold (was Active) · waiting"],
    [{ verb: "state", meta: { previous: "On Hold" } }, "cleared the hold On Hold — this status has no state"],
    [{ verb: "due_date", meta: {} }, "cleared the due date"],
    [{ verb: "priority", meta: { from: null, to: 1 } }, "changed priority from None to Urgent"],
    [{ verb: "assigned", meta: { person: null } }, "assigned someone"],
    [{ verb: "untagged", meta: { tag: { name: "bug" } } }, "removed the tag bug"],
    [
      { verb: "automation_failed", meta: { rule: "Triage", actions: ["set_priority"], failed: ["assign"], error: "no access" } },
      "the rule Triage set the priority — and could not assigned somebody (no access)",
    ],
    [{ verb: "teleported" }, "teleported"],
    [{}, "did something"],
  ])("%j", (row, want) => {
    expect(activityText(row)).toBe(want);
  });
});

describe("durations of statistics", () => {
  it.each([
    [10_000, "1 min"],
    [59 * 60_000, "59 min"],
    [90 * 60_000, "1.5 h"],
    [47.9 * 3_600_000, "47.9 h"],
    [72 * 3_600_000, "3.0 days"],
  ])("%d ms", (ms, want) => {
    expect(statDuration(ms)).toBe(want);
  });
});

describe("time in the current status", () => {
  const m = (x: number) => `${x}m`;
  it.each([
    [{ actual_minutes: 30 }, true, "30m", false],
    [{ actual_minutes: 30, planned_minutes: 60 }, true, "30m of 60m planned", false],
    [{ actual_minutes: 90, planned_minutes: 60 }, true, "90m of 60m planned · over by 30m", true],
    [{ actual_minutes: 50, current_minutes: 20, visits: 2 }, true, "20m · visit 2 · 50m here in all", false],
    [{ budget_percent: 25 }, false, "this status is budgeted as a share of the estimate — set an estimate to see the target", false],
    [{ budget_percent: 25, planned_minutes: 30, actual_minutes: 10 }, true, "10m of 30m planned", false],
  ])("%j", (row, hasEstimate, text, over) => {
    expect(inStatusText(row, hasEstimate, m)).toEqual({ text, over });
  });

  it.each([
    [0, "0h 0m"],
    [59.6, "1h 0m"],
    [125, "2h 5m"],
    [-3, "0h 0m"],
  ])("%d minutes read %s", (minutes, text) => {
    expect(statusTime(minutes)).toBe(text);
  });
});

describe("a history that began after the task", () => {
  const made = "2026-01-01T00:00:00Z";
  it.each([
    ["begins with the task", made, [{ entered_at: "2026-01-01T00:00:30Z" }], null],
    ["begins days later", made, [{ entered_at: "2026-01-04T09:00:00Z" }, { entered_at: "2026-01-03T09:00:00Z" }], Date.parse("2026-01-03T09:00:00Z")],
    ["has no rows", made, [], null],
    ["has no creation time", null, [{ entered_at: "2026-01-04T09:00:00Z" }], null],
  ])("%s", (_name, createdAt, rows, late) => {
    expect(historyBeganLate(createdAt, rows)).toBe(late);
  });
});

describe("status history", () => {
  const h = (n: number) => new Date(Date.UTC(2026, 0, 1, n)).toISOString();
  const statusRows = [
    { status_id: "doing", entered_at: h(2), left_at: h(6) },
    { status_id: "todo", entered_at: h(0), left_at: h(2) },
    { status_id: "doing", entered_at: h(8), left_at: null },
    { status_id: "review", entered_at: h(6), left_at: h(8) },
  ];
  const stateRows = [
    { state: "active", entered_at: h(2), left_at: h(3) },
    { state: "hold_manual", entered_at: h(3), left_at: h(5) },
    { state: "active", entered_at: h(5), left_at: null },
  ];
  const now = Date.parse(h(10));
  const stays = statusStays(statusRows, stateRows, (s) => s.startsWith("hold"), now);

  it("reads the stays in order, with the holds inside each", () => {
    expect(stays.map((s) => [s.statusId, (s.to - s.from) / 3_600_000, s.holdMs / 3_600_000, s.holds, s.states.map((x) => x.state)])).toEqual([
      ["todo", 2, 0, 0, []],
      ["doing", 4, 2, 1, ["active", "hold_manual", "active"]],
      ["review", 2, 0, 0, ["active"]],
      ["doing", 2, 0, 0, ["active"]],
    ]);
  });

  it("totals each status once, a stay still open counted to now", () => {
    const { totals, states, whole } = timeByStatus(stays);
    const hours = (byState: Record<string, number>) => Object.fromEntries(Object.entries(byState).map(([k, ms]) => [k, ms / 3_600_000]));
    expect(totals.map((t) => [t.statusId, t.ms / 3_600_000, t.holdMs / 3_600_000, hours(t.byState)])).toEqual([
      ["todo", 2, 0, {}],
      ["doing", 6, 2, { active: 4, hold_manual: 2 }],
      ["review", 2, 0, { active: 2 }],
    ]);
    expect(states).toEqual(["active", "hold_manual"]);
    expect(whole / 3_600_000).toBe(10);
  });
});
