/** Plain text out of HTML bodies, and the list snippet. One forward pass each, linear in the input. */

const DROPPED_WITH_CONTENT = new Set(["script", "style", "head", "noscript", "template"]);
const BLOCK_CLOSERS = new Set(["p", "div", "tr", "li", "h1", "h2", "h3", "h4", "h5", "h6", "blockquote"]);

/** Finds closing tags of one element name, remembering the last answer so repeated searches stay linear. */
class CloserFinder {
  private readonly pattern: RegExp;
  private searchedFrom = -1;
  private found = -1;
  private foundEnd = -1;

  constructor(name: string) {
    this.pattern = new RegExp(`</${name}\\s*>`, "gi");
  }

  /** End index of the first closing tag at or after `from`, or -1. */
  endAfter(from: number, text: string): number {
    if (this.searchedFrom >= 0 && from >= this.searchedFrom && (this.found === -1 || this.found >= from)) {
      return this.found === -1 ? -1 : this.foundEnd;
    }
    this.pattern.lastIndex = from;
    const m = this.pattern.exec(text);
    this.searchedFrom = from;
    this.found = m ? m.index : -1;
    this.foundEnd = m ? m.index + m[0].length : -1;
    return this.foundEnd;
  }
}

function codePointText(value: number): string {
  if (!Number.isFinite(value) || value <= 0 || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) {
    return "\uFFFD";
  }
  return String.fromCodePoint(value);
}

/** The number of a character reference; Infinity for one too long to be a code point. */
function referenceValue(hex: string | undefined, dec: string | undefined): number {
  const digits = (hex ?? dec ?? "").replace(/^0+/, "") || "0";
  if (digits.length > 8) return Infinity;
  return parseInt(digits, hex !== undefined ? 16 : 10);
}

/** Decodes character references and the few named entities plain text needs. */
function decodeBasicEntities(text: string): string {
  if (!text.includes("&")) return text;
  return text
    .replace(/&#x([0-9a-f]+);?|&#(\d+);?/gi, (_m, hex: string | undefined, dec: string | undefined) =>
      codePointText(referenceValue(hex, dec)),
    )
    .replace(/&nbsp;/gi, " ")
    .replace(/&lt;/gi, "<")
    .replace(/&gt;/gi, ">")
    .replace(/&quot;/gi, '"')
    .replace(/&apos;/gi, "'")
    .replace(/&amp;/gi, "&");
}

const TAG_NAME = /^<(\/?)([a-zA-Z][a-zA-Z0-9]*)/;

/**
 * A plain reading of HTML: hidden elements and comments removed, line breaks
 * where blocks end, list items marked with "· ", tags dropped, the basic
 * entities decoded and white space tidied.
 */
export function htmlToPlainText(html: string): string {
  const text = (html ?? "").replace(/\r\n?/g, "\n");
  const parts: string[] = [];
  const closers = new Map<string, CloserFinder>();
  let commentEndKnownMissing = false;
  let tagEndKnownMissing = false;
  let i = 0;
  let textStart = 0;
  while (i < text.length) {
    const lt = text.indexOf("<", i);
    if (lt < 0) break;
    const next = text.charCodeAt(lt + 1);
    const isLetter = (next >= 65 && next <= 90) || (next >= 97 && next <= 122);
    if (!(isLetter || next === 47 /* / */ || next === 33 /* ! */ || next === 63) /* ? */) {
      i = lt + 1;
      continue;
    }
    if (!commentEndKnownMissing && text.startsWith("<!--", lt)) {
      const end = text.indexOf("-->", lt + 4);
      if (end >= 0) {
        parts.push(text.slice(textStart, lt), " ");
        i = textStart = end + 3;
        continue;
      }
      commentEndKnownMissing = true;
    }
    if (tagEndKnownMissing) break;
    const gt = text.indexOf(">", lt + 1);
    if (gt < 0) {
      tagEndKnownMissing = true;
      break;
    }
    parts.push(text.slice(textStart, lt));
    i = textStart = gt + 1;
    const m = TAG_NAME.exec(text.slice(lt, Math.min(gt + 1, lt + 64)));
    if (!m) continue;
    const closing = m[1] === "/";
    const name = m[2].toLowerCase();
    if (!closing && DROPPED_WITH_CONTENT.has(name) && !/\/\s*$/.test(text.slice(Math.max(lt, gt - 2), gt))) {
      let finder = closers.get(name);
      if (!finder) closers.set(name, (finder = new CloserFinder(name)));
      const end = finder.endAfter(gt + 1, text);
      if (end >= 0) {
        parts.push(" ");
        i = textStart = end;
      }
      continue;
    }
    if (name === "br") parts.push("\n");
    else if (closing && BLOCK_CLOSERS.has(name)) parts.push("\n");
    else if (!closing && name === "li") parts.push("\n· ");
  }
  parts.push(text.slice(textStart));
  return decodeBasicEntities(parts.join(""))
    .replace(/[ \t\f\v]+/g, " ")
    .replace(/\n{3,}/g, "\n\n")
    .split("\n")
    .map((line) => line.trim())
    .join("\n")
    .trim();
}

/**
 * The start of `text` with white space collapsed and trimmed, at least
 * `limit + 2` characters of it when the whole gives that many. Collapsing
 * is local, so the collapsed start of a long enough prefix is the collapsed
 * start of the whole; bodies can be long and only their start is shown.
 */
function collapsedStart(text: string, limit: number): string {
  for (let span = Math.max(1024, limit * 4); ; span *= 4) {
    const flat = text.slice(0, span).replace(/\s+/g, " ").trim();
    if (span >= text.length || flat.length > limit + 1) return flat;
  }
}

/** The list snippet: white space collapsed, cut near a word end at `limit` characters with "…". */
export function makeSnippet(text: string, limit = 200): string {
  const flat = collapsedStart(text ?? "", limit);
  if (flat.length <= limit) return flat;
  let cut = flat.slice(0, limit);
  const lastCode = cut.charCodeAt(cut.length - 1);
  if (lastCode >= 0xd800 && lastCode <= 0xdbff) cut = cut.slice(0, -1);
  const space = cut.lastIndexOf(" ");
  if (space > limit * 0.6) cut = cut.slice(0, space);
  return cut.replace(/ +$/, "") + "\u2026";
}
