import { describe, expect, it } from "vitest";
import { countLabel } from "./mailView";
import { expandIds, nextSelection } from "./selection";

describe("nextSelection", () => {
  it.each([
    ["the row after the furthest one gone", [1, 2, 3, 4, 5], [2, 3], 4],
    ["skips rows that go too", [1, 2, 3, 4, 5], [4, 2, 5, 3], 1],
    ["the last row gone: the one before", [1, 2, 3], [3], 2],
    ["every row gone: nothing", [1, 2], [1, 2], null],
    ["ids not listed: the first row", [7, 8], [99], 7],
    ["nothing listed", [], [1], null],
  ])("%s", (_, order, gone, want) => {
    expect(nextSelection(order, gone)).toBe(want);
  });
});

describe("expandIds", () => {
  it("replaces conversation heads by their members once each", () => {
    const groups = new Map([
      [10, [10, 11, 12]],
      [20, [20, 12]],
    ]);
    expect(expandIds([10, 5, 20, 11], groups)).toEqual([10, 11, 12, 5, 20]);
  });
});

describe("countLabel", () => {
  it.each([
    [1, "Moved to Trash"],
    [0, "Moved to Trash"],
    [3, "Moved to Trash — 3 messages"],
  ])("%i", (n, want) => {
    expect(countLabel(n, "Moved to Trash")).toBe(want);
  });
});
