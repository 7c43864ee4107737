import { describe, expect, it } from "vitest";
import { cleanTrackingLinks, isTrackingParameter } from "./trackingLinks";
import { imagesEntry, imagesMatch, NOT_AN_ENTRY } from "./imagesAlways";
import { safeFileName } from "./safeFileName";
import { pictureAddress } from "./remoteImages";
import { bodyFrameDocument } from "./bodyFrame";

describe("cleanTrackingLinks", () => {
  it.each([
    ["tracking codes go, the rest stays", `<a href="https://ex.com/p?id=7&amp;utm_source=news&amp;fbclid=X">`, `<a href="https://ex.com/p?id=7">`, 1],
    ["a query of only tracking codes goes with its question mark", `<a href='https://ex.com/p?utm_medium=mail'>`, `<a href="https://ex.com/p">`, 1],
    ["names are compared in lower case", `<a href="https://ex.com/?UTM_Source=x&amp;a=1">`, `<a href="https://ex.com/?a=1">`, 1],
    ["an encoded name is decoded first", `<a href="https://ex.com/?utm%5Fcampaign=x">`, `<a href="https://ex.com/">`, 1],
    ["white space around = is allowed", `<a href = "http://ex.com/?gclid=1#top">`, `<a href="http://ex.com/#top">`, 1],
    ["a mailto: link is never changed", `<a href="mailto:a@ex.com?utm_source=x">`, `<a href="mailto:a@ex.com?utm_source=x">`, 0],
    ["a link without tracking stays exactly as written", `<a href="https://ex.com/?b=2&amp;a=1">`, `<a href="https://ex.com/?b=2&amp;a=1">`, 0],
    ["an address that does not parse stays", `<a href="https://exa mple.com/?utm_x=1">`, `<a href="https://exa mple.com/?utm_x=1">`, 0],
    ["empty pieces are dropped when rebuilding", `<a href="https://ex.com/?a=1&amp;&amp;_ga=2">`, `<a href="https://ex.com/?a=1">`, 1],
  ])("%s", (_name, html, want, changed) => {
    expect(cleanTrackingLinks(html)).toEqual({ html: want, changed });
  });

  it("counts every changed link and escapes what it writes back", () => {
    const out = cleanTrackingLinks(`<a href="https://ex.com/?q=%22a%22&amp;mc_cid=1">x</a> <a href="https://ex.com/?pk_kwd=1">y</a>`);
    expect(out.changed).toBe(2);
    expect(out.html).toBe(`<a href="https://ex.com/?q=%22a%22">x</a> <a href="https://ex.com/">y</a>`);
  });

  it("reads prefixes and exact names, and a name that cannot be decoded as written", () => {
    expect(["utm_x", "mtm_source", "hsa_acc", "matomo_kwd", "pk_campaign", "spm", "_hsenc"].every(isTrackingParameter)).toBe(true);
    expect(["id", "ref", "utm", "page", "%E0%A4%A"].some(isTrackingParameter)).toBe(false);
  });
});

describe("images:always entries", () => {
  it.each([
    [" Ann@Example.COM ", "ann@example.com"],
    ["@Example.org", "@example.org"],
  ])("%s is stored as %s", (text, want) => {
    expect(imagesEntry(text)).toBe(want);
  });

  it.each(["example.org", "ann@localhost", "a b@ex.com", "a@b@ex.com", "", "@"])("%j is refused", (text) => {
    expect(() => imagesEntry(text)).toThrow(NOT_AN_ENTRY);
  });

  it("matches the address first, else everyone at the domain", () => {
    expect(imagesMatch(["@ex.com", "ann@ex.com"], " ANN@ex.com")).toBe("ann@ex.com");
    expect(imagesMatch(["@ex.com"], "bob@ex.com")).toBe("@ex.com");
    expect(imagesMatch(["@ex.com"], "bob@sub.ex.com")).toBeNull();
    expect(imagesMatch(["@ex.com"], null)).toBeNull();
  });
});

describe("safeFileName", () => {
  it.each([
    ["Q3/plan:draft", "Q3 plan draft"],
    ["Q3 / plan", "Q3   plan"],
    ["", "message"],
    [null, "message"],
    ['<>:"|?*', "message"],
    ["a\u0001\u0002b", "a b"],
    ["x".repeat(100), "x".repeat(80)],
    ["😀".repeat(81), "😀".repeat(80)],
  ])("%j gives %j", (subject, want) => {
    expect(safeFileName(subject)).toBe(want);
  });
});

describe("where pictures may come from", () => {
  it.each([
    ["http://img.example.com/a.png", "https://img.example.com/a.png"],
    ["//img.example.com/a.png", "https://img.example.com/a.png"],
    ["HTTPS://IMG.example.com/a.png?x=1", "https://img.example.com/a.png?x=1"],
    ["https://93.184.216.34/a.png", "https://93.184.216.34/a.png"],
  ])("%s is fetched as %s", (raw, want) => {
    expect(pictureAddress(raw)).toBe(want);
  });

  it.each([
    "https://127.0.0.1/a.png",
    "https://127.1/a.png",
    "https://0x7f000001/a.png",
    "https://2130706433/a.png",
    "https://0177.0.0.1/a.png",
    "https://[::1]/a.png",
    "https://[::ffff:127.0.0.1]/a.png",
    "https://10.0.0.8/a.png",
    "https://100.64.0.1/a.png",
    "https://[fe80::1]/a.png",
    "https://localhost/a.png",
    "https://LOCALHOST./a.png",
    "https://printer.localhost/a.png",
    "https://nas.local/a.png",
    "https://intranet/a.png",
    "https://intranet./a.png",
    "https://user:pw@example.com/a.png",
    "ftp://example.com/a.png",
    "javascript:alert(1)",
    "not an address",
  ])("%s is not fetched", (raw) => {
    expect(pictureAddress(raw)).toBeNull();
  });
});

describe("bodyFrameDocument", () => {
  it("opens with the charset, the policy and the base target, in that order", () => {
    const doc = bodyFrameDocument("<p>Hi</p>", false);
    const head = doc.slice(0, doc.indexOf("<style>"));
    expect(head).toBe(
      '<!doctype html><html><head><meta charset="utf-8">' +
        `<meta http-equiv="Content-Security-Policy" content="default-src 'none'; img-src data:; style-src 'unsafe-inline'; form-action 'none'; base-uri 'none'; script-src 'none'">` +
        '<base target="_blank">',
    );
    expect(doc.endsWith("<body><p>Hi</p></body></html>")).toBe(true);
  });

  it("follows the theme's colours", () => {
    expect(bodyFrameDocument("", false)).toContain("#1f2328");
    expect(bodyFrameDocument("", true)).toContain("#e6e8eb");
  });

  it("writes tags that load or replace a document out as text, and leaves the rest alone", () => {
    const body = bodyFrameDocument(
      `<META http-equiv="refresh" content="0;url=https://x.test/"><base href="https://x.test/"><iframe srcdoc="x"></iframe><script src="/assets/index.js"></script><object data="x"><link rel=stylesheet href=x><metal>ok</metal><p>keep</p>`,
      false,
    ).split("<body>")[1];
    expect(body).not.toMatch(/<(meta|base|iframe|script|object|link)[\s>/]/i);
    expect(body).toContain("<metal>ok</metal><p>keep</p>");
  });
});
