/**
 * The allow-list HTML sanitiser. One forward pass over the text with a stack
 * of open element names; no DOM is built and nothing is fetched. Every scan
 * remembers what it failed to find, so hostile input (unclosed quotes,
 * thousands of stray tags) stays linear in its length.
 */

/** Sanitised HTML and the number of remote pictures held back. */
export interface SanitizedHtml {
  html: string;
  blockedImages: number;
}

export interface SanitizeOptions {
  /** Compose mode also keeps `font` and a few inline style declarations. */
  compose?: boolean;
}

const ALLOWED = new Set(
  (
    "p div span br hr h1 h2 h3 h4 h5 h6 strong b em i u s strike sub sup small mark ul ol li dl dt dd " +
    "blockquote pre code q cite a img table thead tbody tfoot tr td th caption colgroup col"
  ).split(" "),
);
const VOID = new Set(["br", "hr", "img", "col"]);
const DROPPED = new Set(
  ["script", "style", "svg", "math", "template", "iframe", "object", "embed", "noscript", "title", "head"],
);
const ATTRIBUTES: Record<string, string[]> = {
  a: ["href", "title"],
  img: ["src", "alt", "title", "width", "height"],
  td: ["colspan", "rowspan", "align"],
  th: ["colspan", "rowspan", "align", "scope"],
  table: ["border", "cellpadding", "cellspacing", "align"],
  col: ["span"],
  colgroup: ["span"],
  ol: ["start", "type"],
};
const FONT_ATTRIBUTES = ["color", "size", "face"];
const STYLE_BEARING = new Set(
  "span font div p li td th blockquote h1 h2 h3 h4 h5 h6 b strong i em u a".split(" "),
);
const STYLE_PROPERTIES = new Set([
  "color",
  "background-color",
  "font-size",
  "font-weight",
  "font-style",
  "font-family",
  "text-decoration",
  "text-decoration-line",
  "text-align",
]);
const NUMERIC = new Set(["width", "height", "colspan", "rowspan", "span", "start", "border", "cellpadding", "cellspacing"]);

const NAMED: Record<string, string> = {
  amp: "&",
  lt: "<",
  gt: ">",
  quot: '"',
  apos: "'",
  nbsp: " ",
  colon: ":",
  tab: "\t",
  newline: "\n",
};

function fromCodePoint(value: number): string {
  if (!Number.isFinite(value) || value <= 0 || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) {
    return "\uFFFD";
  }
  return String.fromCodePoint(value);
}

/** Decodes character references and the few named ones an attribute value may hide a scheme with. */
export function decodeAttributeEntities(value: string): string {
  if (!value.includes("&")) return value;
  return value.replace(
    /&#(\d+);?|&#[xX]([0-9a-fA-F]+);?|&(amp|lt|gt|quot|apos|nbsp|colon|tab|newline);/gi,
    (_m, dec: string | undefined, hex: string | undefined, name: string | undefined) => {
      if (dec !== undefined || hex !== undefined) {
        // Leading zeros are common in obfuscated references ("&#0000106;").
        const digits = (dec ?? hex)!.replace(/^0+/, "") || "0";
        return fromCodePoint(digits.length > 8 ? Infinity : parseInt(digits, dec !== undefined ? 10 : 16));
      }
      return NAMED[name!.toLowerCase()];
    },
  );
}

/** Decoded, with white space, control and zero-width characters removed: what a scheme test looks at. */
export function cleanForSchemeTest(value: string): string {
  return decodeAttributeEntities(value).replace(/[\u0000-\u0020\u007f\u00a0\u2000-\u200f\ufeff]/g, "");
}

const CONTROL = /[\u0000-\u001f\u007f]/g;

function decodedPlain(value: string): string {
  return decodeAttributeEntities(value).replace(CONTROL, "").trim();
}

/** Escapes "&", "<", ">" and the double quote of plain text (or a decoded attribute value) for HTML. */
export function escapeHtml(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");
}

