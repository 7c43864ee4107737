/**
 * Message commands by UID: STORE, MOVE (or COPY + STORE + EXPUNGE), SEARCH
 * and FETCH. Long UID sets are cut so that no command line passes 8 KB.
 */
import { ImapError, refusedCommand } from "./errors";
import { positive, tokenize, tokenText, type Token } from "./parser";
import type { ImapLine } from "./reader";
import { imapString, uidBudget, uidSetChunks, type CommandPart } from "./serializer";
import type { ImapReply, ImapSession } from "./session";

/** One message of a FETCH answer. */
export interface FetchedMessage {
  uid: number;
  flags: string[];
  internalDate: string | null;
  size: number;
  /** The body (the last literal) as UTF-8 text, or empty. */
  raw: string;
  /** The answer carried BODY[HEADER]. */
  headersOnly: boolean;
  /** The body's exact bytes, when the client keeps bytes. */
  bytes?: Uint8Array;
}

export type FetchMode = "whole" | "headers" | "meta";

// A flag is \Word, \* or a keyword atom (RFC 3501 flag-keyword); anything else could break the command.
const FLAG = /^(\\\*|\\?[^\s()"{}%*\\\]\u0000-\u001f\u007f-\uffff]+)$/;

function flagList(flags: readonly string[]): string {
  for (const f of flags) if (!FLAG.test(f)) throw new ImapError(`${JSON.stringify(f)} is not a flag IMAP can store`, true, { code: "input" });
  return flags.join(" ");
}

/** Runs `build(set)` for every chunk of the UID set; the first refusal ends the run. */
async function perChunk(
  session: ImapSession,
  uids: readonly number[],
  others: string,
  build: (set: string) => CommandPart[],
): Promise<ImapReply[]> {
  const replies: ImapReply[] = [];
  for (const set of uidSetChunks(uids, uidBudget(others))) {
    const reply = await session.exec(build(set));
    replies.push(reply);
    if (!reply.ok) break;
  }
  return replies;
}

function refused(replies: ImapReply[]): ImapReply | undefined {
  return replies.find((r) => !r.ok);
}

/** UID STORE set ±FLAGS.SILENT (flags); sends nothing when either list is empty. */
export async function uidStore(session: ImapSession, uids: readonly number[], flags: readonly string[], add: boolean) {
  if (uids.length === 0 || flags.length === 0) return;
  const list = flagList(flags);
  const op = `${add ? "+" : "-"}FLAGS.SILENT (${list})`;
  const bad = refused(await perChunk(session, uids, `UID STORE  ${op}`, (set) => [`UID STORE ${set} ${op}`]));
  if (bad) throw new ImapError(`the server would not change that (${bad.detail})`);
}

/** Moves messages: UID MOVE, or without it UID COPY, \Deleted and, with UIDPLUS, UID EXPUNGE. */
export async function uidMove(session: ImapSession, uids: readonly number[], target: string) {
  if (uids.length === 0) return;
  const mailbox = imapString(target);
  const others = `UID MOVE  ${typeof mailbox === "string" ? mailbox : "{9999999}"}`;
  if (session.capabilities.has("MOVE")) {
    const bad = refused(await perChunk(session, uids, others, (set) => [`UID MOVE ${set} `, mailbox]));
    if (bad) throw refusedCommand(`the server would not move that to ${target} (${bad.detail})`, bad.detail);
    return;
  }
  const copy = refused(await perChunk(session, uids, others, (set) => [`UID COPY ${set} `, mailbox]));
  if (copy) throw refusedCommand(`the server would not copy that to ${target} (${copy.detail})`, copy.detail);
  await uidStore(session, uids, ["\\Deleted"], true);
  if (!session.capabilities.has("UIDPLUS")) return;
  const expunge = refused(await perChunk(session, uids, "UID EXPUNGE ", (set) => [`UID EXPUNGE ${set}`]));
  if (expunge) throw new ImapError(`the copy was made but the original could not be removed (${expunge.detail})`);
}

/** The UIDs of the untagged SEARCH lines. */
export function parseSearch(lines: readonly ImapLine[]): number[] {
  const out: number[] = [];
  for (const line of lines) {
    const m = /^\* SEARCH(?: (.*))?$/i.exec(line.text);
    if (!m) continue;
    for (const word of (m[1] ?? "").split(" ")) {
      const n = positive(word);
      if (n !== null) out.push(n);
    }
  }
  return out;
}

/** UID SEARCH criteria. */
export async function uidSearch(session: ImapSession, criteria: string): Promise<number[]> {
  const reply = await session.exec([`UID SEARCH ${criteria}`]);
  if (!reply.ok) throw new ImapError(`that search was refused (${reply.detail})`);
  return parseSearch(reply.lines);
}

function lastLiteral(tokens: Token[]): number | null {
  let found: number | null = null;
  for (const t of tokens) {
    if (t.kind === "literal") found = t.index;
    else if (t.kind === "list") found = lastLiteral(t.items) ?? found;
  }
  return found;
}

/** One untagged FETCH line as a message; null when it is no FETCH answer or has no UID. */
export function parseFetchLine(line: ImapLine): FetchedMessage | null {
  const head = /^\* \d+ FETCH \(/i.exec(line.text);
  if (!head) return null;
  const outer = tokenize(line.text, head[0].length - 1)[0];
  if (outer?.kind !== "list") return null;
  const items = outer.items;
  let uid: number | null = null;
  let flags: string[] = [];
  let internalDate: string | null = null;
  let size = 0;
  let headersOnly = false;
  let body: { text: string; bytes?: Uint8Array } | null = null;
  for (let i = 0; i + 1 < items.length; i += 2) {
    const key = items[i].kind === "atom" ? (items[i] as { value: string }).value.toUpperCase() : "";
    const value = items[i + 1];
    if (key === "UID") uid = positive(tokenText(value, line.literals));
    else if (key === "FLAGS" && value.kind === "list") {
      flags = value.items.flatMap((t) => (t.kind === "atom" ? [t.value] : []));
    } else if (key === "INTERNALDATE") internalDate = tokenText(value, line.literals);
    else if (key === "RFC822.SIZE") size = positive(tokenText(value, line.literals)) ?? 0;
    else if (key.startsWith("BODY[") || key.startsWith("BINARY[") || key === "RFC822" || key === "RFC822.HEADER") {
      if (key.startsWith("BODY[HEADER]")) headersOnly = true;
      if (value.kind === "literal") body = { text: line.literals[value.index] ?? "", bytes: line.bytes?.[value.index] };
      else if (value.kind === "string") body = { text: value.value };
    }
  }
  if (uid === null) return null;
  if (body === null) {
    const last = lastLiteral(items);
    if (last !== null) body = { text: line.literals[last] ?? "", bytes: line.bytes?.[last] };
  }
  const message: FetchedMessage = { uid, flags, internalDate, size, raw: body?.text ?? "", headersOnly };
  if (line.bytes) message.bytes = body?.bytes ?? new TextEncoder().encode(body?.text ?? "");
  return message;
}

const ITEMS: Record<FetchMode, string> = {
  whole: "UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[]",
  headers: "UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER]",
  meta: "UID FLAGS INTERNALDATE RFC822.SIZE",
};

/** UID FETCH of flags, date, size and, by mode, the whole message or its header. */
export async function uidFetch(session: ImapSession, uids: readonly number[], mode: FetchMode): Promise<FetchedMessage[]> {
  const items = ITEMS[mode];
  const out: FetchedMessage[] = [];
  for (const set of uidSetChunks(uids, uidBudget(`UID FETCH  (${items})`))) {
    const reply = await session.exec([`UID FETCH ${set} (${items})`]);
    if (!reply.ok) throw new ImapError(`those messages could not be fetched (${reply.detail})`);
    for (const line of reply.lines) {
      const message = parseFetchLine(line);
      if (message) out.push(message);
    }
  }
  return out;
}
