import { describe, expect, it } from "vitest";
import { DEFAULT_TAGS, keywordDisplayName, tagKeyFromName, tagsOf, upsertTag } from "./tags";

describe("tag keywords from names", () => {
  it.each([
    ["Project (Q3)", [], "project__q3_"],
    ["Project (Q3)", ["PROJECT__Q3_"], "project__q3_A"],
    ["Project (Q3)", ["project__q3_", "project__q3_a"], "project__q3_AA"],
    ['a/b{c%d*e<f>g\\h"i]j', [], "a_b_c_d_e_f_g_h_i_j"],
    ["   ", [], "tag"],
    ["Δουλειά", [], "&A7QDvwPFA7sDtQO5A6w-"],
  ])("%s beside %j gives %s", (name, existing, key) => {
    expect(tagKeyFromName(name, existing)).toBe(key);
  });

  it("shows a keyword without a tag decoded, underscores as spaces", () => {
    expect(keywordDisplayName("&A5QDvwPFA7sDtQO5A6w-_2")).toBe("Δουλειά 2");
  });
});

describe("changing the tag list", () => {
  it.each([
    [{ name: "  " }, "A tag needs a name."],
    [{ name: "x".repeat(41) }, "That name is too long for a tag."],
    [{ name: " work " }, "There is a tag called work already."],
    [{ key: "$label1", name: "PERSONAL" }, "There is a tag called PERSONAL already."],
  ])("refuses %j", (tag, message) => {
    expect(() => upsertTag(DEFAULT_TAGS, { colour: "#0F9D9A", ...tag })).toThrow(message);
  });

  it("renames in place by key, keeping the case of a name of its own, and appends a new one", () => {
    const renamed = upsertTag(DEFAULT_TAGS, { key: "$label2", name: "WORK", colour: "#0F9D9A" });
    expect(renamed[1]).toEqual({ key: "$label2", name: "WORK", colour: "#0F9D9A" });
    const added = upsertTag(renamed, { name: " Invoices ", colour: "#795548" });
    expect(added.at(-1)).toEqual({ key: "invoices", name: "Invoices", colour: "#795548" });
    expect(added).toHaveLength(6);
  });

  it("finds the defined tags of a column in list order", () => {
    expect(tagsOf(" $label3 $label1 other ", DEFAULT_TAGS).map((t) => t.name)).toEqual(["Important", "Personal"]);
    expect(tagsOf(null, DEFAULT_TAGS)).toEqual([]);
  });
});
