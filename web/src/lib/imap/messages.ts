/**
 * Message commands by UID: STORE, MOVE (or COPY + STORE + EXPUNGE), SEARCH
 * and FETCH. Long UID sets are cut so that no command line passes 8 KB.
 */
import { ImapError, refusedCommand } from "./errors";
import { positive, responseCodes, tokenize, tokenText, type Token } from "./parser";
import type { ImapLine } from "./reader";
import { imapString, uidBudget, uidSetChunks, type CommandPart } from "./serializer";
import type { ImapReply, ImapSession } from "./session";

/** One message of a FETCH answer. */
export interface FetchedMessage {
  uid: number;
  flags: string[];
  internalDate: string | null;
  size: number;
  /** The body (the last literal) as UTF-8 text, or empty (decoded on first use when there are bytes). */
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

/** Where moved or copied messages went: the target's numbering and each source UID's new UID. */
export interface CopiedUids {
  uidvalidity: number;
  uids: Map<number, number>;
}

/** The UIDs of a set such as 3:5,9 in order (a reversed range counts up); null when it is no set or too long. */
export function expandUidSet(text: string, limit = 100000): number[] | null {
  const out: number[] = [];
  for (const part of text.split(",")) {
    const m = /^(\d+)(?::(\d+))?$/.exec(part);
    if (!m) return null;
    const a = positive(m[1]);
    const b = m[2] === undefined ? a : positive(m[2]);
    if (a === null || b === null) return null;
    const [lo, hi] = a <= b ? [a, b] : [b, a];
    if (out.length + (hi - lo) + 1 > limit) return null;
    for (let u = lo; u <= hi; u++) out.push(u);
  }
  return out;
}

/**
 * The COPYUID codes of replies (untagged OK lines, as UID MOVE sends them,
 * and tagged texts, as UID COPY does). A code whose sets differ in length, or
 * that names another numbering than the ones before it, is left out.
 */
export function copiedUids(replies: readonly ImapReply[]): CopiedUids | null {
  let found: CopiedUids | null = null;
  for (const reply of replies) {
    for (const text of [...reply.lines.map((l) => l.text), reply.detail]) {
      for (const code of responseCodes(text)) {
        if (code.name !== "COPYUID") continue;
        const [v, from, to] = code.args.split(" ");
        const validity = positive(v);
        const source = from === undefined ? null : expandUidSet(from);
        const target = to === undefined ? null : expandUidSet(to);
        if (validity === null || !source || !target || source.length !== target.length) continue;
        if (found && found.uidvalidity !== validity) continue;
        found ??= { uidvalidity: validity, uids: new Map() };
        source.forEach((u, i) => found!.uids.set(u, target[i]));
      }
    }
  }
  return found;
}

/**
 * Moves messages: UID MOVE, or without it UID COPY, \Deleted and, with
 * UIDPLUS, UID EXPUNGE. Answers the new UIDs when the server said them
 * (COPYUID, read only from a server that announced UIDPLUS), else null.
 */
export async function uidMove(session: ImapSession, uids: readonly number[], target: string): Promise<CopiedUids | null> {
  if (uids.length === 0) return null;
  const mailbox = imapString(target);
  const others = `UID MOVE  ${typeof mailbox === "string" ? mailbox : "{9999999}"}`;
  if (session.capabilities.has("MOVE")) {
    const replies = await perChunk(session, uids, others, (set) => [`UID MOVE ${set} `, mailbox]);
    const bad = refused(replies);
    if (bad) throw refusedCommand(`the server would not move that to ${target} (${bad.detail})`, bad.detail);
    return session.capabilities.has("UIDPLUS") ? copiedUids(replies) : null;
  }
  const replies = await perChunk(session, uids, others, (set) => [`UID COPY ${set} `, mailbox]);
  const copy = refused(replies);
  if (copy) throw refusedCommand(`the server would not copy that to ${target} (${copy.detail})`, copy.detail);
  await uidStore(session, uids, ["\\Deleted"], true);
  if (session.capabilities.has("UIDPLUS")) {
    const expunge = refused(await perChunk(session, uids, "UID EXPUNGE ", (set) => [`UID EXPUNGE ${set}`]));
    if (expunge) throw new ImapError(`the copy was made but the original could not be removed (${expunge.detail})`);
  }
  return session.capabilities.has("UIDPLUS") ? copiedUids(replies) : null;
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
  // Literals are looked at only where one stands: with bytes kept, their text is made on demand.
  const text = (t: Token) => tokenText(t, t.kind === "literal" ? line.literals : []);
  let uid: number | null = null;
  let flags: string[] = [];
  let internalDate: string | null = null;
  let size = 0;
  let headersOnly = false;
  let body: { literal: number } | { text: string } | null = null;
  for (let i = 0; i + 1 < items.length; i += 2) {
    const key = items[i].kind === "atom" ? (items[i] as { value: string }).value.toUpperCase() : "";
    const value = items[i + 1];
    if (key === "UID") uid = positive(text(value));
    else if (key === "FLAGS" && value.kind === "list") {
      flags = value.items.flatMap((t) => (t.kind === "atom" ? [t.value] : []));
    } else if (key === "INTERNALDATE") internalDate = text(value);
    else if (key === "RFC822.SIZE") size = positive(text(value)) ?? 0;
    else if (key.startsWith("BODY[") || key.startsWith("BINARY[") || key === "RFC822" || key === "RFC822.HEADER") {
      if (key.startsWith("BODY[HEADER]")) headersOnly = true;
      if (value.kind === "literal") body = { literal: value.index };
      else if (value.kind === "string") body = { text: value.value };
    }
  }
  if (uid === null) return null;
  if (body === null) {
    const last = lastLiteral(items);
    if (last !== null) body = { literal: last };
  }
  const base = { uid, flags, internalDate, size, headersOnly };
  if (body !== null && "literal" in body && line.bytes) {
    const index = body.literal;
    const bytes = line.bytes[index];
    if (bytes) {
      return Object.defineProperty({ ...base, bytes } as FetchedMessage, "raw", {
        get: () => line.literals[index] ?? "",
        enumerable: true,
      });
    }
  }
  const raw = body === null ? "" : "literal" in body ? (line.literals[body.literal] ?? "") : body.text;
  const message: FetchedMessage = { ...base, raw };
  if (line.bytes) message.bytes = new TextEncoder().encode(raw);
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
