import fc from "fast-check";
import { parseFragment } from "parse5";
import type { DefaultTreeAdapterMap } from "parse5";
import { describe, expect, it } from "vitest";
import { sanitizeHtml } from "./sanitize";

type Node = DefaultTreeAdapterMap["node"];
type Element = DefaultTreeAdapterMap["element"];

const ALLOWED = new Set(
  (
    "p div span br hr h1 h2 h3 h4 h5 h6 strong b em i u s strike sub sup small mark ul ol li dl dt dd " +
    "blockquote pre code q cite a img table thead tbody tfoot tr td th caption colgroup col"
  ).split(" "),
);
const ATTRIBUTES: Record<string, string[]> = {
  a: ["href", "title", "rel"],
  img: ["src", "alt", "title", "width", "height", "data-varnoke-remote-src"],
  td: ["colspan", "rowspan", "align"],
  th: ["colspan", "rowspan", "align", "scope"],
  table: ["border", "cellpadding", "cellspacing", "align"],
  col: ["span"],
  colgroup: ["span"],
  ol: ["start", "type"],
  font: ["color", "size", "face"],
};
const STYLED = new Set("span font div p li td th blockquote h1 h2 h3 h4 h5 h6 b strong i em u a".split(" "));

function elements(node: Node, out: Element[] = []): Element[] {
  if ("tagName" in node) out.push(node);
  if ("childNodes" in node) for (const child of node.childNodes) elements(child, out);
  if ("content" in node && node.content) elements(node.content, out);
  return out;
}

/** What a browser takes as the scheme of a URL attribute (tabs and newlines removed, ends trimmed). */
function schemeOf(url: string): string | null {
  const cleaned = url.replace(/[\t\n\r]/g, "").replace(/^[\u0000-\u0020]+|[\u0000-\u0020]+$/g, "");
  const m = /^([a-zA-Z][a-zA-Z0-9+.-]*):/.exec(cleaned);
  return m ? m[1].toLowerCase() : null;
}

/** Re-parses sanitised output like a browser would and checks that only allowed markup remains. */
function expectSafe(html: string, compose = false) {
  for (const el of elements(parseFragment(html) as Node)) {
    expect(ALLOWED.has(el.tagName) || (compose && el.tagName === "font"), `element ${el.tagName}`).toBe(true);
    for (const attr of el.attrs) {
      const allowed = ATTRIBUTES[el.tagName] ?? [];
      const ok = allowed.includes(attr.name) || (compose && attr.name === "style" && STYLED.has(el.tagName));
      expect(ok, `attribute ${attr.name} on ${el.tagName}`).toBe(true);
      if (attr.name === "href") {
        const scheme = schemeOf(attr.value);
        expect(scheme === null || ["http", "https", "mailto", "tel"].includes(scheme), `href ${attr.value}`).toBe(true);
      }
      if (attr.name === "src") expect(attr.value).toMatch(/^data:image\/(png|jpeg|jpg|gif|webp|bmp);base64,[A-Za-z0-9+/=]*$/i);
      if (attr.name === "data-varnoke-remote-src") expect(schemeOf(attr.value)).toMatch(/^https?$/);
      if (attr.name === "style") expect(attr.value).not.toMatch(/[\\<>]|\/\*|url|expression/i);
    }
  }
}

