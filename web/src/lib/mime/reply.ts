/** What opens the composer on a reply, a reply to all, a forward or a saved draft. */
import { textToHtml } from "./composeText";
import { escapeHtml } from "./sanitize";
import { parseAddressList } from "./headers";
import type { MessageAttachmentPart, MessagePerson, ParsedMessage } from "./parseMessage";
import { trimReferences } from "./writer";

/** The fields of a stored message row that replies and drafts are made from. */
export interface AnsweredRow {
  id: number;
  account: string;
  subject: string | null;
  from_name: string | null;
  from_addr: string | null;
  /** Milliseconds since the epoch. */
  date: number;
  message_id: string | null;
}

export type ReplyKind = "reply" | "all" | "forward";

/** The composer's starting state. */
export interface ComposeStart {
  to: MessagePerson[];
  cc: MessagePerson[];
  bcc?: MessagePerson[];
  subject: string;
  text: string;
  html: string;
  inReplyTo: string | null;
  references: string[];
  attachments: MessageAttachmentPart[];
  /** Row id of the answered message. */
  replyTo: number | null;
  /** The address to send as. */
  from: string;
  /** The body of a mailto: link: the first lines of the message. */
  lead?: string;
  draftKey?: string | null;
  account?: string;
  askReceipt?: boolean;
}

/** The subject with "<prefix>: " in front, unless it already begins with that prefix and a colon. */
export function prefixSubject(prefix: string, subject: string | null | undefined): string {
  const text = subject ?? "";
  const lead = text.replace(/^\s+/, "");
  if (lead.slice(0, prefix.length + 1).toLowerCase() === `${prefix.toLowerCase()}:`) return text;
  return `${prefix}: ${text}`;
}

function senderText(row: AnsweredRow): string {
  const address = row.from_addr ?? "";
  return row.from_name ? `${row.from_name} <${address}>` : address;
}

function attribution(row: AnsweredRow): string {
  const when = new Intl.DateTimeFormat(undefined, { dateStyle: "medium", timeStyle: "short" }).format(new Date(row.date));
  return `On ${when}, ${senderText(row)} wrote:`;
}

function isMine(identities: Set<string>, address: string | null | undefined): boolean {
  return !!address && identities.has(address.toLowerCase());
}

function firstIdentityAmong(identities: readonly MessagePerson[], addresses: readonly string[]): string {
  const seen = new Set(addresses.map((a) => a.toLowerCase()));
  const found = identities.find((i) => seen.has(i.address.toLowerCase()));
  return (found ?? identities[0]!).address;
}

function quotedBody(parsed: ParsedMessage): string {
  return parsed.html ?? textToHtml(parsed.text.replace(/\s+$/, ""));
}

function reply(kind: "reply" | "all", row: AnsweredRow, parsed: ParsedMessage, identities: readonly MessagePerson[]): ComposeStart {
  const mine = new Set(identities.map((i) => i.address.toLowerCase()));
  const fromMe = isMine(mine, row.from_addr);
  let to: MessagePerson[];
  if (fromMe) to = parsed.to.slice();
  else if (parsed.replyTo.length > 0) to = parsed.replyTo.slice();
  else if (row.from_addr) to = [{ name: row.from_name, address: row.from_addr.toLowerCase() }];
  else to = [];
  const cc: MessagePerson[] = [];
  if (kind === "all") {
    const taken = new Set(to.map((p) => p.address.toLowerCase()));
    for (const person of [...parsed.to, ...parsed.cc]) {
      const key = person.address.toLowerCase();
      if (mine.has(key) || taken.has(key)) continue;
      taken.add(key);
      cc.push(person);
    }
  }
  const line = attribution(row);
  const quotedText = parsed.text.replace(/\s+$/, "");
  const text = `\n\n${line}\n` + quotedText.split("\n").map((l) => `> ${l}\n`).join("");
  const html =
    "<div><br></div>" +
    `<div data-varnoke-quoted=""><div>${escapeHtml(line)}</div>` +
    `<blockquote type="cite">${quotedBody(parsed)}</blockquote></div>`;
  const inReplyTo = parsed.messageId ?? row.message_id;
  const deliveredTo = parseAddressList(parsed.headers["delivered-to"] ?? "").map((a) => a.address);
  const from = fromMe
    ? row.from_addr!
    : firstIdentityAmong(identities, [...parsed.to, ...parsed.cc].map((p) => p.address).concat(deliveredTo));
  return {
    to,
    cc,
    subject: prefixSubject("Re", row.subject ?? ""),
    text,
    html,
    inReplyTo,
    references: trimReferences(parsed.references, inReplyTo),
    attachments: [],
    replyTo: row.id,
    from,
  };
}

function forward(row: AnsweredRow, parsed: ParsedMessage, identities: readonly MessagePerson[]): ComposeStart {
  const block = [
    "",
    "",
    "---------- Forwarded message ----------",
    `From: ${senderText(row)}`,
    `Date: ${new Date(row.date).toUTCString()}`,
    `Subject: ${row.subject ?? ""}`,
    `To: ${parsed.to.map((p) => p.address).join(", ")}`,
    "",
    "",
  ].join("\n");
  const headerHtml = block
    .trim()
    .split("\n")
    .map((line) => (line === "" ? "<div><br></div>" : `<div>${escapeHtml(line)}</div>`))
    .join("");
  const html =
    "<div><br></div>" +
    `<div data-varnoke-quoted="">${headerHtml}<div><br></div>${parsed.html ?? textToHtml(parsed.text)}</div>`;
  return {
    to: [],
    cc: [],
    subject: prefixSubject("Fwd", row.subject ?? ""),
    text: block + parsed.text,
    html,
    inReplyTo: null,
    references: [],
    attachments: parsed.attachments.filter((a) => !a.inline),
    replyTo: null,
    from: firstIdentityAmong(identities, [...parsed.to, ...parsed.cc].map((p) => p.address)),
  };
}

/**
 * The composer's start for answering or forwarding `row` as one of
 * `identities` (the account's addresses, its own first, which answers when
 * the message names none of them).
 */
export function replyStart(kind: ReplyKind, row: AnsweredRow, parsed: ParsedMessage, identities: readonly MessagePerson[]): ComposeStart {
  return kind === "forward" ? forward(row, parsed, identities) : reply(kind, row, parsed, identities);
}

/** The composer's start for going on with a saved draft. */
export function draftStart(row: AnsweredRow, parsed: ParsedMessage): ComposeStart {
  const inReplyTo = /<([^>]*)>/.exec(parsed.headers["in-reply-to"] ?? "");
  return {
    to: parsed.to,
    cc: parsed.cc,
    bcc: parseAddressList(parsed.headers["bcc"] ?? "").map((a) => ({ name: a.name, address: a.address.toLowerCase() })),
    subject: row.subject ?? "",
    text: parsed.text,
    html: parsed.composeHtml ?? textToHtml(parsed.text),
    inReplyTo: inReplyTo ? inReplyTo[1]! : null,
    references: parsed.references,
    attachments: parsed.attachments.filter((a) => !a.inline),
    replyTo: null,
    draftKey: parsed.messageId ?? row.message_id,
    account: row.account,
    from: row.from_addr ?? "",
    askReceipt: Object.hasOwn(parsed.headers, "disposition-notification-to"),
  };
}
