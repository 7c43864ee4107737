/** Message ingest: raw RFC 5322 bytes and their fetch item to the record the mail store keeps. */
import { parseImapDateTime } from "../format/imapDate";
import PostalMime from "postal-mime";
import type { Address, Email } from "postal-mime";
import { readInvite } from "../format/icalendar";
import type { InviteInfo } from "../format/icalendar";
import { decodeCharset, decodeHeaderWords, parseAddressList } from "./headers";
import { baseSubject, fromAddressOf, normaliseMessageId, referenceIds, threadKey } from "./ids";
import { leanCopy, markerIndex } from "./lean";
import { htmlToPlainText, makeSnippet } from "./text";
import type {
  FetchItem,
  FolderRole,
  IngestedAttachment,
  IngestedMessage,
  IngestedRecipient,
  IngestedRow,
  ParsedAddress,
  ParsedAttachment,
  ParsedMime,
  RecipientKind,
} from "./types";

export type {
  FetchItem,
  FolderRole,
  IngestedAttachment,
  IngestedMessage,
  IngestedRecipient,
  IngestedRow,
  ParsedAddress,
  ParsedAttachment,
  ParsedMime,
  SearchTexts,
} from "./types";
export { decodeHeaderWords, parseAddressList } from "./headers";
export type { AddressEntry } from "./headers";
export { htmlToPlainText, makeSnippet } from "./text";
export { baseSubject, normaliseMessageId, referenceIds, threadKey } from "./ids";

/** Search text is cut to this many characters before folding. */
const SEARCH_BODY_LIMIT = 65536;

function toParsedAddress(a: Address): ParsedAddress {
  if (a.group) return { name: a.name ?? "", group: a.group.map(toParsedAddress) };
  return { name: a.name ?? "", address: a.address ?? "" };
}

function toBytes(content: ArrayBuffer | Uint8Array | string): Uint8Array {
  if (typeof content === "string") return new TextEncoder().encode(content);
  return content instanceof Uint8Array ? content : new Uint8Array(content);
}

function fromEmail(email: Email): ParsedMime {
  return {
    headers: email.headers.map((h) => ({ key: h.key, value: h.value })),
    from: email.from ? toParsedAddress(email.from) : undefined,
    to: (email.to ?? []).map(toParsedAddress),
    cc: (email.cc ?? []).map(toParsedAddress),
    bcc: (email.bcc ?? []).map(toParsedAddress),
    replyTo: (email.replyTo ?? []).map(toParsedAddress),
    subject: email.subject,
    messageId: email.messageId,
    inReplyTo: email.inReplyTo,
    references: email.references,
    date: email.date,
    text: email.text,
    html: email.html,
    attachments: email.attachments.map((a) => ({
      filename: a.filename,
      mimeType: a.mimeType,
      disposition: a.disposition,
      ...(a.contentId ? { contentId: a.contentId } : {}),
      content: toBytes(a.content),
    })),
  };
}

/** Parses one message with the MIME parser; attachment contents come back as bytes. */
export async function parseMime(raw: Uint8Array): Promise<ParsedMime> {
  return fromEmail(await PostalMime.parse(raw, { attachmentEncoding: "arraybuffer" }));
}

/**
 * Parses one message for its record: the same as `parseMime`, except that
 * base64 attachments are not decoded; they come back with empty `content`
 * and their decoded length in `size`. The parser reads a lighter copy of
 * the message (see lean.ts).
 */
export async function parseMimeForRecord(raw: Uint8Array): Promise<ParsedMime> {
  const copy = leanCopy(raw);
  if (!copy) return parseMime(raw);
  let parsed: ParsedMime;
  try {
    // The copy is a fresh buffer of its own, so the parser can take it without copying it again.
    parsed = fromEmail(await PostalMime.parse(copy.bytes.buffer, { attachmentEncoding: "arraybuffer" }));
  } catch {
    return parseMime(raw);
  }
  if (copy.rootRecoded) {
    const added = parsed.headers.shift();
    if (added?.key !== "content-transfer-encoding" || added.value !== "quoted-printable") return parseMime(raw);
  }
  // Every left-out body must come back as its own marker, in order; anything
  // else means the copy was not read as the message would have been.
  let found = 0;
  for (const a of parsed.attachments) {
    const index = markerIndex(copy, a.content);
    if (index < 0) continue;
    if (index !== found) return parseMime(raw);
    a.size = copy.sizes[index];
    a.content = new Uint8Array(0);
    found++;
  }
  return found === copy.sizes.length ? parsed : parseMime(raw);
}

/**
 * What can be read of a message the MIME parser refused (too deep a nesting,
 * an oversized header section): its top-level header fields, no body.
 */