describe("sanitizeHtml", () => {
  it.each([
    ["a script with its content disappears", "<p>a<script>alert(1)</script>b</p>", "<p>ab</p>"],
    ["an unclosed script removes the rest", "<p>a</p><script>alert(1)<p>b</p>", "<p>a</p>"],
    ["nested dropped elements", "<svg><svg></svg><p>x</p></svg>after", "after"],
    ["a self-closed dropped element drops nothing", "<script/>kept", "kept"],
    ["an event handler is removed", '<p onclick="evil()" class="x">t</p>', "<p>t</p>"],
    ["a script link loses its href", '<a href="javascript:alert(1)">x</a>', "<a>x</a>"],
    ["a scheme split by an entity tab", '<a href="jav&#x09;ascript:alert(1)">x</a>', "<a>x</a>"],
    ["a scheme split by &Tab; and &colon;", '<a href="java&Tab;script&colon;alert(1)">x</a>', "<a>x</a>"],
    ["a scheme hidden by leading controls", '<a href=" &#0; \u200bjavascript:x">x</a>', "<a>x</a>"],
    ["a scheme hidden by zero-padded references", '<a href="&#0000106;&#x000000061;vascript:x">x</a>', "<a>x</a>"],
    ["zero-padded references are decoded", '<a title="&#0000065;&#x00000042;" href="#">x</a>', '<a title="AB" href="#" rel="noopener noreferrer">x</a>'],
    ["a vbscript link", "<a href='vbscript:msgbox'>x</a>", "<a>x</a>"],
    [
      "an https link gains rel",
      '<a href="https://example.com/?a=1&b=2" title="T">x</a>',
      '<a href="https://example.com/?a=1&amp;b=2" title="T" rel="noopener noreferrer">x</a>',
    ],
    ["an anchor link is kept", '<a href="#top">x</a>', '<a href="#top" rel="noopener noreferrer">x</a>'],
    ["a mailto link", "<a href=mailto:a@b.c>m</a>", '<a href="mailto:a@b.c" rel="noopener noreferrer">m</a>'],
    [
      "a remote picture is held back",
      '<img src="http://t.example/p.gif" alt="pic">',
      '<img alt="pic" data-varnoke-remote-src="http://t.example/p.gif" />',
    ],
    [
      "a data-URL picture is kept without its white space",
      '<img src="data:image/png;base64,iVBO Rw0K\nGgo=">',
      '<img src="data:image/png;base64,iVBORw0KGgo=" />',
    ],
    ["a cid picture loses its source", '<img src="cid:part1@x" alt="a">', '<img alt="a" />'],
    ["an svg data URL is removed", '<img src="data:image/svg+xml;base64,PHN2Zz4=">', "<img />"],
    ["stray closing tags vanish", "</p></div>text</span>", "text"],
    ["a closing tag closes inner elements", "<div><span>a</div>b", "<div><span>a</span></div>b"],
    ["open elements are closed at the end", "<ul><li><b>x", "<ul><li><b>x</b></li></ul>"],
    ["a closing void tag is ignored", "a</br>b<br>c", "ab<br />c"],
    ["a self-closed element is not pushed", "<div/>x<p>y", "<div>x<p>y</p>"],
    ["text escaping", "a < b & c &eacute; d&#233;e&#x41; & &amp; \"q\" >", "a &lt; b &amp; c &eacute; d&#233;e&#x41; &amp; &amp; &quot;q&quot; &gt;"],
    ["a bare & close before an entity is escaped", "R&D &copy;", "R&amp;D &copy;"],
    ["comments, CDATA, doctype and processing instructions", "<!doctype html><!-- <p>x</p> -->a<![CDATA[b]]><?xml c ?>d", "ad"],
    ["an unclosed comment removes the rest", "a<!-- b <p>c", "a"],
    ["a namespaced paragraph", "<o:p>word</o:p>", "<p>word</p>"],
    ["a namespaced script is dropped", "<x:script>bad</x:script>ok", "ok"],
    ["upper-case names", "<P ALIGN=left><B>x</B></P>", "<p><b>x</b></p>"],
    ["a percentage width is dropped, digits kept", '<img width="50%" height="20px"><img width="120">', '<img /><img width="120" />'],
    ["table attributes", '<table border=1 cellpadding="2"><tr><td colspan="2" align="center" bgcolor="red">x', '<table border="1" cellpadding="2"><tr><td colspan="2" align="center">x</td></tr></table>'],
    ["a repeated attribute keeps its first place and last value", '<a title="1" href="#a" title="2">x</a>', '<a title="2" href="#a" rel="noopener noreferrer">x</a>'],
    ["a quoted > inside an attribute", '<a title="a>b" href="#x">y</a>', '<a title="a&gt;b" href="#x" rel="noopener noreferrer">y</a>'],
    ["an attribute whose text spells a reference keeps it", '<a title="AT&amp;amp;T &amp;lt;" href="https://e.example/?a=1&amp;amp;b">y</a>', '<a title="AT&amp;amp;T &amp;lt;" href="https://e.example/?a=1&amp;amp;b" rel="noopener noreferrer">y</a>'],
    ["a tag cut off at the end", "x<b", "x<b></b>"],
    ["a < before a non-letter is text", "1 <2 and <-", "1 &lt;2 and &lt;-"],
    ["a display-mode font is removed, text stays", '<font color="red">f</font>', "f"],
    ["a reference beyond Unicode in an attribute", '<a title="&#x110000;&#99999999999;" href="#">x</a>', '<a title="\uFFFD\uFFFD" href="#" rel="noopener noreferrer">x</a>'],
    ["empty input", "", ""],
  ])("%s", (_label, input, expected) => {
    const out = sanitizeHtml(input).html;
    expect(out).toBe(expected);
    expectSafe(out);
  });

  it.each([
    ["font with colour and size 3", '<font color="red" size="3">f</font>', '<font color="red" size="3">f</font>'],
    ["font size 9 is dropped", '<font color="#ff0000" size="9" face="Arial, sans-serif">f</font>', '<font color="#ff0000" face="Arial, sans-serif">f</font>'],
    ["colour and position: only the colour stays", '<p style="color: red; position: absolute">x</p>', '<p style="color: red">x</p>'],
    [
      "a gradient is dropped, other declarations stay",
      '<span style="background-color: linear-gradient(red, blue); font-weight: bold; color: rgb(1, 2, 3)">x</span>',
      '<span style="font-weight: bold; color: rgb(1, 2, 3)">x</span>',
    ],
    ["a style holding < is dropped whole", '<div style="color: red; x: <b>">x</div>', "<div>x</div>"],
    ["a style hiding url() with an entity", '<div style="color: red; background-color: u&#114;l(x)">x</div>', '<div style="color: red">x</div>'],
    ["style on a non-styled element", '<table style="color: red"><tr><td>x</td></tr></table>', "<table><tr><td>x</td></tr></table>"],
  ])("compose mode: %s", (_label, input, expected) => {
    const out = sanitizeHtml(input, { compose: true }).html;
    expect(out).toBe(expected);
    expectSafe(out, true);
  });

  it("counts every remote picture it holds back", () => {
    const html =
      '<img src="http://a/1.png"><img src="HTTPS://b/2.png"><img src=" http://c/3.png ">' +
      '<img src="data:image/gif;base64,R0lG"><img src="cid:x"><img src="//d/4.png"><img>' +
      '<img src="ht&#x74;p://e/5.png">';
    const result = sanitizeHtml(html);
    expect(result.blockedImages).toBe(4);
    expect(result.html.match(/data-varnoke-remote-src/g)).toHaveLength(4);
    expect(result.html).not.toMatch(/ src="(?!data:)/);
  });

  const fragments = [
    "<script>", "</script>", "<style>", "</style>", "<svg>", "</svg>", "<iframe src=x>", "<template>", "<a href=\"",
    "<a href='", "<a href=", "<img src=\"", "<img src=", "javascript:", "vbscript:", "data:text/html,", "jav",
    "ascript:", "&#x09;", "&Tab;", "&colon;", "&#58;", "&#0;", "\u0000", "\u200b", "\ufeff", "&nbsp;", "http://x/",
    "data:image/png;base64,AAAA", "\"", "'", "`", ">", "<", "/>", "</", "<div>", "</div>", "<p", "</p>", "<b>", "</b>",
    "<!--", "-->", "<![CDATA[", "]]>", "<?", "?>", "<!", " onerror=alert(1) ", " style=\"", "color:red;", "url(x)",
    "expression(", "<o:p>", "<x:script>", "<font color=red>", "</font>", "=", " ", "\n", "&", "&amp;", "&#", "x",
    "<math>", "<noscript>", "<title>", "<object>", "<embed>", "<head>", "<table>", "<td", "<li>", "<br>", "</br>",
  ];
  const hostile = fc.array(fc.constantFrom(...fragments), { maxLength: 60 }).map((parts) => parts.join(""));

  it("gives only allowed markup for hostile input (display mode)", () => {
    fc.assert(
      fc.property(hostile, (input) => {
        expectSafe(sanitizeHtml(input).html);
      }),
      { numRuns: 1500 },
    );
  });

  it("gives only allowed markup for hostile input (compose mode)", () => {
    fc.assert(
      fc.property(fc.oneof(hostile, fc.string({ unit: "binary", maxLength: 200 })), (input) => {
        expectSafe(sanitizeHtml(input, { compose: true }).html, true);
      }),
      { numRuns: 1500 },
    );
  });

  it("finishes a 5 MB hostile input with safe output", () => {
    const pieces = [
      '<a href="',
      "<div ",
      "'",
      "</span>".repeat(3),
      "<p>",
      "<b>x</b>",
      '<img src="http://x/a.png">',
      "<script>",
      "<<&&",
      '<a title="x" "',
      "<!",
      "<?",
    ];
    let input = "";
    for (let i = 0; input.length < 5 * 1024 * 1024; i++) input += pieces[i % pieces.length] + pieces[(i * 7) % pieces.length];
    const result = sanitizeHtml(input);
    expect(typeof result.html).toBe("string");
    expectSafe(result.html.slice(0, 200000));
    const deep = sanitizeHtml("<div>".repeat(1_000_000) + "</span>".repeat(200_000));
    expect(deep.html.endsWith("</div>")).toBe(true);
    expect(deep.html.length).toBe(11 * 1_000_000);
  });
});
