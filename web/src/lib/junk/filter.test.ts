import { describe, expect, it } from "vitest";
import { chiSquareTail, tokenProbability } from "./filter";

describe("token probability", () => {
  it.each([
    ["seen only in junk, 3 of 30", 3, 0, 30, 30, 0.935],
    ["seen only in wanted mail, 3 of 30", 0, 3, 30, 30, 0.065],
    ["clamped when seen often in one kind", 200, 0, 200, 200, 0.99],
  ])("%s", (_, spam, ham, S, H, f) => {
    expect(tokenProbability(spam, ham, S, H)).toBeCloseTo(f, 3);
  });

  it("gives no clue for a token seen once in each kind at equal rates", () => {
    expect(tokenProbability(1, 1, 30, 30)).toBeNull();
  });

  it("chi-square tail matches the closed form for 2 degrees of freedom and never exceeds 1", () => {
    expect(chiSquareTail(3, 2)).toBeCloseTo(Math.exp(-1.5), 12);
    expect(chiSquareTail(0, 300)).toBe(1);
  });
});
