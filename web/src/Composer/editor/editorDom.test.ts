// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { signatureBlock } from "../../lib/mime/signature";
import { spellTextNodes, swapHtmlSignature } from "./editorDom";

function body(html: string): HTMLElement {
  const b = document.createElement("div");
  b.innerHTML = html;
  return b;
}

const ann = signatureBlock({ signature: "Ann" });
const bob = signatureBlock({ signatureHtml: "<b>Bob</b>" });
const quoted = '<div data-varnoke-quoted=""><div>On Monday X wrote:</div><blockquote type="cite">old</blockquote></div>';

describe("swapHtmlSignature", () => {
  it.each([
    ["adds the first one after an empty line at the end", "<div><br></div>", "", ann, `<div><br></div><div><br></div>${ann}`],
    [
      "adds it above the empty line over the quoted message",
      `<div>Hi</div><div><br></div>${quoted}`,
      "",
      ann,
      `<div>Hi</div><div><br></div>${ann}<div><br></div>${quoted}`,
    ],
    ["replaces an untouched block", `<div>Hi</div>${ann}`, ann, bob, `<div>Hi</div>${bob}`],
    ["removes it when the new account has none", `<div>Hi</div>${ann}`, ann, "", "<div>Hi</div>"],
    [
      "leaves an edited one alone",
      '<div>Hi</div><div data-varnoke-signature="">-- <br>Ann L.</div>',
      ann,
      bob,
      '<div>Hi</div><div data-varnoke-signature="">-- <br>Ann L.</div>',
    ],
    ["adds none when the old account had one that is gone", "<div>Hi</div>", ann, bob, "<div>Hi</div>"],
  ])("%s", (_name, html, oldBlock, newBlock, want) => {
    const b = body(html);
    swapHtmlSignature(b, oldBlock, newBlock);
    expect(b.innerHTML).toBe(want);
  });

  it("changing account twice leaves one signature, the last one's", () => {
    const b = body("<div><br></div>");
    swapHtmlSignature(b, "", ann);
    swapHtmlSignature(b, ann, bob);
    swapHtmlSignature(b, bob, ann);
    expect(b.querySelectorAll("[data-varnoke-signature]").length).toBe(1);
    expect(b.innerHTML.endsWith(ann)).toBe(true);
  });
});

it("spell checking skips quotes, code, links, the quoted block and the signature", () => {
  const b = body(`<div>one <b>two</b></div><blockquote>three</blockquote><pre>four</pre><code>five</code><a href="#">six</a>${ann}${quoted}`);
  expect(spellTextNodes(b).map((n) => n.data)).toEqual(["one ", "two"]);
});