export function parseHeadersOnly(raw: Uint8Array): ParsedMime {
  const text = new TextDecoder("latin1").decode(raw.subarray(0, Math.min(raw.length, 1 << 20)));
  const end = text.search(/\r?\n\r?\n/);
  const section = end >= 0 ? text.slice(0, end) : text;
  const headers: { key: string; value: string }[] = [];
  for (const line of section.split(/\r?\n/)) {
    if (/^[ \t]/.test(line) && headers.length) {
      headers[headers.length - 1].value += " " + line.trim();
      continue;
    }
    const colon = line.indexOf(":");
    if (colon > 0) headers.push({ key: line.slice(0, colon).trim().toLowerCase(), value: line.slice(colon + 1).trim() });
  }
  // Header bytes are mostly UTF-8 or encoded words; read them again as UTF-8.
  const utf8 = (v: string) => decodeCharset(Uint8Array.from(v, (c) => c.charCodeAt(0)), "utf-8");
  const value = (key: string) => {
    const h = headers.find((x) => x.key === key);
    return h ? utf8(h.value) : undefined;
  };
  const list = (key: string): ParsedAddress[] =>
    headers
      .filter((h) => h.key === key)
      .flatMap((h) => parseAddressList(utf8(h.value)))
      .map((a) => ({ name: a.name ?? "", address: a.address }));
  const rawDate = value("date");
  const date = rawDate === undefined ? undefined : Number.isNaN(Date.parse(rawDate)) ? rawDate : new Date(rawDate).toISOString();
  const subject = value("subject");
  return {
    headers: headers.map((h) => ({ key: h.key, value: utf8(h.value) })),
    from: list("from")[0],
    to: list("to"),
    cc: list("cc"),
    bcc: list("bcc"),
    replyTo: list("reply-to"),
    subject: subject === undefined ? undefined : decodeHeaderWords(subject),
    messageId: value("message-id"),
    inReplyTo: value("in-reply-to"),
    references: value("references"),
    date,
    attachments: [],
  };
}

/** Reads an IMAP INTERNALDATE ("7-Feb-2026 09:05:00 +0200"); other shapes go to the generic date parser. */
export function parseInternalDate(text: string | null | undefined): Date | null {
  if (!text) return null;
  const m = parseImapDateTime(text);
  if (m || /^\s*\d{1,2}-[A-Za-z]{3}-\d{4}\s+\d{2}:\d{2}:\d{2}/.test(text)) return m;
  const t = Date.parse(text);
  return Number.isNaN(t) ? null : new Date(t);
}

// Words that name a role only as the whole name, optionally with one of the
// generic words after them ("Deleted Items", "Junk E-mail"), so that "Binder"
// or "Deleted clients" never become the Trash, whose contents expire.
const GENERIC_WORDS = new Set(["items", "item", "messages", "message", "mail", "mails", "e-mail", "email", "folder"]);
const ROLE_RULES: { role: FolderRole; words: string[]; stems: string[] }[] = [
  { role: "sent", words: ["sent"], stems: ["gesendet", "envoy"] },
  { role: "drafts", words: ["draft", "drafts", "entwurf", "entwürfe"], stems: [] },
  { role: "trash", words: ["trash", "deleted", "bin"], stems: ["papierkorb"] },
  { role: "junk", words: ["junk", "spam"], stems: [] },
  { role: "archive", words: ["archive", "archives", "all", "archiv"], stems: [] },
];

function namesRole(segment: string, words: string[], stems: string[]): boolean {
  if (stems.some((s) => segment.startsWith(s))) return true;
  const tokens = segment.split(/\s+/).filter(Boolean);
  if (!tokens.length || !words.includes(tokens[0])) return false;
  if (tokens[0] === "all") return tokens.length === 2 && tokens[1] === "mail";
  return tokens.slice(1).every((t) => GENERIC_WORDS.has(t));
}

/** Guesses a folder's role from the last segment of its path (after "." or "/"). */
export function roleByFolderName(path: string): FolderRole | null {
  const lower = (path ?? "").normalize("NFC").toLowerCase();
  const segment = lower.slice(Math.max(lower.lastIndexOf("."), lower.lastIndexOf("/")) + 1).trim();
  if (segment === "inbox") return "inbox";
  for (const rule of ROLE_RULES) if (namesRole(segment, rule.words, rule.stems)) return rule.role;
  return null;
}

function calendarText(a: ParsedAttachment): string | null {
  const text = new TextDecoder("utf-8").decode(a.content);
  return /BEGIN:VCALENDAR/i.test(text) ? text : null;
}

/** The text of the message's iCalendar part (a text/calendar part, else an .ics file), or null. */
export function findCalendarPart(parsed: ParsedMime): string | null {
  const byType = parsed.attachments.find((a) => /^text\/calendar/i.test(a.mimeType ?? ""));
  const typed = byType ? calendarText(byType) : null;
  if (typed) return typed;
  const byName = parsed.attachments.find((a) => /\.ics$/i.test(a.filename ?? ""));
  return byName ? calendarText(byName) : null;
}

