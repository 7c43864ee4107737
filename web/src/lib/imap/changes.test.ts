import { describe, expect, it } from "vitest";
import { parseVanished } from "./changes";

const lines = (...texts: string[]) => texts.map((text) => ({ text, literals: [] }));

describe("parseVanished", () => {
  it.each([
    ["an EARLIER answer with ranges", ["* VANISHED (EARLIER) 3:5,9"], [3, 4, 5, 9]],
    ["an answer without EARLIER, and other lines around it", ["* 2 FETCH (UID 7 FLAGS ())", "* VANISHED 12", "* OK done"], [12]],
    ["two lines", ["* VANISHED (EARLIER) 1", "* VANISHED 2:3"], [1, 2, 3]],
    ["none", ["* 2 FETCH (UID 7 FLAGS ())"], []],
    ["an unreadable set", ["* VANISHED (EARLIER) 3:x"], null],
    ["a set too long to expand", ["* VANISHED (EARLIER) 1:4000000000"], null],
  ])("%s", (_, texts, expected) => {
    expect(parseVanished(lines(...texts))).toEqual(expected);
  });
});
