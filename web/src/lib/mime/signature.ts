/** The signature block of compose HTML, and the signature as the settings editor stores it. */
import { composeHtmlToText, isBlankCompose } from "./composeText";
import { escapeHtml, sanitizeHtml } from "./sanitize";

/** What a signature is made from: an account's two signature fields. */
export interface SignatureSource {
  signature?: string | null;
  signatureHtml?: string | null;
}

const SIGNATURE_OPEN = '<div data-varnoke-signature="">-- <br>';

/** The signature block for an account (or a plain signature text), or "" when there is none. */
export function signatureBlock(source: SignatureSource | string | null | undefined): string {
  const from: SignatureSource = typeof source === "string" ? { signature: source } : (source ?? {});
  const html = from.signatureHtml?.trim();
  if (html && !isBlankCompose(html)) return `${SIGNATURE_OPEN}${from.signatureHtml}</div>`;
  const text = (from.signature ?? "").replace(/\s+$/, "");
  if (!text) return "";
  const lines = text.replace(/\r\n?/g, "\n").split("\n").map(escapeHtml);
  return `${SIGNATURE_OPEN}${lines.join("<br>")}</div>`;
}

/** The composer's first HTML: an empty line, the signature (after one more), then the quoted part. */
export function composeStartHtml(source: SignatureSource | string | null | undefined, quotedHtml = ""): string {
  let html = "<div><br></div>";
  if (source !== null && source !== undefined) html += "<div><br></div>" + signatureBlock(source);
  return html + quotedHtml;
}

/** True when the HTML carries formatting beyond plain divs, paragraphs and line breaks. */
function hasFormatting(html: string): boolean {
  for (const m of html.matchAll(/<\/?([a-zA-Z][a-zA-Z0-9]*)([^>]*)>/g)) {
    const name = m[1]!.toLowerCase();
    if (name !== "div" && name !== "p" && name !== "br") return true;
    if (name !== "br" && !m[0].startsWith("</") && m[2]!.replace(/\/$/, "").trim() !== "") return true;
  }
  return false;
}

/** The signature editor's HTML as stored: its text, and the HTML itself only when it is formatted. */
export function normaliseSignature(editorHtml: string): { signature: string; signatureHtml: string | null } {
  const html = sanitizeHtml(editorHtml ?? "", { compose: true }).html.trim();
  if (isBlankCompose(html)) return { signature: "", signatureHtml: null };
  return { signature: composeHtmlToText(html), signatureHtml: hasFormatting(html) ? html : null };
}