/**
 * The shared text fold (canonical decomposition, combining marks removed,
 * lower case), the same as the store's `foldText`; kept here so that reading
 * messages does not depend on the store.
 */
function fold(text: string): string {
  return text.normalize("NFD").replace(/\p{M}+/gu, "").toLowerCase();
}

function hasFlag(flags: string[], flag: string): boolean {
  const wanted = flag.toLowerCase();
  return flags.some((f) => f.toLowerCase() === wanted);
}

/** The body text a message is searched and summarised by. */
export function bodyText(parsed: ParsedMime): string {
  if (parsed.text && parsed.text.trim()) return parsed.text;
  if (parsed.html) return htmlToPlainText(parsed.html);
  return "";
}

function ingestAttachments(parsed: ParsedMime): IngestedAttachment[] {
  return parsed.attachments.map((a, index) => {
    const name = decodeHeaderWords(a.filename ?? "").trim();
    const contentId = a.contentId ? a.contentId.trim().replace(/^<|>$/g, "").trim() : "";
    return {
      part_id: String(index),
      name: name || `attachment-${index + 1}`,
      mime_type: a.mimeType || null,
      size_bytes: a.size ?? (a.content ? a.content.length : 0),
      content_id: contentId || null,
      inline: (a.disposition ?? "").toLowerCase() === "inline",
    };
  });
}

/** The fields of the `messages` row of a parsed message and its fetch item. */
export function buildMessageRow(parsed: ParsedMime, item: FetchItem, body?: string): IngestedRow {
  const keepBodies = !item.headersOnly;
  const from = fromAddressOf(parsed);
  const recipients: IngestedRecipient[] = [];
  const lists: [RecipientKind, ParsedAddress[]][] = [
    ["to", parsed.to],
    ["cc", parsed.cc],
    ["bcc", parsed.bcc],
    ["reply_to", parsed.replyTo],
  ];
  for (const [kind, list] of lists) {
    list.forEach((entry, position) => {
      if (!entry.address) return;
      recipients.push({ kind, name: entry.name ? entry.name : null, address: entry.address.toLowerCase(), position });
    });
  }
  const subject = decodeHeaderWords(parsed.subject ?? "");
  const text = keepBodies ? (body ?? bodyText(parsed)) : "";
  return {
    uid: item.uid,
    message_id: normaliseMessageId(parsed.messageId),
    in_reply_to: normaliseMessageId(parsed.inReplyTo),
    references: referenceIds(parsed.references),
    thread_key: threadKey(parsed),
    subject: subject || null,
    from_name: from?.name ? from.name : null,
    from_address: from?.address ? from.address.toLowerCase() : null,
    recipients,
    snippet: makeSnippet(text),
    has_attachments: parsed.attachments.some((a) => (a.disposition ?? "attachment").toLowerCase() !== "inline"),
    attachments: keepBodies ? ingestAttachments(parsed) : [],
    seen: hasFlag(item.flags, "\\Seen"),
    flagged: hasFlag(item.flags, "\\Flagged"),
    answered: hasFlag(item.flags, "\\Answered"),
    draft: hasFlag(item.flags, "\\Draft"),
    size: item.size,
  };
}

function receivedTime(parsed: ParsedMime, item: FetchItem): number {
  const internal = parseInternalDate(item.internalDate);
  if (internal) return internal.getTime();
  const header = parsed.date ? Date.parse(parsed.date) : NaN;
  return Number.isNaN(header) ? Date.now() : header;
}

/** The record of one parsed message: row, invitation, folded search texts and received time. */
export function ingestParsed(parsed: ParsedMime, item: FetchItem): IngestedMessage {
  const text = item.headersOnly ? "" : bodyText(parsed);
  const row = buildMessageRow(parsed, item, text);
  let invite: InviteInfo | null = null;
  try {
    const calendar = findCalendarPart(parsed);
    invite = calendar ? readInvite(calendar) : null;
  } catch {
    invite = null;
  }
  const people = [row.from_name, row.from_address, ...row.recipients.flatMap((r) => [r.name, r.address])]
    .filter((v): v is string => !!v)
    .join(" ");
  const body = text.slice(0, SEARCH_BODY_LIMIT);
  return {
    row,
    invite,
    search: { subject: fold(row.subject ?? ""), people: fold(people), body: fold(body) },
    date: receivedTime(parsed, item),
  };
}

/**
 * Reads one message into the record the mail store keeps. A message the MIME
 * parser refuses still gives a record of its header fields.
 */
export async function ingestMessage(raw: Uint8Array, item: FetchItem): Promise<IngestedMessage> {
  let parsed: ParsedMime;
  try {
    parsed = await parseMimeForRecord(raw);
  } catch {
    parsed = parseHeadersOnly(raw);
  }
  return ingestParsed(parsed, item);
}
