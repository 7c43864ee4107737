/**
 * The starts of the composer that are not replies or drafts: the empty
 * start, a start carrying files, and the reader of mailto: links; with the
 * media type of a file by its extension.
 */
import type { ComposeStart } from "../lib/mime/reply";
import { splitRecipients } from "../lib/mime/recipients";

export type { ComposeStart };

/** Longest subject and body a mailto: link may set. */
export const MAILTO_SUBJECT_MAX = 998;
export const MAILTO_BODY_MAX = 100000;

const TYPES: Record<string, string> = {
  pdf: "application/pdf",
  txt: "text/plain",
  csv: "text/csv",
  html: "text/html",
  htm: "text/html",
  png: "image/png",
  jpg: "image/jpeg",
  jpeg: "image/jpeg",
  gif: "image/gif",
  webp: "image/webp",
  heic: "image/heic",
  svg: "image/svg+xml",
  bmp: "image/bmp",
  tif: "image/tiff",
  tiff: "image/tiff",
  zip: "application/zip",
  gz: "application/gzip",
  "7z": "application/x-7z-compressed",
  mp3: "audio/mpeg",
  m4a: "audio/mp4",
  wav: "audio/wav",
  doc: "application/msword",
  xls: "application/vnd.ms-excel",
  ppt: "application/vnd.ms-powerpoint",
  docx: "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
  xlsx: "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
  pptx: "application/vnd.openxmlformats-officedocument.presentationml.presentation",
  odt: "application/vnd.oasis.opendocument.text",
  ods: "application/vnd.oasis.opendocument.spreadsheet",
  pages: "application/vnd.apple.pages",
  numbers: "application/vnd.apple.numbers",
  key: "application/vnd.apple.keynote",
  rtf: "application/rtf",
  json: "application/json",
  xml: "application/xml",
  ics: "text/calendar",
  eml: "message/rfc822",
  mp4: "video/mp4",
  mov: "video/quicktime",
};

/** The media type of a file by the extension of its name; application/octet-stream when unknown. */
export function mimeTypeFor(name: string): string {
  const dot = name.lastIndexOf(".");
  if (dot < 0) return "application/octet-stream";
  const ext = name.slice(dot + 1);
  if (/[./\\]/.test(ext)) return "application/octet-stream";
  return Object.hasOwn(TYPES, ext.toLowerCase()) ? TYPES[ext.toLowerCase()] : "application/octet-stream";
}

/** A new empty start. */
export function blankStart(): ComposeStart {
  return { to: [], cc: [], bcc: [], subject: "", text: "", html: "", inReplyTo: null, references: [], attachments: [], replyTo: null, from: "" };
}

/** An empty start with the files as attachments. */
export function filesStart(files: readonly { name?: string | null; type?: string | null; bytes: Uint8Array }[]): ComposeStart {
  return {
    ...blankStart(),
    attachments: files.map((f) => {
      const filename = (f.name || "file").normalize("NFC");
      return { filename, mimeType: f.type || mimeTypeFor(filename), bytes: f.bytes, inline: false, contentId: null };
    }),
  };
}

/** Percent-decoding as UTF-8, else each escape as the character of that code. */
function decode(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text.replace(/%([0-9A-Fa-f]{2})/g, (_m, h: string) => String.fromCharCode(parseInt(h, 16)));
  }
}

function addAddresses(list: { name: string | null; address: string }[], text: string): void {
  for (const r of splitRecipients(text).list) {
    if (!list.some((x) => x.address === r.address)) list.push(r);
  }
}

/** The start a mailto: link asks for, or null when the text is not one. */
export function parseMailto(link: string): ComposeStart | null {
  const text = link.trim();
  if (!/^mailto:/i.test(text)) return null;
  const rest = text.slice("mailto:".length);
  const hash = rest.indexOf("#");
  const beforeHash = hash >= 0 ? rest.slice(0, hash) : rest;
  const q = beforeHash.indexOf("?");
  const start = blankStart();
  addAddresses(start.to, decode(q >= 0 ? beforeHash.slice(0, q) : beforeHash));
  if (q < 0) return start;
  for (const piece of beforeHash.slice(q + 1).split("&")) {
    if (piece === "") continue;
    const eq = piece.indexOf("=");
    const name = decode(eq >= 0 ? piece.slice(0, eq) : piece).toLowerCase();
    const value = eq >= 0 ? decode(piece.slice(eq + 1)) : "";
    if (name === "to") addAddresses(start.to, value);
    else if (name === "cc") addAddresses(start.cc, value);
    else if (name === "bcc") addAddresses((start.bcc ??= []), value);
    else if (name === "subject") start.subject = value.replace(/[\r\n]+/g, " ").slice(0, MAILTO_SUBJECT_MAX);
    else if (name === "body") start.lead = value.replace(/\r\n?/g, "\n").slice(0, MAILTO_BODY_MAX);
  }
  return start;
}
