import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  classNames,
  dayLabel,
  dueDateClass,
  formatMinutes,
  hexToRgba,
  initialsOf,
  longDateTime,
  mentionIds,
  parseMinutes,
  personDisplayName,
  relativeTime,
  uniqueValues,
} from "./helpers";
import { contactInitials, nameHue } from "./ContactAvatar";
import { layerZIndex } from "./layerStack";

describe("people", () => {
  it.each([
    [null, "?"],
    [{}, "?"],
    [{ initials: "QZ", full_name: "Ann Bell" }, "QZ"],
    [{ full_name: "ann bell carter" }, "AB"],
    [{ full_name: "  Zoë  " }, "Z"],
    [{ email: "jane.doe@example.org" }, "JD"],
    [{ email: "x_y-z@example.org" }, "XY"],
    [{ full_name: "", email: "" }, "?"],
  ])("initialsOf(%j) is %s", (person, want) => {
    expect(initialsOf(person)).toBe(want);
  });

  it.each([
    [{ full_name: "Ann Bell", email: "a@b.c" }, "Ann Bell"],
    [{ email: "jane.doe@example.org" }, "jane.doe"],
    [{}, "Unknown"],
    [null, "Unknown"],
  ])("personDisplayName(%j) is %s", (person, want) => {
    expect(personDisplayName(person)).toBe(want);
  });

  it("derives the contact avatar's hue and initials from the name", () => {
    // h = (h*31 + code) mod 360: "A" → 65, "Ab" → (65*31 + 98) mod 360 = 2113 mod 360 = 313.
    expect([nameHue(""), nameHue("A"), nameHue("Ab")]).toEqual([0, 65, 313]);
    expect([contactInitials("ada lovelace byron"), contactInitials("   "), contactInitials("Ölaf")]).toEqual([
      "AL",
      "?",
      "Ö",
    ]);
  });
});

describe("durations", () => {
  it.each([
    [0, "—"],
    [-5, "—"],
    [null, "—"],
    [60, "1h"],
    [125, "2h 5m"],
    [5, "5m"],
  ])("formatMinutes(%s) is %s", (n, want) => {
    expect(formatMinutes(n)).toBe(want);
  });

  it.each([
    ["1.5", 90],
    ["2", 120],
    ["2h 30m", 150],
    [" 2H30M ", 150],
    ["45m", 45],
    ["1.5h", 90],
    ["2 h 5 m", 125],
    ["", null],
    ["soon", null],
    ["h", null],
    ["3 days", null],
  ])("parseMinutes(%j) is %s", (text, want) => {
    expect(parseMinutes(text)).toBe(want);
  });
});

describe("small helpers", () => {
  it("joins truthy class names from strings, arrays and flag objects", () => {
    expect(classNames("a", false, null, ["b", ["c", undefined]], { d: true, e: false }, 0, "")).toBe("a b c d");
  });

  it("keeps first-seen order of distinct values", () => {
    expect(uniqueValues([3, 1, 3, 2, 1])).toEqual([3, 1, 2]);
  });

  it.each([
    ["#fff", 0.5, "rgba(255, 255, 255, 0.5)"],
    ["1f7fb8", 1, "rgba(31, 127, 184, 1)"],
    ["#F09035", 0.2, "rgba(240, 144, 53, 0.2)"],
  ])("hexToRgba(%s, %s)", (hex, alpha, want) => {
    expect(hexToRgba(hex, alpha)).toBe(want);
  });

  it("finds distinct mention ids in first-seen order, either case", () => {
    const a = "0f8fad5b-d9cb-469f-a165-70867728950e";
    const b = "7C9E6679-7425-40DE-944B-E07FC1F90AE7";
    const text = `hi @[Ann](${a}) and @[Bo B](${b}), again @[Ann](${a}); not @Ann(${a}) nor @[x](1234)`;
    expect(mentionIds(text)).toEqual([a, b]);
  });

  it.each([
    [0, 66],
    [1, 69],
    [2, 72],
    [3, 75],
    [4, 78],
    [9, 78],
  ])("layer %i has z-index %i", (i, z) => {
    expect(layerZIndex(i)).toBe(z);
  });
});

describe("dates", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date(2025, 2, 12, 10, 0)); // Wed 12 Mar 2025, 10:00 local
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it("writes long dates with a time only when there is one", () => {
    expect(longDateTime("2025-03-04T09:30:00")).toBe("4 Mar 2025 at 09:30");
    expect(longDateTime("2025-03-04")).toBe("4 Mar 2025");
    expect(longDateTime(null)).toBe("");
  });

  it.each([
    ["2025-03-12", "Today"],
    ["2025-03-13T08:05:00", "Tomorrow 08:05"],
    ["2025-03-11", "Yesterday"],
    ["2025-04-02T00:00:00", "2 Apr"],
    ["", ""],
  ])("dayLabel(%j) is %j", (iso, want) => {
    expect(dayLabel(iso)).toBe(want);
  });

  it.each([
    [null, false, "text-ink-500"],
    ["2025-03-01", true, "text-ink-500"],
    ["2025-03-11T23:59:00", false, "text-red-600 font-medium"],
    ["2025-03-12T23:00:00", false, "text-accent-600 font-medium"],
    ["2025-03-14T00:30:00", false, "text-accent-600"],
    ["2025-03-15T00:00:00", false, "text-ink-500"],
  ])("dueDateClass(%j, done %s)", (iso, done, want) => {
    expect(dueDateClass(iso, done)).toBe(want);
  });

  it("says how far away a date is", () => {
    expect(relativeTime("2025-03-09T10:00:00")).toBe("3 days ago");
    expect(relativeTime("2025-03-12T12:00:00")).toBe("in 2 hours");
  });
});
