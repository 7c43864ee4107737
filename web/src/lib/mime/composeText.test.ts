import { describe, expect, it } from "vitest";
import { composeHtmlToText, isBlankCompose, textToHtml } from "./composeText";
import { escapeHtml } from "./sanitize";

describe("textToHtml", () => {
  it.each([
    ["one line", "<div>one line</div>"],
    ["a\n\nb", "<div>a</div><div><br></div><div>b</div>"],
    ["a\r\nb\rc", "<div>a</div><div>b</div><div>c</div>"],
    [" lead  two   three", "<div>&nbsp;lead &nbsp;two &nbsp; three</div>"],
    ['<b> & "q"', "<div>&lt;b&gt; &amp; &quot;q&quot;</div>"],
    [
      "> once\n>> twice\nplain",
      '<blockquote type="cite"><div>once</div><blockquote type="cite"><div>twice</div></blockquote></blockquote><div>plain</div>',
    ],
    ["> > spaced\n> back", '<blockquote type="cite"><blockquote type="cite"><div>spaced</div></blockquote><div>back</div></blockquote>'],
    [">", '<blockquote type="cite"><div><br></div></blockquote>'],
  ])("%j", (text, html) => {
    expect(textToHtml(text)).toBe(html);
  });
});

describe("composeHtmlToText", () => {
  it.each([
    ["<div>a</div><div><br></div><div>b</div>", "a\n\nb"],
    ["<p>one</p><p>two</p>", "one\n\ntwo"],
    ['<ol start="3"><li>x</li><li>y</li></ol>', "3. x\n4. y"],
    ["<ul><li>first<br>second</li><li>z</li></ul>", "- first\n  second\n- z"],
    ['<a href="mailto:a@b.org">a@b.org</a>', "a@b.org"],
    ['<a href="https://x.org/p">site</a>', "site <https://x.org/p>"],
    ['<a href="#top">up</a>', "up"],
    ['<div data-varnoke-signature="">-- <br>Ann</div>', "-- \nAnn"],
    ["<blockquote><div>q1</div><div><br></div><div>q2</div></blockquote><div>after</div>", "> q1\n>\n> q2\nafter"],
    ["<table><tr><td>a</td><td>b</td></tr><tr><th>c</th></tr></table>", "a\tb\nc"],
    ["<hr>x", "----------\nx"],
    ['x<img alt="pic" src="data:,">y', "xpicy"],
    ["<pre>  keep   this\n  too</pre>", "  keep   this\n  too"],
    ["a   \n  b&nbsp;&nbsp;c &amp; &lt;d&gt;", "a b  c & <d>"],
    ["<script>bad()</script><style>p{}</style><!-- c --><head><title>t</title></head>text", "text"],
    ["<div>one</b>two</div>", "onetwo"],
    ["<div><span>in</div>out", "in\nout"],
    ["&#x110000;&#99999999999;ok", "\uFFFD\uFFFDok"],
    ["<div>a</div>\n\n\n<div>   </div><div><br></div><div><br></div><div>b</div>", "a\n\nb"],
  ])("%j", (html, text) => {
    expect(composeHtmlToText(html)).toBe(text);
  });

  it("escapes and unescapes to the same text", () => {
    const text = 'x < y & "z" > w';
    expect(composeHtmlToText(textToHtml(text))).toBe(text);
    expect(escapeHtml("&amp;")).toBe("&amp;amp;");
  });
});

describe("isBlankCompose", () => {
  it.each([
    ["", true],
    ["<div><br></div><div>&nbsp;</div>", true],
    ['<div><br></div><div data-varnoke-signature="">-- <br>Ann</div><div data-varnoke-quoted=""><div>On …</div></div>', true],
    ['<blockquote type="cite">quoted</blockquote>', true],
    ["<blockquote>my own quote</blockquote>", false],
    ['<div><img src="data:image/png;base64,AA=="></div>', false],
    ['<div data-varnoke-quoted=""><img src="data:image/png;base64,AA=="></div>', true],
    ["<div>hi</div>", false],
  ])("%j is blank: %s", (html, blank) => {
    expect(isBlankCompose(html)).toBe(blank);
  });
});

describe("deep nesting", () => {
  const depth = 100_000;
  it("finishes a line of 100,000 quote marks in all three functions", () => {
    const html = textToHtml(">".repeat(depth));
    expect(html.startsWith('<blockquote type="cite">'.repeat(3))).toBe(true);
    const text = composeHtmlToText(html);
    expect(text.length).toBe(2 * depth - 1);
    expect(text.startsWith("> > >")).toBe(true);
    expect(isBlankCompose(html)).toBe(true);
  });

  it.each([
    ["div", "<div>", "</div>"],
    ["blockquote", "<blockquote>", "</blockquote>"],
    ["li", "<ul><li>", "</li></ul>"],
    ["unclosed span", "<span>", ""],
  ])("finishes HTML nested 100,000 deep (%s)", (_name, open, close) => {
    const html = open.repeat(depth) + "deep" + close.repeat(depth);
    expect(composeHtmlToText(html)).toContain("deep");
    expect(isBlankCompose(html)).toBe(false);
  });
});
