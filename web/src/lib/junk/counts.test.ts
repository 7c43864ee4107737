import { describe, expect, it } from "vitest";
import { stillNeeded } from "./counts";

describe("what the filter still needs", () => {
  it.each([
    [{ spam: 25, ham: 3 }, "It starts moving mail once it has seen 20 of each: 17 more good."],
    [{ spam: 0, ham: 0 }, "It starts moving mail once it has seen 20 of each: 20 more junk and 20 more good."],
    [{ spam: 19, ham: 20 }, "It starts moving mail once it has seen 20 of each: 1 more junk."],
    [{ spam: 20, ham: 40 }, null],
  ])("%j", (counts, text) => {
    expect(stillNeeded(counts)).toBe(text);
  });
});