/**
 * Escapes a run of HTML source text for output: like `escapeHtml`, but an
 * "&" that already begins a character reference stays, since the run is
 * still encoded.
 */
function escapeSourceText(text: string): string {
  if (!/[&<>"]/.test(text)) return text;
  return text
    .replace(/&(?!#\d+;|#[xX][0-9a-fA-F]+;|[a-zA-Z][a-zA-Z0-9]{1,30};)/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;");
}

/** Finds characters forward, remembering a failed search so later ones cost nothing. */
class Finder {
  private missingFrom = new Map<string, number>();
  constructor(private readonly text: string) {}

  indexOf(needle: string, from: number): number {
    const missing = this.missingFrom.get(needle);
    if (missing !== undefined && from >= missing) return -1;
    const at = this.text.indexOf(needle, from);
    if (at < 0) this.missingFrom.set(needle, from);
    return at;
  }
}

/** Removes comments, CDATA sections, declarations and processing instructions. */
function stripMarkupDeclarations(text: string): string {
  if (!text.includes("<!") && !text.includes("<?")) return text;
  const find = new Finder(text);
  const parts: string[] = [];
  let keepFrom = 0;
  let pos = 0;
  for (;;) {
    const lt = find.indexOf("<", pos);
    if (lt < 0 || lt + 1 >= text.length) break;
    const next = text[lt + 1];
    let end = -1;
    if (next === "!") {
      if (text.startsWith("<!--", lt)) {
        const close = find.indexOf("-->", lt + 4);
        end = close < 0 ? text.length : close + 3;
      } else if (text.startsWith("<![CDATA[", lt)) {
        const close = find.indexOf("]]>", lt + 9);
        end = close < 0 ? text.length : close + 3;
      } else {
        const close = find.indexOf(">", lt + 2);
        end = close < 0 ? -1 : close + 1;
      }
    } else if (next === "?") {
      const close = find.indexOf("?>", lt + 2);
      end = close < 0 ? text.length : close + 2;
    }
    if (end < 0) {
      pos = lt + 1;
      continue;
    }
    parts.push(text.slice(keepFrom, lt));
    keepFrom = pos = end;
  }
  parts.push(text.slice(keepFrom));
  return parts.join("");
}

interface Tag {
  closing: boolean;
  name: string;
  attributes: string;
  selfClosed: boolean;
  end: number;
}

function isLetter(c: number): boolean {
  return (c >= 65 && c <= 90) || (c >= 97 && c <= 122);
}

function isNameChar(c: number): boolean {
  return isLetter(c) || (c >= 48 && c <= 57) || c === 58 /* : */ || c === 45 /* - */;
}

/** Reads the tag that starts at `lt`, or null when the "<" is text. */
function readTag(text: string, lt: number, find: Finder): Tag | null {
  let i = lt + 1;
  const closing = text.charCodeAt(i) === 47;
  if (closing) i++;
  if (!isLetter(text.charCodeAt(i))) return null;
  const nameStart = i;
  while (i < text.length && isNameChar(text.charCodeAt(i))) i++;
  const rawName = text.slice(nameStart, i).toLowerCase();
  const attrStart = i;
  let hasGt = false;
  while (i < text.length) {
    const c = text[i];
    if (c === ">") {
      hasGt = true;
      break;
    }
    if (c === '"' || c === "'") {
      const close = find.indexOf(c, i + 1);
      if (close < 0) break;
      i = close + 1;
      continue;
    }
    i++;
  }
  const attributes = text.slice(attrStart, i);
  return {
    closing,
    name: rawName.slice(rawName.lastIndexOf(":") + 1),
    attributes,
    selfClosed: hasGt && attributes.endsWith("/"),
    end: hasGt ? i + 1 : i,
  };
}

function isAttrNameStart(c: number): boolean {
  return isLetter(c) || c === 95 /* _ */ || c === 58 /* : */;
}

function isAttrNameChar(c: number): boolean {
  return isAttrNameStart(c) || (c >= 48 && c <= 57) || c === 46 /* . */ || c === 45 /* - */;
}

function isSpace(c: number): boolean {
  return c === 32 || c === 9 || c === 10 || c === 12 || c === 13 || c === 11;
}

// Characters that end an unquoted attribute value: white space and " ' = < > `
function endsUnquoted(c: number): boolean {
  return isSpace(c) || c === 34 || c === 39 || c === 61 || c === 60 || c === 62 || c === 96;
}

/** Reads the attributes of one tag in order; a repeated name keeps its first place and its last value. */
export function readAttributes(text: string): Map<string, string> {
  const out = new Map<string, string>();
  const find = new Finder(text);
  let i = 0;
  while (i < text.length) {
    if (!isAttrNameStart(text.charCodeAt(i))) {
      i++;
      continue;
    }
    const start = i;
    while (i < text.length && isAttrNameChar(text.charCodeAt(i))) i++;
    const name = text.slice(start, i).toLowerCase();
    let value = "";
    let j = i;
    while (j < text.length && isSpace(text.charCodeAt(j))) j++;
    if (text[j] === "=") {
      j++;
      while (j < text.length && isSpace(text.charCodeAt(j))) j++;
      const q = text[j];
      if (q === '"' || q === "'") {
        const close = find.indexOf(q, j + 1);
        if (close >= 0) {
          value = text.slice(j + 1, close);
          i = close + 1;
        }
      } else if (j < text.length && !endsUnquoted(text.charCodeAt(j))) {
        const vStart = j;
        while (j < text.length && !endsUnquoted(text.charCodeAt(j))) j++;
        value = text.slice(vStart, j);
        i = j;
      }
    }
    out.set(name, value);
  }
  return out;
}

/** Keeps the allowed inline style declarations of a compose-mode style attribute. */
export function filterStyle(value: string): string {
  const decoded = decodeAttributeEntities(value).replace(CONTROL, "");
  if (/\\|\/\*|<|>/.test(decoded)) return "";
  const kept: string[] = [];
  for (const piece of decoded.split(";")) {
    const colon = piece.indexOf(":");
    if (colon < 0) continue;
    const property = piece.slice(0, colon).trim().toLowerCase();
    const v = piece.slice(colon + 1).trim();
    if (!STYLE_PROPERTIES.has(property) || !v || v.length > 120) continue;
    if (!/^[a-zA-Z0-9 \-#,.%'"()]+$/.test(v)) continue;
    let functionsOk = true;
    for (const m of v.matchAll(/([a-zA-Z_-]+)\s*\(/g)) {
      if (!/^(rgb|rgba|hsl|hsla)$/i.test(m[1])) functionsOk = false;
    }
    if (functionsOk) kept.push(`${property}: ${v}`);
  }
  return kept.join("; ");
}

function fontAttribute(name: string, value: string): string | null {
  const v = decodedPlain(value);
  switch (name) {
    case "size":
      return /^[+-]?[1-7]$/.test(v) ? v : null;
    case "color":
      return /^#[0-9a-fA-F]{3,8}$/.test(v) || /^[a-zA-Z]{3,20}$/.test(v) || /^rgba?\([0-9\s.,%]*\)$/i.test(v)
        ? v
        : null;
    case "face":
      return /^[\p{L}\p{N} \-,'"]{1,80}$/u.test(v) ? v : null;
  }
  return null;
}

const LINK_TARGET = /^(?:https?:|mailto:|tel:|#)/i;
const DATA_IMAGE = /^data:image\/(?:png|jpeg|jpg|gif|webp|bmp);base64,[A-Za-z0-9+/=\s]*$/i;

interface Counter {
  blockedImages: number;
}

/** Writes one opening tag from its kept attributes. */
function openingTag(name: string, attributeText: string, compose: boolean, counter: Counter): string {
  const list = name === "font" ? FONT_ATTRIBUTES : ATTRIBUTES[name];
  const styled = compose && STYLE_BEARING.has(name);
  const kept: [string, string][] = [];
  let remote: string | null = null;
  let hasHref = false;
  if (list || styled) {
    for (const [attr, value] of readAttributes(attributeText)) {
      if (attr === "style" && styled) {
        const style = filterStyle(value);
        if (style) kept.push([attr, style]);
        continue;
      }
      if (!list || !list.includes(attr)) continue;
      if (name === "font") {
        const v = fontAttribute(attr, value);
        if (v !== null) kept.push([attr, v]);
      } else if (attr === "href") {
        if (LINK_TARGET.test(cleanForSchemeTest(value))) {
          kept.push([attr, decodedPlain(value)]);
          hasHref = true;
        }
      } else if (attr === "src") {
        const source = cleanForSchemeTest(value).trim();
        if (/^https?:/i.test(source)) {
          remote = source;
          counter.blockedImages++;
        } else if (DATA_IMAGE.test(source)) {
          kept.push([attr, source]);
        }
      } else if (NUMERIC.has(attr)) {
        const v = cleanForSchemeTest(value).trim();
        if (/^\d{1,5}$/.test(v)) kept.push([attr, v]);
      } else {
        kept.push([attr, decodedPlain(value)]);
      }
    }
  }
  if (remote !== null) kept.push(["data-varnoke-remote-src", remote]);
  if (name === "a" && hasHref) kept.push(["rel", "noopener noreferrer"]);
  let out = "<" + name;
  for (const [attr, value] of kept) out += ` ${attr}="${escapeHtml(value)}"`;
  return out + (VOID.has(name) ? " />" : ">");
}

/**
 * Sanitises HTML from outside: keeps the allowed elements and attributes,
 * drops scripts and other active content with everything inside them, holds
 * back remote pictures (their address moves to `data-varnoke-remote-src`) and
 * closes what was left open. Any text gives safe HTML.
 */
export function sanitizeHtml(html: string, options: SanitizeOptions = {}): SanitizedHtml {
  const compose = options.compose === true;
  const text = stripMarkupDeclarations(html ?? "");
  const find = new Finder(text);
  const counter: Counter = { blockedImages: 0 };
  const out: string[] = [];
  const open: string[] = [];
  const openCount = new Map<string, number>();
  const dropped: string[] = [];
  let textFrom = 0;
  let pos = 0;
  while (pos < text.length) {
    const lt = find.indexOf("<", pos);
    if (lt < 0) break;
    const tag = readTag(text, lt, find);
    if (!tag) {
      pos = lt + 1;
      continue;
    }
    if (!dropped.length && lt > textFrom) out.push(escapeSourceText(text.slice(textFrom, lt)));
    textFrom = pos = tag.end;
    const name = tag.name;
    if (dropped.length) {
      if (tag.closing && name === dropped[dropped.length - 1]) dropped.pop();
      else if (!tag.closing && DROPPED.has(name) && !tag.selfClosed) dropped.push(name);
      continue;
    }
    if (DROPPED.has(name)) {
      if (!tag.closing && !tag.selfClosed) dropped.push(name);
      continue;
    }
    if (!(ALLOWED.has(name) || (compose && name === "font"))) continue;
    if (tag.closing) {
      if (VOID.has(name) || !openCount.get(name)) continue;
      for (;;) {
        const top = open.pop()!;
        openCount.set(top, openCount.get(top)! - 1);
        out.push(`</${top}>`);
        if (top === name) break;
      }
      continue;
    }
    out.push(openingTag(name, tag.attributes, compose, counter));
    if (!VOID.has(name) && !tag.selfClosed) {
      open.push(name);
      openCount.set(name, (openCount.get(name) ?? 0) + 1);
    }
  }
  if (!dropped.length) out.push(escapeSourceText(text.slice(textFrom)));
  for (let i = open.length - 1; i >= 0; i--) out.push(`</${open[i]}>`);
  return { html: out.join(""), blockedImages: counter.blockedImages };
}
