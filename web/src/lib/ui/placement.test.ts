import { describe, expect, it } from "vitest";
import { placeMenu, type PlacementInput } from "./placement";

const viewport = { width: 1000, height: 800 };
const base: Omit<PlacementInput, "trigger"> = { viewport, width: 240, maxHeight: 320, align: "start", side: "below" };
const rect = (left: number, top: number, w = 100, h = 30) => ({ left, top, right: left + w, bottom: top + h });

describe("menu placement", () => {
  it.each([
    ["below, room underneath", rect(100, 100), {}, { left: 100, top: 136, maxHeight: 320 }],
    ["below, aligned to the end", rect(500, 100), { align: "end" as const }, { left: 360, top: 136, maxHeight: 320 }],
    // 700 + 30 + 6 + 320 > 800: opens upwards, 700 - 6 - 320.
    ["below, near the bottom opens upwards", rect(100, 700), {}, { left: 100, top: 374, maxHeight: 320 }],
    ["below, upwards but never above 8", rect(100, 200, 100, 500), {}, { left: 100, top: 8, maxHeight: 320 }],
    ["below, clamped at the right edge", rect(900, 100), {}, { left: 752, top: 136, maxHeight: 320 }],
    ["below, clamped at the left edge", rect(50, 100), { align: "end" as const }, { left: 8, top: 136, maxHeight: 320 }],
    ["beside, room on the right", rect(100, 300), { side: "beside" as const }, { left: 208, top: 260, maxHeight: 320 }],
    // 900 + 100 + 8 + 240 > 1000: opens on the left, 900 - 8 - 240.
    ["beside, near the right edge opens left", rect(900, 300, 50), { side: "beside" as const }, { left: 652, top: 260, maxHeight: 320 }],
    ["beside, top clamped to the window", rect(100, 750), { side: "beside" as const }, { left: 208, top: 472, maxHeight: 320 }],
    ["beside, top never above 8", rect(100, 10), { side: "beside" as const }, { left: 208, top: 8, maxHeight: 320 }],
  ])("%s", (_name, trigger, extra, want) => {
    expect(placeMenu({ ...base, ...extra, trigger })).toEqual(want);
  });

  it("limits the height to the window less 16 pixels", () => {
    const p = placeMenu({ ...base, viewport: { width: 1000, height: 200 }, trigger: rect(10, 10) });
    expect(p.maxHeight).toBe(184);
  });
});
