/** Records of the mail store: what it takes in and what it gives back. */

/** The fields of an account record that the store itself reads; the rest is kept whole. */
export interface AccountRecord {
  id: string;
  offline?: string;
  deleteTo?: string;
}

/** A `folders` row as stored. */
export interface MailFolder {
  account: string;
  path: string;
  name: string;
  delimiter: string | null;
  role: string | null;
  keep: number;
  uidvalidity: number | null;
  last_seen_uid: number | null;
  backfill_uid: number | null;
  backfill_done: number;
  unread: number;
  total: number;
  synced_at: number | null;
  error: string | null;
  keywords: number | null;
}

/**
 * One folder of a folder list as the store takes it in: a server's LIST
 * answer (the IMAP client's `ListedFolder`) or a list made here, whose role
 * may be unknown.
 */
export interface FolderListing {
  path: string;
  name: string;
  delimiter: string | null;
  role?: string | null;
}

/** What a synchronisation records about a folder. */
export interface FolderState {
  uidvalidity: number | null;
  lastSeenUid: number | null;
  backfillUid?: number | null;
  backfillDone?: boolean;
}

/** One fetched message as the IMAP client gives it. */
export interface FetchedItem {
  uid: number;
  flags: string[];
  internalDate: string | null;
  size: number;
  raw?: string;
  bytes?: Uint8Array;
  headersOnly: boolean;
}

/** Flags and tags of a message stored locally. */
export interface LocalFlags {
  seen?: boolean;
  flagged?: boolean;
  answered?: boolean;
  draft?: boolean;
  /** A keyword list, or text in the `tags` column's form. */
  tags?: string[] | string | null;
}

export interface MessageRecipient {
  kind: string;
  name: string | null;
  address: string;
  position: number;
}

export interface MessageAttachment {
  part_id: string;
  name: string;
  mime_type: string | null;
  size_bytes: number;
  content_id: string | null;
  inline: boolean;
}

/** A `messages` row as the store gives it, JSON columns parsed and flags as booleans. */
export interface MessageRow {
  id: number;
  account: string;
  folder: string;
  uid: number | null;
  uidvalidity: number | null;
  file: string | null;
  headers_only: number;
  size: number;
  date: number;
  from_name: string | null;
  from_addr: string | null;
  recipients: MessageRecipient[];
  subject: string | null;
  snippet: string | null;
  message_id: string | null;
  in_reply_to: string | null;
  refs: string[];
  thread_key: string | null;
  seen: boolean;
  flagged: boolean;
  answered: boolean;
  draft: boolean;
  attachments: MessageAttachment[];
  has_attachments: boolean;
  invite: unknown;
  arrived: number | null;
  pending_id: number | null;
  trained: number | null;
  junk_why: unknown;
  flag_colour: number | null;
  remind_at: number | null;
  reminded: number | null;
  asks: number | null;
  follow_done: number | null;
  from_fold: string | null;
  to_fold: string | null;
  mdn_sent: number;
  tags: string | null;
  muted: boolean;
  vip: boolean;
  /** Lists only: the row shows its recipients, not its sender (a draft, or a row of a folder whose role is sent). */
  outgoing?: boolean;
  /** Conversation lists only. */
  count?: number;
  members?: number[];
  anyUnread?: boolean;
  anyFlagged?: boolean;
  /** Computed list columns stay as they come (`_person`, `_subject`, `_when`, ...). */
  [computed: `_${string}`]: unknown;
}

/** A piece of SQL over the row alias `m` with its bound parameters. */
export interface SqlPiece {
  sql: string;
  params: unknown[];
}

export type SortKey = "date" | "from" | "subject" | "size";
export type SortDirection = "asc" | "desc";

/** What to list. */
export interface ListQuery {
  search?: string;
  account?: string;
  folder?: string;
  role?: string;
  attachments?: boolean;
  tag?: string;
  vip?: true | string;
  /** The compiled condition of a smart mailbox, made for the current time. */
  smart?: SqlPiece;
  followUp?: { from: number; to: number };
  reminders?: boolean;
  unread?: boolean;
  flagged?: boolean;
  colour?: number;
  /**
   * Key cursor of the time order: rows that come after this one. `date` is the
   * last row's `_when` (its date, or the later time its reminder fired).
   */
  before?: { date: number; id: number };
  /** Rows to skip first: the cursor of every order. */
  offset?: number;
  limit?: number;
  sort?: { by?: SortKey; dir?: SortDirection };
  conversations?: boolean;
}

/** The kinds of queued change to a server, each pushed by a module of its own. */
export type PendingKind =
  | "seen"
  | "unseen"
  | "flag"
  | "unflag"
  | "answered"
  | "move"
  | "expunge"
  | "draft"
  | "junk"
  | "notjunk"
  | "colour"
  | "tag"
  | "mdnsent";

/** A `pending` row as stored. */
export interface PendingRow {
  id: number;
  account: string;
  folder: string;
  uidvalidity: number | null;
  uid: number;
  kind: string;
  target: string | null;
  created: number;
  attempts: number;
  error: string | null;
}

type UntargetedKind = "seen" | "unseen" | "flag" | "unflag" | "answered" | "expunge" | "junk" | "notjunk" | "mdnsent";

/** A queued change to a server, by kind, with what each kind's `target` holds. */
export type PendingOperation = Omit<PendingRow, "kind" | "target"> &
  (
    | { [K in UntargetedKind]: { kind: K; target: null } }[UntargetedKind]
    /** `target`: the folder the message goes to. */
    | { kind: "move"; target: string }
    /** `target`: the colour, 0 to 6, as text. */
    | { kind: "colour"; target: string }
    /** `target`: the tag as JSON {key, on}. */
    | { kind: "tag"; target: string }
    /** `target`: the draft's Message-ID. */
    | { kind: "draft"; target: string }
  );

/** A queued operation of one kind. */
export type PendingOf<K extends PendingKind> = Extract<PendingOperation, { kind: K }>;

/** The values of a message before a move, kept for Undo. */
export interface MoveRecord {
  id: number;
  account: string;
  from: string;
  to: string;
  uid: number | null;
  uidvalidity: number | null;
  file: string | null;
}

/** An `outbox` row: `data` is the message to send as JSON. */
export interface OutboxRow {
  id: number;
  account: string;
  data: string;
  created: number;
  attempts: number;
  next_try: number;
  error: string | null;
  failed: number;
  send_at: number | null;
}
