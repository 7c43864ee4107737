/**
 * Conversions between plain text and the composer's HTML. Both directions
 * are iterative (no recursion per nesting level), so a line of 100,000 ">"
 * or HTML nested as deep finishes without exhausting the stack.
 */
import { decodeHTML, decodeHTMLAttribute } from "entities";
import { escapeHtml, readAttributes } from "./sanitize";

const QUOTE_OPEN = '<blockquote type="cite">';
const QUOTE_CLOSE = "</blockquote>";

/** One line of text as a compose `div`: escaped, leading and doubled spaces kept as no-break spaces. */
function lineHtml(line: string): string {
  if (line === "") return "<div><br></div>";
  let html = escapeHtml(line).replace(/ {2}/g, " &nbsp;");
  if (html.startsWith(" ")) html = "&nbsp;" + html.slice(1);
  return `<div>${html}</div>`;
}

/**
 * Plain text to compose HTML: runs of lines that begin with ">" become
 * nested `blockquote type="cite"` (one level per ">"), other lines `div`s.
 */
export function textToHtml(text: string): string {
  const lines = (text ?? "").replace(/\r\n?/g, "\n").split("\n");
  const out: string[] = [];
  let open = 0;
  for (const line of lines) {
    // Strip ">" and one following space as often as the line begins with ">".
    let depth = 0;
    let at = 0;
    while (line.charCodeAt(at) === 62 /* > */) {
      depth++;
      at++;
      if (line.charCodeAt(at) === 32) at++;
    }
    for (; open < depth; open++) out.push(QUOTE_OPEN);
    for (; open > depth; open--) out.push(QUOTE_CLOSE);
    out.push(lineHtml(line.slice(at)));
  }
  for (; open > 0; open--) out.push(QUOTE_CLOSE);
  return out.join("");
}

// ---- Reading compose HTML as text -----------------------------------------

const SKIPPED_WITH_CONTENT = new Set(["script", "style", "head", "title", "template", "noscript"]);
const VOID = new Set(["br", "hr", "img", "col", "wbr", "input", "meta", "link", "area", "source"]);
const BLOCK = new Set(
  (
    "div p h1 h2 h3 h4 h5 h6 ul ol li blockquote pre table thead tbody tfoot tr hr dl dt dd center section " +
    "article header footer address figure caption body html"
  ).split(" "),
);
const SPACED_AFTER = new Set(["p", "h1", "h2", "h3", "h4", "h5", "h6"]);

/**
 * Text being built, as lines; the last entry is the line still open. Lines
 * are joined only at the end, so wrapping a deep quote in one more level
 * costs one concatenation per line, not a copy of everything inside.
 */
class Lines {
  lines: string[] = [""];

  get empty(): boolean {
    return this.lines.length === 1 && this.lines[0]!.length === 0;
  }

  get endsWithLineEnd(): boolean {
    return this.lines.length > 1 && this.lines[this.lines.length - 1]!.length === 0;
  }

  lineEnd(): void {
    this.lines.push("");
  }

  newLine(): void {
    if (!this.empty && !this.endsWithLineEnd) this.lines.push("");
  }

  text(piece: string): void {
    const parts = piece.split("\n");
    this.lines[this.lines.length - 1] += parts[0]!;
    for (let i = 1; i < parts.length; i++) this.lines.push(parts[i]!);
  }

  append(more: string[]): void {
    this.lines[this.lines.length - 1] += more[0]!;
    for (let i = 1; i < more.length; i++) this.lines.push(more[i]!);
  }

  /** The lines without trailing line ends. */
  trimmedEnd(): string[] {
    const copy = this.lines.slice();
    while (copy.length > 1 && copy[copy.length - 1]!.length === 0) copy.pop();
    return copy;
  }

  joined(): string {
    return this.lines.join("\n");
  }
}

interface Frame {
  name: string;
  attributes: Map<string, string>;
  out: Lines;
  /** Dropped with its content (blank test only). */
  dropped: boolean;
  /** Next number of an `ol`'s items. */
  counter: number;
}

/** Finds text forward, remembering a failed search so repeated ones cost nothing. */
class Finder {
  private readonly missingFrom = new Map<string, number>();
  constructor(private readonly text: string) {}

  indexOf(needle: string, from: number): number {
    const missing = this.missingFrom.get(needle);
    if (missing !== undefined && from >= missing) return -1;
    const at = this.text.indexOf(needle, from);
    if (at < 0) this.missingFrom.set(needle, from);
    return at;
  }
}

