/**
 * The MIME writer: one outgoing message to the complete RFC 5322 text sent
 * over SMTP, appended to a server folder or saved as a draft. Pure; every
 * line ends in CRLF.
 */

/** One address with its display name. */
export interface MailAddress {
  name?: string | null;
  address: string;
}

/** A file carried by an outgoing message. */
export interface OutgoingAttachment {
  filename: string;
  mimeType: string | null;
  content: Uint8Array;
}

/** One outgoing message as the writer takes it. */
export interface ComposedMessage {
  from: MailAddress;
  to: MailAddress[];
  cc?: MailAddress[];
  subject: string;
  text: string;
  html: string | null;
  /** Message-ID without angle brackets. */
  inReplyTo: string | null;
  references: string[];
  attachments: OutgoingAttachment[];
  calendar: { method: string; ics: string } | null;
  /** Asks the recipient for a read receipt. */
  notifyTo: MailAddress | null;
  /** The lines of a disposition-notification report; only for read receipts. */
  report: { fields: string } | null;
  /** Time of the Date header; the current time when absent. */
  date?: Date | number;
}

const CRLF = "\r\n";
/** Longest header line SMTP lets through, in octets without CRLF (RFC 5322 §2.1.1). */
const MAX_LINE = 998;
const encoder = new TextEncoder();
/** Longer plain header text is written as encoded words so that its line can fold. */
const LONG_PLAIN_TEXT = 900;

function base64(bytes: Uint8Array): string {
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(binary);
}

function base64Lines(b64: string): string {
  const lines: string[] = [];
  for (let i = 0; i < b64.length; i += 76) lines.push(b64.slice(i, i + 76));
  return lines.join(CRLF);
}

const BASE64_CODES = encoder.encode("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
const ASCII = new TextDecoder("ascii");

/**
 * Bytes in base64 lines of 76 characters joined by CRLF, encoded straight
 * into one buffer: building a binary string first costs about a second for
 * 20 MiB, on the main thread, at every autosave of a draft with a large
 * attachment.
 */
function base64Body(bytes: Uint8Array): string {
  const n = bytes.length;
  if (n === 0) return "";
  const chars = Math.ceil(n / 3) * 4;
  const out = new Uint8Array(chars + 2 * (Math.ceil(chars / 76) - 1));
  let o = 0;
  let column = 0;
  const whole = n - (n % 3);
  for (let i = 0; i < whole; i += 3) {
    if (column === 76) {
      out[o++] = 13;
      out[o++] = 10;
      column = 0;
    }
    const v = (bytes[i]! << 16) | (bytes[i + 1]! << 8) | bytes[i + 2]!;
    out[o++] = BASE64_CODES[v >>> 18]!;
    out[o++] = BASE64_CODES[(v >>> 12) & 63]!;
    out[o++] = BASE64_CODES[(v >>> 6) & 63]!;
    out[o++] = BASE64_CODES[v & 63]!;
    column += 4;
  }
  if (whole < n) {
    if (column === 76) {
      out[o++] = 13;
      out[o++] = 10;
    }
    const two = n - whole === 2;
    const v = (bytes[whole]! << 16) | (two ? bytes[whole + 1]! << 8 : 0);
    out[o++] = BASE64_CODES[v >>> 18]!;
    out[o++] = BASE64_CODES[(v >>> 12) & 63]!;
    out[o++] = two ? BASE64_CODES[(v >>> 6) & 63]! : 61;
    out[o++] = 61;
  }
  return ASCII.decode(out);
}

/** A fresh boundary: "=_Varnoke_" and up to 24 random letters and digits. */
export function newBoundary(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(18));
  return "=_Varnoke_" + base64(bytes).replace(/[^A-Za-z0-9]/g, "");
}

/** Domain used in Message-IDs when the sender's domain leaves nothing usable. */
export const FALLBACK_MESSAGE_ID_DOMAIN = "varnoke.invalid";

/** A new Message-ID (without angle brackets) in the sender's domain. */
export function makeMessageId(senderAddress: string): string {
  const at = senderAddress.lastIndexOf("@");
  const domain = (at >= 0 ? senderAddress.slice(at + 1) : "").replace(/[^\p{L}\p{N}.-]/gu, "");
  return `${crypto.randomUUID()}@${domain || FALLBACK_MESSAGE_ID_DOMAIN}`;
}

