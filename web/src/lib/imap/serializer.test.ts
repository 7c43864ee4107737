import { describe, expect, it } from "vitest";
import { ImapError } from "./errors";
import { encodeCommand, imapQuote, imapString, MAX_LINE, uidBudget, uidSet, uidSetChunks } from "./serializer";

const text = (bytes: Uint8Array) => new TextDecoder().decode(bytes);

describe("strings", () => {
  it("quotes backslashes and double quotes", () => {
    expect(imapQuote('a\\b"c')).toBe('"a\\\\b\\"c"');
  });

  it.each([
    ["plain", false],
    ['with "quotes"', false],
    ["line\r\nbreak", true],
    ["bare\nfeed", true],
    ["pässword", true],
    ["Entwürfe", true],
  ])("%j goes as a literal: %s", (value, literal) => {
    const part = imapString(value);
    if (literal) expect(part).toEqual({ literal: new TextEncoder().encode(value) });
    else expect(part).toBe(imapQuote(value));
  });

  it("refuses NUL, which no IMAP string can carry", () => {
    expect(() => imapString("a\u0000b")).toThrow(ImapError);
  });
});

describe("UID sets", () => {
  it("sorts, drops repeats and joins runs", () => {
    expect(uidSet([5, 3, 4, 9, 3])).toBe("3:5,9");
    expect(uidSet([1, 2, 3, 7, 8, 10])).toBe("1:3,7:8,10");
    expect(uidSet([0, -1, 2.5, 4])).toBe("4");
  });

  it("cuts long sets into chunks that fit a command line and together hold every UID", () => {
    const uids = Array.from({ length: 6000 }, (_, i) => 1000000 + i * 2);
    const budget = uidBudget("UID FETCH  (UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[])");
    const chunks = uidSetChunks(uids, budget);
    expect(chunks.length).toBeGreaterThan(1);
    for (const c of chunks) expect(`A0001 UID FETCH ${c} (UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[])\r\n`.length).toBeLessThanOrEqual(MAX_LINE);
    expect(chunks.join(",")).toBe(uidSet(uids));
  });
});

describe("encodeCommand", () => {
  const literal = { literal: new TextEncoder().encode("hello") };

  it("waits for a continuation after each synchronising literal", () => {
    const pieces = encodeCommand("A1", ["LOGIN ", literal, " ", literal], "sync").map(text);
    expect(pieces).toEqual(["A1 LOGIN {5}\r\n", "hello {5}\r\n", "hello\r\n"]);
  });

  it("sends LITERAL+ literals in one piece", () => {
    expect(encodeCommand("A1", ["X ", literal], "plus").map(text)).toEqual(["A1 X {5+}\r\nhello\r\n"]);
  });

  it("uses LITERAL- only up to 4096 bytes", () => {
    const big = { literal: new Uint8Array(4097) };
    expect(encodeCommand("A1", ["X ", literal], "minus")).toHaveLength(1);
    expect(encodeCommand("A1", ["X ", big], "minus")).toHaveLength(2);
  });

  it.each(["A\r\nB", "A\nB", "A\u0000"])("refuses command text holding %j", (bad) => {
    expect(() => encodeCommand("A1", [bad], "sync")).toThrow(ImapError);
  });
});
