import fc from "fast-check";
import { describe, expect, it } from "vitest";
import { mutf7Decode, mutf7Encode } from "./mutf7";

describe("modified UTF-7", () => {
  it.each([
    ["INBOX", "INBOX"],
    ["Tom & Jerry", "Tom &- Jerry"],
    ["Entwürfe", "Entw&APw-rfe"],
    ["台北", "&U,BTFw-"],
    ["~peter/mail/台北/日本語", "~peter/mail/&U,BTFw-/&ZeVnLIqe-"],
    ["Ablage 😀", "Ablage &2D3eAA-"],
  ])("%s ⇄ %s", (text, wire) => {
    expect(mutf7Encode(text)).toBe(wire);
    expect(mutf7Decode(wire)).toBe(text);
  });

  it("round-trips a name with an ampersand, accents and characters outside the BMP", () => {
    const name = "Café & Crème/𝄞 Noten/Ελληνικά";
    expect(mutf7Encode(name)).toMatch(/^[\x20-\x7e]*$/);
    expect(mutf7Decode(mutf7Encode(name))).toBe(name);
  });

  it("round-trips any text", () => {
    fc.assert(fc.property(fc.string({ unit: "grapheme" }), (s) => mutf7Decode(mutf7Encode(s)) === s));
  });

  it.each(["R&D!-", "a&b c-", "&ÿ-"])("leaves a run outside the base64 alphabet untouched: %s", (name) => {
    expect(mutf7Decode(name)).toBe(name);
  });
});
