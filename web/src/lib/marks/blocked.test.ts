import { describe, expect, it } from "vitest";
import { isBlocked, normaliseBlockEntry } from "./blocked";

describe("block entries", () => {
  it.each([
    ["<Spam@Example.COM>", "spam@example.com"],
    ["  @Example.com ", "@example.com"],
    ["spam", null],
    ["spam@localhost", null],
    ["@example", null],
    ["a b@example.com", null],
    ["a@b@example.com", null],
  ])("%j reads as %j", (text, entry) => {
    expect(normaliseBlockEntry(text)).toBe(entry);
  });

  it("a domain entry blocks that domain only, not its subdomains", () => {
    const list = ["@example.com", "one@other.org"];
    expect(isBlocked(list, "Anyone@EXAMPLE.com")).toBe(true);
    expect(isBlocked(list, "x@mail.example.com")).toBe(false);
    expect(isBlocked(list, "one@other.org")).toBe(true);
    expect(isBlocked(list, "two@other.org")).toBe(false);
    expect(isBlocked(list, null)).toBe(false);
  });
});
