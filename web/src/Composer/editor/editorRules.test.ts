import { describe, expect, it } from "vitest";
import {
  INLINE_PICTURE_MAX,
  isInlinePicture,
  linkHtml,
  linkTarget,
  mentionAt,
  mentionName,
  pasteAction,
  plainIsBlank,
  splitDropped,
  swapPlainSignature,
} from "./editorRules";

const png = (size: number) => ({ type: "image/png", size });
const MiB = 1024 * 1024;

describe("pictures and pastes", () => {
  it.each([
    [{ type: "IMAGE/JPEG", size: 1 }, true],
    [{ type: "image/webp", size: INLINE_PICTURE_MAX }, true],
    [{ type: "image/png", size: INLINE_PICTURE_MAX + 1 }, false],
    [{ type: "image/svg+xml", size: 10 }, false],
    [{ type: "application/pdf", size: 10 }, false],
  ])("isInlinePicture(%o) = %s", (file, want) => {
    expect(isInlinePicture(file)).toBe(want);
  });

  it.each([
    ["a 2 MiB picture in formatted mode goes inline", true, { files: [png(2 * MiB)], plain: false, html: false }, "pictures"],
    ["a 12 MiB picture is handed on as a file", true, { files: [png(12 * MiB)], plain: false, html: false }, "files"],
    ["text with a picture file inserts the text only", true, { files: [png(10)], plain: true, html: false }, "text"],
    ["a picture in plain mode is handed on", false, { files: [png(10)], plain: false, html: false }, "files"],
    ["a file with HTML beside it inserts the HTML", true, { files: [{ type: "application/pdf", size: 1 }], plain: false, html: true }, "html"],
    ["HTML in formatted mode is inserted as HTML", true, { files: [], plain: true, html: true }, "html"],
    ["HTML in plain mode is inserted as its text", false, { files: [], plain: true, html: true }, "text"],
  ] as const)("%s", (_name, rich, carried, want) => {
    expect(pasteAction(rich, carried)).toBe(want);
  });

  it("a drop keeps pictures only in formatted mode", () => {
    const files = [png(10), { type: "application/pdf", size: 5 }, png(11 * MiB)];
    expect(splitDropped(true, files)).toEqual({ pictures: [files[0]], others: [files[1], files[2]] });
    expect(splitDropped(false, files)).toEqual({ pictures: [], others: files });
  });
});

describe("links", () => {
  it.each([
    ["example.com/path", "https://example.com/path"],
    ["ann@example.com", "mailto:ann@example.com"],
    ["HTTPS://Example.com", "HTTPS://Example.com"],
    ["mailto:bob@example.com", "mailto:bob@example.com"],
    ["example.com/a@b", "https://example.com/a@b"],
    ["javascript:alert(1)", "https://javascript:alert(1)"],
    ["   ", null],
  ])("linkTarget(%s) = %s", (typed, want) => {
    expect(linkTarget(typed)).toBe(want);
  });

  it("writes its own text without markup and quotes the target", () => {
    expect(linkHtml(' a"b<i>&c ')).toBe('<a href="https://a&quot;b<i>&c">a"bic</a>');
  });
});

describe("mentions", () => {
  it.each([
    ["hello @ann", { at: 6, typed: "ann" }],
    ["@Ann Lee", { at: 0, typed: "Ann Lee" }],
    ["(@zoë", { at: 1, typed: "zoë" }],
    ["ask «@Μαρία", { at: 5, typed: "Μαρία" }],
    ["mail ann@exam", null],
    ["@ann lee smith", null],
    ["@", null],
    ["@1abc", null],
  ])("mentionAt(%s)", (before, want) => {
    expect(mentionAt(before)).toEqual(want);
  });

  it.each([
    [{ name: "  Ann \t Lee ", address: "ann@x.org" }, "Ann Lee"],
    [{ name: "ann@x.org", address: "ann@x.org" }, "ann"],
    [{ name: null, address: "bob.smith@x.org" }, "bob.smith"],
  ])("mentionName(%o) = %s", (person, want) => {
    expect(mentionName(person)).toBe(want);
  });
});

describe("plain signatures", () => {
  const tail = "\n\nOn Monday Ann wrote:\n> hi\n";
  it.each([
    ["adds the first signature at the end", "Hello", "", "Ann", "", "Hello\n\n-- \nAnn"],
    ["adds it between the text and the quoted tail", "Hello" + tail, "", "Ann", tail, "Hello\n\n-- \nAnn" + tail],
    ["swaps an untouched block", "Hello\n\n-- \nAnn", "Ann", "Bob\nCEO  ", "", "Hello\n\n-- \nBob\nCEO"],
    ["removes it when the new account has none", "Hello\n\n-- \nAnn" + tail, "Ann", "", tail, "Hello" + tail],
    ["leaves an edited signature alone", "Hello\n\n-- \nAnn L.", "Ann", "Bob", "", "Hello\n\n-- \nAnn L."],
    ["changes nothing when both are the same", "Hello", "Ann ", "Ann", "", "Hello"],
  ])("%s", (_name, text, oldSig, newSig, t, want) => {
    expect(swapPlainSignature(text, oldSig, newSig, t)).toBe(want);
  });

  it("two account changes leave exactly the last account's signature", () => {
    let text = swapPlainSignature("Hi", "", "Ann", "");
    text = swapPlainSignature(text, "Ann", "Bob", "");
    text = swapPlainSignature(text, "Bob", "Cy", "");
    expect(text).toBe("Hi\n\n-- \nCy");
  });

  it.each([
    ["only the signature and the tail", "\n\n-- \nAnn\n\nOn Monday Ann wrote:\n> hi", true],
    ["white space only", "  \n ", true],
    ["a typed word", "x\n\n-- \nAnn", false],
  ])("blank: %s", (_name, text, want) => {
    expect(plainIsBlank(text, "\n\nOn Monday Ann wrote:\n> hi\n", "Ann")).toBe(want);
  });
});
