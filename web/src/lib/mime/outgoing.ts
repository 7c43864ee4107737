/** The HTML document that is sent as a message's text/html part, and the size of pictures inside it. */
import { decodeHTMLAttribute } from "entities";
import { escapeHtml, sanitizeHtml } from "./sanitize";

const KEEP = "varnoke-keep-";
const BODY_STYLE = "font-family: -apple-system, 'Segoe UI', Helvetica, Arial, sans-serif; font-size: 14px";

function safeRemote(address: string): boolean {
  return /^https?:\/\//i.test(address) && !/["<>\s]/.test(address);
}

/**
 * Compose HTML to the document that is sent: remote pictures of quoted
 * messages get their addresses back, everything passes the compose-mode
 * sanitiser, and pictures left without a source are removed.
 */
export function outgoingHtml(composeHtml: string): string {
  const restored = (composeHtml ?? "").replace(/(\s)data-varnoke-remote-src(?=\s*=)/gi, "$1src");
  const kept: string[] = [];
  const marked = restored.replace(/<img\b[^>]*>/gi, (tag) => {
    let out = tag.replace(/\stitle\s*=\s*(?:"[^"]*"|'[^']*'|[^\s>]+)/gi, "");
    let done = false;
    out = out.replace(/(\s)src\s*=\s*("([^"]*)"|'([^']*)')/gi, (whole, space: string, _q, dq?: string, sq?: string) => {
      const value = decodeHTMLAttribute(dq ?? sq ?? "");
      if (done || !/^https?:/i.test(value.trim())) return whole;
      done = true;
      kept.push(value.trim());
      return `${space}title="${KEEP}${kept.length - 1}"`;
    });
    return out;
  });
  const clean = sanitizeHtml(marked, { compose: true }).html;
  const back = clean.replace(/<img\b[^>]*>/gi, (tag) =>
    tag.replace(/\stitle="varnoke-keep-(\d+)"/, (_m, index: string) => {
      const address = kept[Number(index)];
      return address !== undefined && safeRemote(address) ? ` src="${escapeHtml(address)}"` : "";
    }),
  );
  const body = back.replace(/<img\b[^>]*>/gi, (tag) => (/\ssrc\s*=/i.test(tag) ? tag : ""));
  return (
    '<!DOCTYPE html><html><head><meta charset="utf-8"></head><body>' +
    `<div style="${BODY_STYLE}">${body}</div></body></html>`
  );
}

/** Bytes of the pictures carried in the HTML as base64 data URLs. */
export function inlinePictureBytes(html: string): number {
  let total = 0;
  for (const m of (html ?? "").matchAll(/data:image\/[^;,"'\s]+;base64,([A-Za-z0-9+/=]*)/gi)) {
    total += Math.floor((m[1]!.length * 3) / 4);
  }
  return total;
}