// Anything that could end a header line or break out of angle brackets.
const UNSAFE_IN_ADDRESS = /[\u0000-\u0020\u007f-\u009f<>\s]/u;

/** Refuses an address or message id that could inject header text; returns it unchanged otherwise. */
export function checkHeaderToken(value: string, what: string): string {
  if (UNSAFE_IN_ADDRESS.test(value)) {
    throw new Error(`${what} "${JSON.stringify(value).slice(1, -1)}" holds white space, a control character or an angle bracket`);
  }
  return value;
}

function isPrintableAscii(text: string): boolean {
  return /^[\x20-\x7e]*$/.test(text);
}

/**
 * Header text for the subject and display names: printable ASCII as it is,
 * anything else as UTF-8 B encoded words of at most 45 bytes each, one per
 * line, never splitting a character.
 */
export function encodeHeaderText(text: string): string {
  // Plain text that would make too long a line is encoded too, so it folds.
  if (isPrintableAscii(text) && text.length <= LONG_PLAIN_TEXT) return text;
  const bytes = encoder.encode(text);
  const words: string[] = [];
  let at = 0;
  while (at < bytes.length) {
    let end = Math.min(at + 45, bytes.length);
    if (end < bytes.length) {
      let back = end;
      while (back > at && (bytes[back] & 0xc0) === 0x80) back--;
      if (back > at) end = back;
    }
    words.push("=?UTF-8?B?" + base64(bytes.subarray(at, end)) + "?=");
    at = end;
  }
  return words.join(CRLF + " ");
}

