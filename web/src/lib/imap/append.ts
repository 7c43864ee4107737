/** APPEND: messages into a folder, with flags and an optional internal date; MULTIAPPEND and pipelining for many. */
import { isImapDateTime } from "../format/imapDate";
import { ImapError } from "./errors";
import { positive, responseCodes } from "./parser";
import { imapLiteral, imapString, type CommandPart } from "./serializer";
import type { ImapReply, ImapSession } from "./session";
import { utf8 } from "./stream";

const FLAG = /^\\?[^\s()"{}%*\\\]\u0000-\u001f\u007f-\uffff]+$/;

/** The folder's numbering and the new message's UID, as APPENDUID says them. */
export interface AppendedUid {
  uidvalidity: number;
  uid: number;
}

/** One message of an APPEND: its bytes, flags and internal date. */
export interface AppendMessage {
  bytes: Uint8Array;
  flags: readonly string[];
  date?: string;
}

/** The part of an APPEND command that carries one message: flags, date, literal. */
function messageParts({ bytes, flags, date }: AppendMessage): CommandPart[] {
  for (const f of flags) if (!FLAG.test(f)) throw new ImapError(`${JSON.stringify(f)} is not a flag IMAP can store`, true);
  if (date !== undefined && !isImapDateTime(date)) throw new ImapError(`${JSON.stringify(date)} is not an IMAP date`, true, { code: "input" });
  return [` (${flags.join(" ")})`, date === undefined ? "" : ` "${date}"`, " ", imapLiteral(bytes)];
}

function refused(path: string, detail: string): ImapError {
  return new ImapError(`${path} would not take the message (${detail.slice(0, 160)})`);
}

/**
 * Appends `messages` to `path` in order, in as few round trips as the
 * server allows: one MULTIAPPEND command (RFC 3502; the server stores all
 * of them or none), else APPENDs sent one after another without waiting
 * (with LITERAL+, RFC 7888), else one APPEND at a time. `stored` is told of
 * every message stored; the first refusal rejects once every answer is in.
 */
export async function appendBatch(session: ImapSession, path: string, messages: readonly AppendMessage[], stored: () => void): Promise<void> {
  if (messages.length === 0) return;
  const each = messages.map(messageParts);
  const caps = session.capabilities;
  if (caps.has("MULTIAPPEND") && messages.length > 1) {
    const reply = await session.exec(["APPEND ", imapString(path), ...each.flat()], { plainTag: true });
    if (!reply.ok) throw refused(path, reply.detail);
    for (let i = 0; i < messages.length; i++) stored();
    return;
  }
  const commands = each.map((parts) => ["APPEND ", imapString(path), ...parts]);
  if (caps.has("LITERAL+") && session.pipeline && messages.length > 1) {
    const replies = await session.pipeline(commands, { plainTag: true });
    let failure: ImapReply | undefined;
    for (const reply of replies) {
      if (reply.ok) stored();
      else failure ??= reply;
    }
    if (failure) throw refused(path, failure.detail);
    return;
  }
  for (const parts of commands) {
    const reply = await session.exec(parts, { plainTag: true });
    if (!reply.ok) throw refused(path, reply.detail);
    stored();
  }
}

/** Appends `message` (text as UTF-8, or bytes) to `path`; the numbering and new UID from APPENDUID (with UIDPLUS), or null. */
export async function appendWithUid(
  session: ImapSession,
  path: string,
  message: string | Uint8Array,
  flags: readonly string[] = ["\\Seen"],
  date?: string,
): Promise<AppendedUid | null> {
  const bytes = typeof message === "string" ? utf8(message) : message;
  const reply = await session.exec(["APPEND ", imapString(path), ...messageParts({ bytes, flags, date })], { plainTag: true });
  if (!reply.ok) throw new ImapError(`the sent copy was refused by ${path} (${reply.detail.slice(0, 160)})`);
  if (!session.capabilities.has("UIDPLUS")) return null;
  const code = responseCodes(reply.detail).find((c) => c.name === "APPENDUID");
  const [v, u] = code?.args.split(" ") ?? [];
  const uidvalidity = positive(v);
  const uid = positive(u);
  return uidvalidity !== null && uid !== null ? { uidvalidity, uid } : null;
}

/** Appends `message` to `path`; the new UID from APPENDUID, or null. */
export async function append(
  session: ImapSession,
  path: string,
  message: string | Uint8Array,
  flags?: readonly string[],
  date?: string,
): Promise<number | null> {
  return (await appendWithUid(session, path, message, flags, date))?.uid ?? null;
}
