/** A stored message read for the reading pane and for replying: bodies sanitised, attachments with bytes. */
import { bodyText, parseHeadersOnly, parseMime } from "./ingest";
import { decodeHeaderWords } from "./headers";
import { normaliseMessageId } from "./ids";
import { sanitizeHtml } from "./sanitize";
import type { ParsedAddress, ParsedMime } from "./types";

export interface MessageAttachmentPart {
  filename: string;
  mimeType: string;
  bytes: Uint8Array;
  /** Shown inside the body: disposition "inline" and a Content-ID. */
  inline: boolean;
  contentId: string | null;
}

export interface MessagePerson {
  name: string | null;
  address: string;
}

export interface ParsedMessage {
  /** Display-mode sanitised HTML with carried pictures inlined, or null. */
  html: string | null;
  /** The same HTML sanitised for the composer, or null. */
  composeHtml: string | null;
  text: string;
  /** Remote pictures held back in `html`. */
  blockedImages: number;
  attachments: MessageAttachmentPart[];
  replyTo: MessagePerson[];
  to: MessagePerson[];
  cc: MessagePerson[];
  references: string[];
  messageId: string | null;
  /** Top-level header fields by lower-case name; the first occurrence wins. */
  headers: Record<string, string>;
}

const DEFAULT_NAMES: Record<string, string> = {
  "text/calendar": "invite.ics",
  "application/ics": "invite.ics",
  "application/pdf": "document.pdf",
  "message/rfc822": "message.eml",
  "image/png": "image.png",
  "image/jpeg": "image.jpg",
  "image/gif": "image.gif",
  "text/plain": "text.txt",
  "text/html": "page.html",
};

const PICTURE_TYPES = new Set(["image/png", "image/jpeg", "image/jpg", "image/gif", "image/webp", "image/bmp"]);

/** The default file name of a part without one. */
export function defaultAttachmentName(mimeType: string): string {
  return DEFAULT_NAMES[mimeType.toLowerCase()] ?? "attachment";
}

function base64(bytes: Uint8Array): string {
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(binary);
}

function people(list: ParsedAddress[]): MessagePerson[] {
  const out: MessagePerson[] = [];
  const pending = [...list].reverse();
  while (pending.length) {
    const entry = pending.pop()!;
    if (entry.group) {
      for (let i = entry.group.length - 1; i >= 0; i--) pending.push(entry.group[i]!);
      continue;
    }
    if (entry.address) out.push({ name: entry.name ? entry.name : null, address: entry.address.toLowerCase() });
  }
  return out;
}

function attachmentsOf(parsed: ParsedMime): MessageAttachmentPart[] {
  return parsed.attachments.map((a) => {
    const mimeType = a.mimeType || "application/octet-stream";
    const contentId = a.contentId ? a.contentId.trim().replace(/^<|>$/g, "").trim() || null : null;
    const filename = decodeHeaderWords(a.filename ?? "").trim();
    return {
      filename: filename || defaultAttachmentName(mimeType),
      mimeType,
      bytes: a.content,
      inline: (a.disposition ?? "").toLowerCase() === "inline" && contentId !== null,
      contentId,
    };
  });
}

/** Replaces `src` values that name a carried picture by "cid:" with a data URL of its bytes. */
export function inlineCidPictures(html: string, attachments: readonly MessageAttachmentPart[]): string {
  if (!/cid:/i.test(html)) return html;
  const urls = new Map<string, string>();
  return html.replace(
    /(\ssrc\s*=\s*)(?:"cid:([^"]*)"|'cid:([^']*)'|cid:([^\s>"']*))/gi,
    (whole, lead: string, dq?: string, sq?: string, bare?: string) => {
      let id: string;
      try {
        id = decodeURIComponent(dq ?? sq ?? bare ?? "");
      } catch {
        return whole;
      }
      const part = attachments.find((a) => a.contentId === id && PICTURE_TYPES.has(a.mimeType.toLowerCase()));
      if (!part) return whole;
      let url = urls.get(id);
      if (url === undefined) {
        url = `data:${part.mimeType};base64,${base64(part.bytes)}`;
        urls.set(id, url);
      }
      return `${lead}"${url}"`;
    },
  );
}

function headerMap(parsed: ParsedMime): Record<string, string> {
  const out: Record<string, string> = {};
  for (const { key, value } of parsed.headers) {
    const name = key.toLowerCase();
    if (!Object.hasOwn(out, name)) out[name] = value.replace(/\r?\n/g, " ").trim();
  }
  return out;
}

function referencesOf(parsed: ParsedMime): string[] {
  const raw = Array.isArray(parsed.references) ? parsed.references.join(" ") : (parsed.references ?? "");
  return raw
    .split(/\s+/)
    .map((r) => r.replace(/^<|>$/g, ""))
    .filter(Boolean);
}

/**
 * Reads raw message bytes for the reading pane and for replying. A message
 * the MIME parser refuses still gives its header fields and no body.
 */
export async function parseMessage(raw: Uint8Array): Promise<ParsedMessage> {
  let parsed: ParsedMime;
  try {
    parsed = await parseMime(raw);
  } catch {
    parsed = parseHeadersOnly(raw);
  }
  const attachments = attachmentsOf(parsed);
  let html: string | null = null;
  let composeHtml: string | null = null;
  let blockedImages = 0;
  if (parsed.html) {
    const withPictures = inlineCidPictures(parsed.html, attachments);
    const shown = sanitizeHtml(withPictures);
    html = shown.html;
    blockedImages = shown.blockedImages;
    composeHtml = sanitizeHtml(withPictures, { compose: true }).html;
  }
  return {
    html,
    composeHtml,
    text: bodyText(parsed),
    blockedImages,
    attachments,
    replyTo: people(parsed.replyTo),
    to: people(parsed.to),
    cc: people(parsed.cc),
    references: referencesOf(parsed),
    messageId: normaliseMessageId(parsed.messageId),
    headers: headerMap(parsed),
  };
}