/** Header text of one address: `Name <address>`, the name quoted or encoded as needed. */
export function formatAddress(entry: MailAddress): string {
  const address = checkHeaderToken(entry.address, "The address");
  const name = (entry.name ?? "").trim();
  if (!name) return address;
  let written: string;
  if (!isPrintableAscii(name) || name.length > LONG_PLAIN_TEXT) written = encodeHeaderText(name);
  else if (/[()<>@,;:\\".[\]]/.test(name)) written = '"' + name.replace(/(["\\])/g, "\\$1") + '"';
  else written = name;
  return `${written} <${address}>`;
}

function octets(text: string): number {
  return isPrintableAscii(text) ? text.length : encoder.encode(text).length;
}

/**
 * A header line holding an address list: addresses joined by ", ", folded
 * after a comma only where a line would otherwise pass 998 octets.
 */
export function addressHeader(name: string, list: MailAddress[]): string {
  let out = name + ": ";
  let lineLength = out.length;
  list.forEach((entry, index) => {
    const text = formatAddress(entry);
    const lines = text.split(CRLF);
    if (index > 0) {
      if (lineLength + 2 + octets(lines[0]) > MAX_LINE) {
        out += "," + CRLF + " ";
        lineLength = 1;
      } else {
        out += ", ";
        lineLength += 2;
      }
    }
    out += text;
    lineLength = lines.length > 1 ? octets(lines[lines.length - 1]) : lineLength + octets(lines[0]);
  });
  return out;
}

/** The References of a reply: the list plus the In-Reply-To id, at most 20 (the first and the last 19). */
export function trimReferences(references: string[], inReplyTo: string | null | undefined): string[] {
  const list = [...references];
  if (inReplyTo && !list.includes(inReplyTo)) list.push(inReplyTo);
  return list.length <= 20 ? list : [list[0], ...list.slice(-19)];
}

function hex(byte: number): string {
  return "=" + byte.toString(16).toUpperCase().padStart(2, "0");
}

/**
 * Quoted-printable of a text part. Lines stay within 76 characters: a soft
 * break ("=") comes before a token that would pass 75, and a space that ends a
 * line is written "=20", moved to a line of its own when it would not fit.
 */
export function encodeQuotedPrintable(text: string): string {
  const bytes = encoder.encode(text.replace(/\r\n?/g, "\n"));
  const lines: string[] = [];
  let line = "";
  const endHardLine = () => {
    if (line.endsWith(" ")) {
      const body = line.slice(0, -1);
      if (body.length + 3 <= 76) lines.push(body + "=20");
      else lines.push(body + "=", "=20");
    } else {
      lines.push(line);
    }
    line = "";
  };
  for (const b of bytes) {
    if (b === 0x0a) {
      endHardLine();
      continue;
    }
    const token = b === 0x3d || b < 0x20 || b > 0x7e ? hex(b) : String.fromCharCode(b);
    if (line.length + token.length > 75) {
      lines.push(line + "=");
      line = "";
    }
    line += token;
  }
  endHardLine();
  return lines.join(CRLF);
}

const IMAGE_SOURCE = /^data:image\/(png|jpeg|jpg|gif|webp|bmp);base64,([A-Za-z0-9+/=\s]*)$/i;

/** A picture carried inside the message. */
export interface InlineImage {
  contentId: string;
  mimeType: string;
  filename: string;
  base64: string;
}

function isSpaceCode(c: number): boolean {
  return c === 32 || c === 9 || c === 10 || c === 12 || c === 13;
}

/**
 * Moves data-URL pictures of `img` elements into parts of their own: each
 * distinct picture gets a Content-ID and its `src` becomes "cid:" + that id.
 */
export function extractInlineImages(html: string, boundary: string): { html: string; images: InlineImage[] } {
  const suffix = boundary.replace(/[^A-Za-z0-9]/g, "").slice(-16) || "x";
  const images: InlineImage[] = [];
  const byData = new Map<string, InlineImage>();
  const out: string[] = [];
  let copied = 0;
  const start = /<img(?=[\s/>])/gi;
  for (let m = start.exec(html); m; m = start.exec(html)) {
    let i = m.index + m[0].length;
    while (i < html.length && html[i] !== ">") {
      if (!/[A-Za-z_:]/.test(html[i])) {
        if (html[i] === '"' || html[i] === "'") {
          const close = html.indexOf(html[i], i + 1);
          if (close < 0) {
            i = html.length;
            break;
          }
          i = close + 1;
        } else i++;
        continue;
      }
      const nameStart = i;
      while (i < html.length && /[A-Za-z0-9_:.-]/.test(html[i])) i++;
      const name = html.slice(nameStart, i).toLowerCase();
      let j = i;
      while (j < html.length && isSpaceCode(html.charCodeAt(j))) j++;
      if (html[j] !== "=") continue;
      j++;
      while (j < html.length && isSpaceCode(html.charCodeAt(j))) j++;
      const q = html[j];
      if (q !== '"' && q !== "'") {
        while (j < html.length && !isSpaceCode(html.charCodeAt(j)) && html[j] !== ">") j++;
        i = j;
        continue;
      }
      const close = html.indexOf(q, j + 1);
      if (close < 0) {
        i = html.length;
        break;
      }
      i = close + 1;
      if (name !== "src") continue;
      const data = IMAGE_SOURCE.exec(html.slice(j + 1, close));
      if (!data) continue;
      const b64 = data[2].replace(/\s+/g, "");
      let image = byData.get(b64);
      if (!image) {
        const n = images.length + 1;
        const subtype = data[1].toLowerCase() === "jpg" ? "jpeg" : data[1].toLowerCase();
        image = {
          contentId: `image${n}.${suffix}@varnoke`,
          mimeType: "image/" + subtype,
          filename: `image${n}.${subtype === "jpeg" ? "jpg" : subtype}`,
          base64: b64,
        };
        byData.set(b64, image);
        images.push(image);
      }
      out.push(html.slice(copied, j + 1), "cid:" + image.contentId);
      copied = close;
    }
    start.lastIndex = Math.max(start.lastIndex, i);
  }
  out.push(html.slice(copied));
  return { html: out.join(""), images };
}

interface Part {
  headers: string[];
  body: string;
}

function multipartBody(boundary: string, parts: Part[]): string {
  return (
    parts.map((p) => `--${boundary}${CRLF}${p.headers.join(CRLF)}${CRLF}${CRLF}${p.body}`).join(CRLF) +
    `${CRLF}--${boundary}--`
  );
}

const MEDIA_TYPE = /^[A-Za-z0-9!#$%&'*+.^_`|~-]+\/[A-Za-z0-9!#$%&'*+.^_`|~-]+$/;

/** The media type of an attachment when it is a valid type/subtype token pair, else application/octet-stream. */
export function attachmentType(mimeType: string | null | undefined): string {
  const t = (mimeType ?? "").trim();
  return MEDIA_TYPE.test(t) ? t : "application/octet-stream";
}

/** An attachment name reduced to printable ASCII without quotes or backslashes. */
export function asciiName(name: string): string {
  const s = name.replace(/[^\x20-\x7e]|["\\]/gu, "_").trim();
  return s || "attachment";
}

function extendedValue(name: string): string {
  let out = "";
  for (const b of encoder.encode(name)) {
    const c = String.fromCharCode(b);
    out += /[A-Za-z0-9!#$&+\-.^_`|~]/.test(c) ? c : "%" + b.toString(16).toUpperCase().padStart(2, "0");
  }
  return out;
}

/** Longest parameter written whole; longer ones are cut into RFC 2231 sections. */
const LONG_PARAMETER = 900;
/** Characters of one parameter section. */
const SECTION = 60;
/** Longest ASCII stand-in for a name that also goes as filename*. */
const FALLBACK_NAME = 150;

function sections(value: string, keepEscapes: boolean): string[] {
  const out: string[] = [];
  let at = 0;
  while (at < value.length) {
    let end = Math.min(at + SECTION, value.length);
    // A percent escape is never split between two sections.
    if (keepEscapes) {
      const pct = value.lastIndexOf("%", end - 1);
      if (pct >= at && pct > end - 3 && end < value.length) end = pct;
    }
    out.push(value.slice(at, end));
    at = end;
  }
  return out;
}

/** A quoted parameter of printable ASCII (no quote or backslash): whole, or in numbered sections when long. */
function quotedParameter(key: string, value: string): string[] {
  if (value.length <= LONG_PARAMETER) return [`${key}="${value}"`];
  return sections(value, false).map((part, i) => `${key}*${i}="${part}"`);
}

/** An RFC 5987 extended parameter in UTF-8: whole, or in RFC 2231 sections when long. */
function extendedParameter(key: string, value: string): string[] {
  const encoded = extendedValue(value);
  if (encoded.length <= LONG_PARAMETER) return [`${key}*=UTF-8''${encoded}`];
  return sections(encoded, true).map((part, i) => (i === 0 ? `${key}*0*=UTF-8''${part}` : `${key}*${i}*=${part}`));
}

/** A header of a value and parameters: one line when it fits, else a parameter per line. */
function parameterHeader(head: string, parameters: string[]): string {
  const line = [head, ...parameters].join("; ");
  return octets(line) <= MAX_LINE ? line : [head, ...parameters].join(`;${CRLF} `);
}

/** The ASCII name of a name that also goes whole as filename*, cut short with its extension kept. */
function fallbackName(name: string): string {
  const ascii = asciiName(name);
  if (ascii.length <= FALLBACK_NAME) return ascii;
  const dot = ascii.lastIndexOf(".");
  const ext = dot > 0 && ascii.length - dot <= 10 ? ascii.slice(dot) : "";
  return ascii.slice(0, FALLBACK_NAME - ext.length) + ext;
}

function plainName(name: string): boolean {
  return isPrintableAscii(name) && !/["\;]/.test(name);
}

/** The Content-Type header of an attachment; a long name goes in RFC 2231 sections. */
function attachmentContentType(a: OutgoingAttachment): string {
  const name = plainName(a.filename) ? asciiName(a.filename) : fallbackName(a.filename);
  return parameterHeader(`Content-Type: ${attachmentType(a.mimeType)}`, quotedParameter("name", name));
}

/**
 * The Content-Disposition header of an attachment: filename= for a plain
 * ASCII name, else an ASCII stand-in and the whole name as an RFC 5987
 * filename*; a long name goes in RFC 2231 sections, so no line passes 998.
 */
function attachmentDisposition(name: string): string {
  const head = "Content-Disposition: attachment";
  if (plainName(name)) return parameterHeader(head, quotedParameter("filename", name));
  return parameterHeader(head, [`filename="${fallbackName(name)}"`, ...extendedParameter("filename", name)]);
}

function formatDate(date: Date | number | undefined): string {
  const d = date === undefined ? new Date() : new Date(date);
  return d.toUTCString().replace("GMT", "+0000");
}

function textPart(text: string, subtype: "plain" | "html"): Part {
  return {
    headers: [`Content-Type: text/${subtype}; charset=utf-8`, "Content-Transfer-Encoding: quoted-printable"],
    body: encodeQuotedPrintable(text),
  };
}

function contentPart(msg: ComposedMessage, boundary: string): Part {
  const plain = textPart(msg.text, "plain");
  if (msg.report) {
    const fields = msg.report.fields.replace(/\r\n?|\n/g, CRLF).replace(/(\r\n)+$/, "");
    return {
      headers: [`Content-Type: multipart/report; report-type=disposition-notification; boundary="${boundary}-rep"`],
      body: multipartBody(`${boundary}-rep`, [plain, { headers: ["Content-Type: message/disposition-notification"], body: fields }]),
    };
  }
  if (msg.html === null && !msg.calendar) return plain;
  const parts: Part[] = [plain];
  if (msg.html !== null) {
    const { html, images } = extractInlineImages(msg.html, boundary);
    if (!images.length) {
      parts.push(textPart(msg.html, "html"));
    } else {
      parts.push({
        headers: [`Content-Type: multipart/related; type="text/html"; boundary="${boundary}-rel"`],
        body: multipartBody(`${boundary}-rel`, [
          textPart(html, "html"),
          ...images.map((img) => ({
            headers: [
              `Content-Type: ${img.mimeType}; name="${img.filename}"`,
              "Content-Transfer-Encoding: base64",
              `Content-ID: <${img.contentId}>`,
              `Content-Disposition: inline; filename="${img.filename}"`,
            ],
            body: base64Lines(img.base64),
          })),
        ]),
      });
    }
  }
  if (msg.calendar) {
    const method = msg.calendar.method.replace(/[^A-Za-z-]/g, "").toUpperCase();
    parts.push({
      headers: [`Content-Type: text/calendar; charset=utf-8; method=${method}`, "Content-Transfer-Encoding: base64"],
      body: base64Lines(base64(encoder.encode(msg.calendar.ics))),
    });
  }
  return {
    headers: [`Content-Type: multipart/alternative; boundary="${boundary}-alt"`],
    body: multipartBody(`${boundary}-alt`, parts),
  };
}

/**
 * Writes one outgoing message: header section, empty line and body, ending
 * in CRLF. Refuses (throws) an address or message id that could inject
 * header text.
 */
export function writeMime(msg: ComposedMessage, boundary: string = newBoundary()): string {
  const headers: string[] = [
    `Date: ${formatDate(msg.date)}`,
    `From: ${formatAddress(msg.from)}`,
    addressHeader("To", msg.to),
  ];
  if (msg.cc && msg.cc.length) headers.push(addressHeader("Cc", msg.cc));
  headers.push(`Subject: ${encodeHeaderText(msg.subject)}`);
  if (msg.notifyTo) headers.push(`Disposition-Notification-To: ${formatAddress(msg.notifyTo)}`);
  if (msg.inReplyTo) {
    const inReplyTo = checkHeaderToken(msg.inReplyTo, "The message id");
    headers.push(`In-Reply-To: <${inReplyTo}>`);
    const refs = trimReferences(msg.references, inReplyTo).map((id) => `<${checkHeaderToken(id, "The message id")}>`);
    headers.push(`References: ${refs.join(CRLF + " ")}`);
  }
  headers.push("MIME-Version: 1.0");
  const content = contentPart(msg, boundary);
  if (!msg.attachments.length) {
    return `${headers.concat(content.headers).join(CRLF)}${CRLF}${CRLF}${content.body}${CRLF}`;
  }
  const attachmentParts: Part[] = msg.attachments.map((a) => ({
    headers: [
      attachmentContentType(a),
      "Content-Transfer-Encoding: base64",
      attachmentDisposition(a.filename),
    ],
    body: base64Body(a.content),
  }));
  headers.push(`Content-Type: multipart/mixed; boundary="${boundary}"`);
  return `${headers.join(CRLF)}${CRLF}${CRLF}${multipartBody(boundary, [content, ...attachmentParts])}${CRLF}`;
}
