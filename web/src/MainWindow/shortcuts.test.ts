// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { arrowTarget, shortcutFor, typingTarget } from "./shortcuts";

const key = (k: string, mods: Partial<Record<"ctrlKey" | "metaKey" | "shiftKey" | "altKey", boolean>> = {}) => ({
  key: k,
  ctrlKey: false,
  metaKey: false,
  shiftKey: false,
  altKey: false,
  ...mods,
});

describe("shortcutFor", () => {
  it.each([
    ["Delete deletes", key("Delete"), 1, "delete"],
    ["Backspace deletes", key("Backspace"), 2, "delete"],
    ["Shift+Backspace erases", key("Backspace", { shiftKey: true }), 1, "erase"],
    ["Delete with nothing selected does nothing", key("Delete"), 0, null],
    ["Ctrl+Z undoes with nothing selected", key("z", { ctrlKey: true }), 0, "undo"],
    ["Meta+Z undoes too", key("z", { metaKey: true }), 0, "undo"],
    ["Ctrl+Shift+Z is not undo", key("Z", { ctrlKey: true, shiftKey: true }), 0, null],
    ["Ctrl+A selects all", key("a", { ctrlKey: true }), 0, "selectAll"],
    ["Ctrl+P prints one message", key("p", { ctrlKey: true }), 1, "print"],
    ["Ctrl+P with two selected is left to the browser", key("p", { ctrlKey: true }), 2, null],
    ["Ctrl+Shift+J marks junk", key("J", { ctrlKey: true, shiftKey: true }), 1, "junk"],
    ["Escape empties a selection", key("Escape"), 1, "clear"],
    ["Escape without a selection is left alone", key("Escape"), 0, null],
    ["a digit tags", key("3"), 1, "tag"],
    ["Alt and a digit does not", key("3", { altKey: true }), 1, null],
    ["Ctrl and an arrow does not move", key("ArrowDown", { ctrlKey: true }), 1, null],
  ])("%s", (_, e, count, want) => {
    expect(shortcutFor(e, count)?.do ?? null).toBe(want);
  });
});

describe("arrowTarget", () => {
  it.each([
    [[1, 2, 3], [], true, 1],
    [[1, 2, 3], [1], true, 2],
    [[1, 2, 3], [3], true, 3],
    [[1, 2, 3], [1], false, 1],
    [[1, 2, 3], [2, 3], false, 2],
    [[], [], true, null],
  ])("order %j, selection %j, down %s", (order, selection, down, want) => {
    expect(arrowTarget(order, selection, down)).toBe(want);
  });
});

describe("typingTarget", () => {
  it("takes fields, editable content and anything inside a dialog as typing", () => {
    document.body.innerHTML = `<input id="i"><div contenteditable="true"><p id="p">x</p></div><div role="dialog"><button id="b">b</button></div><div id="row" role="option"></div>`;
    const at = (id: string) => document.getElementById(id);
    expect([at("i"), at("p"), at("b"), at("row")].map(typingTarget)).toEqual([true, true, true, false]);
  });
});
