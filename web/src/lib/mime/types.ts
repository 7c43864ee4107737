/**
 * Shapes shared by message reading (ingest) and its users: the parsed MIME
 * message, the fetch item that comes with raw bytes, and the record the mail
 * store keeps for one message.
 */
import type { FolderRole } from "../imap/mailbox";
import type { InviteInfo } from "../format/icalendar";

/** One address of a parsed header; a group has `group` and no `address`. */
export interface ParsedAddress {
  name: string;
  address?: string;
  group?: ParsedAddress[];
}

/** One leaf part of a parsed message that is not a body text. */
export interface ParsedAttachment {
  filename: string | null;
  mimeType: string;
  /** "attachment", "inline" (or another token), null when the part has no Content-Disposition. */
  disposition: string | null;
  contentId?: string;
  content: Uint8Array;
  /** The decoded length, set when the content was left out (`content` is then empty). */
  size?: number;
}

/** What `parseMime` gives back for one message. */
export interface ParsedMime {
  /** Top-level header section in message order; keys lower case, continuation lines joined. */
  headers: { key: string; value: string }[];
  from?: ParsedAddress;
  to: ParsedAddress[];
  cc: ParsedAddress[];
  bcc: ParsedAddress[];
  replyTo: ParsedAddress[];
  subject?: string;
  messageId?: string;
  inReplyTo?: string;
  references?: string | string[];
  /** The Date header as ISO 8601 text, or its raw value when it cannot be read. */
  date?: string;
  text?: string;
  html?: string;
  attachments: ParsedAttachment[];
}

/** The fetch item that comes with the raw bytes (an IMAP fetch or a record of the same shape). */
export interface FetchItem {
  /** 0 for a message without a server copy. */
  uid: number;
  flags: string[];
  internalDate: string | null;
  size: number;
  /** Only the header section was fetched. */
  headersOnly: boolean;
}

/** One attachment as kept in the `attachments` column of `messages`. */
export interface IngestedAttachment {
  part_id: string;
  name: string;
  mime_type: string | null;
  size_bytes: number;
  content_id: string | null;
  inline: boolean;
}

export type RecipientKind = "to" | "cc" | "bcc" | "reply_to";

export interface IngestedRecipient {
  kind: RecipientKind;
  name: string | null;
  address: string;
  /** Index of the entry within its header list; groups keep their index, so numbers can skip. */
  position: number;
}

/** The fields of one `messages` row. */
export interface IngestedRow {
  uid: number;
  message_id: string | null;
  in_reply_to: string | null;
  references: string[];
  thread_key: string;
  subject: string | null;
  from_name: string | null;
  from_address: string | null;
  recipients: IngestedRecipient[];
  snippet: string;
  has_attachments: boolean;
  attachments: IngestedAttachment[];
  seen: boolean;
  flagged: boolean;
  answered: boolean;
  draft: boolean;
  size: number;
}

/** Folded search texts of one message. */
export interface SearchTexts {
  subject: string;
  people: string;
  body: string;
}

/** The record the mail store keeps for one message. */
export interface IngestedMessage {
  row: IngestedRow;
  invite: InviteInfo | null;
  search: SearchTexts;
  /** Received time, milliseconds since the epoch. */
  date: number;
}

export type { FolderRole };