function isLetter(c: number): boolean {
  return (c >= 65 && c <= 90) || (c >= 97 && c <= 122);
}

function decodeText(raw: string, pre: boolean): string {
  const collapsed = pre ? raw.replace(/\r\n?/g, "\n") : raw.replace(/[ \t\n\r\f]+/g, " ");
  return decodeHTML(collapsed).replace(/\u00a0/g, " ");
}

function decodedAttributes(text: string): Map<string, string> {
  const out = new Map<string, string>();
  for (const [name, value] of readAttributes(text)) out.set(name, decodeHTMLAttribute(value));
  return out;
}

interface ReadOptions {
  /** Leave out the signature block, quoted messages and cited quotes. */
  dropQuotes?: boolean;
}

interface ReadResult {
  text: string;
  hasImage: boolean;
}

/** Lines of an element's text, each prefixed (an empty line takes the prefix without its trailing space). */
function prefixed(lines: string[], prefix: string): string[] {
  const bare = prefix.trimEnd();
  return lines.map((line) => (line.length === 0 ? bare : prefix + line));
}

function finishElement(frame: Frame, parent: Frame): void {
  const into = parent.out;
  const name = frame.name;
  const own = frame.out;
  switch (name) {
    case "a": {
      into.append(own.lines);
      const href = frame.attributes.get("href");
      if (href !== undefined && !href.startsWith("#")) {
        const target = href.replace(/^mailto:/i, "");
        const shown = own.joined().trim();
        if (href !== shown && target !== shown) into.text(` <${target}>`);
      }
      return;
    }
    case "blockquote": {
      into.newLine();
      into.append(prefixed(own.trimmedEnd(), "> "));
      into.lineEnd();
      return;
    }
    case "td":
    case "th":
      into.append(own.trimmedEnd());
      into.text("\t");
      return;
    case "tr": {
      into.newLine();
      const row = own.lines.slice();
      const last = row.length - 1;
      if (row[last]!.endsWith("\t")) row[last] = row[last]!.slice(0, -1);
      into.append(row);
      into.lineEnd();
      return;
    }
    case "li":
      if (parent.name === "ul" || parent.name === "ol") {
        const prefix = parent.name === "ul" ? "- " : `${parent.counter++}. `;
        const indent = " ".repeat(prefix.length);
        const item = own.trimmedEnd();
        into.newLine();
        into.append([prefix + item[0]!, ...item.slice(1).map((line) => indent + line)]);
        into.lineEnd();
        return;
      }
      break;
  }
  if (BLOCK.has(name)) {
    into.newLine();
    into.append(own.lines);
    if (!into.endsWithLineEnd) into.lineEnd();
    if (SPACED_AFTER.has(name) && !own.empty) into.lineEnd();
    return;
  }
  into.append(own.lines);
}

function voidElement(name: string, attributes: Map<string, string>, top: Frame, result: { hasImage: boolean }): void {
  const out = top.out;
  switch (name) {
    case "br": {
      const last = out.lines.length - 1;
      const line = out.lines[last]!.replace(/ +$/, "");
      out.lines[last] = line === "--" ? "-- " : line;
      out.lineEnd();
      return;
    }
    case "img":
      result.hasImage = true;
      out.text(attributes.get("alt") ?? "");
      return;
    case "hr":
      out.newLine();
      out.text("----------");
      out.lineEnd();
      return;
  }
}

function droppedBy(name: string, attributes: Map<string, string>): boolean {
  return (
    attributes.has("data-varnoke-signature") ||
    attributes.has("data-varnoke-quoted") ||
    (name === "blockquote" && (attributes.get("type") ?? "").toLowerCase() === "cite")
  );
}

