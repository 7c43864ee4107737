/** Work on the editor frame's body that reads or changes its elements. */

const SKIPPED_FOR_SPELLING = "blockquote, pre, code, a, [data-varnoke-quoted], [data-varnoke-signature]";
const SKIPPED_FOR_MENTIONS = "blockquote, a, [data-varnoke-quoted], [data-varnoke-signature]";

/** The body's rendered text: no-break spaces as spaces, one final line break removed. */
export function plainTextOf(body: HTMLElement): string {
  return body.innerText.replace(/\u00a0/g, " ").replace(/\n$/, "");
}

function textNodes(body: HTMLElement, skip: string): Text[] {
  const walker = body.ownerDocument.createTreeWalker(body, NodeFilter.SHOW_TEXT);
  const out: Text[] = [];
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    if (!n.parentElement?.closest(skip)) out.push(n as Text);
  }
  return out;
}

/** Text nodes whose words are checked: not in quotes, code, links, the quoted block or the signature. */
export function spellTextNodes(body: HTMLElement): Text[] {
  return textNodes(body, SKIPPED_FOR_SPELLING);
}

/** Whether a mention may be typed in this node. */
export function mentionsAllowedIn(node: Node): node is Text {
  return node.nodeType === Node.TEXT_NODE && !node.parentElement?.closest(SKIPPED_FOR_MENTIONS);
}

function isEmptyElement(node: Node | null): node is Element {
  return node?.nodeType === Node.ELEMENT_NODE && (node.textContent ?? "").trim() === "" && !(node as Element).querySelector("img");
}

function blockElement(doc: Document, html: string): Element | null {
  const holder = doc.createElement("div");
  holder.innerHTML = html;
  return holder.firstElementChild;
}

/**
 * Swaps the formatted signature block: an untouched old block is replaced
 * (or removed when there is no new one); with none in the body, an empty line
 * and the new block go before the quoted message, or at the end. A signature
 * the user edited is never touched. Answers whether the body changed.
 */
export function swapHtmlSignature(body: HTMLElement, oldBlock: string, newBlock: string): boolean {
  const doc = body.ownerDocument;
  const present = body.querySelector("[data-varnoke-signature]");
  const next = newBlock ? blockElement(doc, newBlock) : null;
  if (present) {
    const old = oldBlock ? blockElement(doc, oldBlock) : null;
    if (!old || old.innerHTML !== present.innerHTML) return false;
    if (next) present.replaceWith(next);
    else present.remove();
    return true;
  }
  if (oldBlock || !next) return false;
  const line = doc.createElement("div");
  line.append(doc.createElement("br"));
  const quoted = [...body.children].find((c) => c.hasAttribute("data-varnoke-quoted"));
  if (!quoted) {
    body.append(line, next);
    return true;
  }
  const before = isEmptyElement(quoted.previousSibling) ? quoted.previousSibling : quoted;
  body.insertBefore(line, before);
  body.insertBefore(next, before);
  return true;
}