/** Reads compose HTML into text in one pass, elements on an explicit stack. */
function readComposeHtml(html: string, options: ReadOptions = {}): ReadResult {
  const text = html ?? "";
  const find = new Finder(text);
  const root: Frame = { name: "#root", attributes: new Map(), out: new Lines(), dropped: false, counter: 1 };
  const stack: Frame[] = [root];
  const openCount = new Map<string, number>();
  const result = { hasImage: false };
  let dropDepth = 0;
  let preDepth = 0;
  let pos = 0;

  const addText = (raw: string) => {
    if (!raw || dropDepth > 0) return;
    const top = stack[stack.length - 1]!;
    let piece = decodeText(raw, preDepth > 0);
    if (preDepth === 0 && (top.out.empty || top.out.endsWithLineEnd)) piece = piece.replace(/^ +/, "");
    if (piece) top.out.text(piece);
  };

  const close = () => {
    const frame = stack.pop()!;
    openCount.set(frame.name, openCount.get(frame.name)! - 1);
    if (frame.name === "pre") preDepth--;
    if (frame.dropped) {
      dropDepth--;
      return;
    }
    if (dropDepth === 0) finishElement(frame, stack[stack.length - 1]!);
  };

  while (pos < text.length) {
    const lt = find.indexOf("<", pos);
    if (lt < 0) break;
    const next = text.charCodeAt(lt + 1);
    if (next === 33 /* ! */ || next === 63 /* ? */) {
      addText(text.slice(pos, lt));
      let end: number;
      if (text.startsWith("<!--", lt)) {
        const c = find.indexOf("-->", lt + 4);
        end = c < 0 ? text.length : c + 3;
      } else if (text.startsWith("<![CDATA[", lt)) {
        const c = find.indexOf("]]>", lt + 9);
        end = c < 0 ? text.length : c + 3;
      } else {
        const c = find.indexOf(">", lt + 2);
        end = c < 0 ? text.length : c + 1;
      }
      pos = end;
      continue;
    }
    const closing = next === 47; /* / */
    const nameStart = closing ? lt + 2 : lt + 1;
    if (!isLetter(text.charCodeAt(nameStart))) {
      addText(text.slice(pos, lt + 1));
      pos = lt + 1;
      continue;
    }
    addText(text.slice(pos, lt));
    let i = nameStart;
    while (i < text.length && /[A-Za-z0-9:-]/.test(text[i]!)) i++;
    const name = text.slice(nameStart, i).toLowerCase();
    // The tag runs to the next ">" outside quotes.
    let end = i;
    while (end < text.length && text[end] !== ">") {
      const c = text[end];
      if (c === '"' || c === "'") {
        const q = find.indexOf(c, end + 1);
        if (q < 0) {
          end = text.length;
          break;
        }
        end = q + 1;
      } else end++;
    }
    const attributeText = text.slice(i, end);
    pos = Math.min(end + 1, text.length);
    if (closing) {
      if ((openCount.get(name) ?? 0) > 0) {
        while (stack[stack.length - 1]!.name !== name) close();
        close();
      }
      continue;
    }
    if (SKIPPED_WITH_CONTENT.has(name)) {
      const closer = new RegExp(`</${name}[\\s/>]`, "gi");
      closer.lastIndex = pos;
      const m = closer.exec(text);
      if (!m) break;
      const gt = find.indexOf(">", m.index);
      pos = gt < 0 ? text.length : gt + 1;
      continue;
    }
    const attributes = decodedAttributes(attributeText);
    if (VOID.has(name)) {
      if (dropDepth === 0) voidElement(name, attributes, stack[stack.length - 1]!, result);
      continue;
    }
    const dropped = options.dropQuotes === true && droppedBy(name, attributes);
    if (dropped) dropDepth++;
    if (name === "pre") preDepth++;
    const start = Number.parseInt(attributes.get("start") ?? "", 10);
    stack.push({ name, attributes, out: new Lines(), dropped, counter: Number.isFinite(start) ? start : 1 });
    openCount.set(name, (openCount.get(name) ?? 0) + 1);
  }
  if (pos < text.length) addText(text.slice(pos));
  while (stack.length > 1) close();
  return { text: root.out.joined(), hasImage: result.hasImage };
}

function tidy(text: string): string {
  return text
    .split("\n")
    .map((line) => (line === "-- " ? line : line.replace(/[ \t]+$/, "")))
    .join("\n")
    .replace(/\n{3,}/g, "\n\n")
    .replace(/^\n+/, "")
    .replace(/\s+$/, "");
}

/** Compose HTML to plain text: the text/plain alternative, signatures, the plain editor. */
export function composeHtmlToText(html: string): string {
  return tidy(readComposeHtml(html).text);
}

/** True when compose HTML holds nothing of the user's own: only a signature, quotes, white space. */
export function isBlankCompose(html: string): boolean {
  const read = readComposeHtml(html, { dropQuotes: true });
  return !read.hasImage && read.text.trim() === "";
}
