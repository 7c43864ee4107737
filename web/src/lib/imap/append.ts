/** APPEND: one message into a folder, with flags and an optional internal date. */
import { isImapDateTime } from "../format/imapDate";
import { ImapError } from "./errors";
import { positive, responseCodes } from "./parser";
import { imapLiteral, imapString } from "./serializer";
import type { ImapSession } from "./session";
import { utf8 } from "./stream";

const FLAG = /^\\?[^\s()"{}%*\\\]\u0000-\u001f\u007f-\uffff]+$/;

/** The folder's numbering and the new message's UID, as APPENDUID says them. */
export interface AppendedUid {
  uidvalidity: number;
  uid: number;
}

/** Appends `message` (text as UTF-8, or bytes) to `path`; the numbering and new UID from APPENDUID (with UIDPLUS), or null. */
export async function appendWithUid(
  session: ImapSession,
  path: string,
  message: string | Uint8Array,
  flags: readonly string[] = ["\\Seen"],
  date?: string,
): Promise<AppendedUid | null> {
  for (const f of flags) if (!FLAG.test(f)) throw new ImapError(`${JSON.stringify(f)} is not a flag IMAP can store`, true);
  if (date !== undefined && !isImapDateTime(date)) throw new ImapError(`${JSON.stringify(date)} is not an IMAP date`, true, { code: "input" });
  const bytes = typeof message === "string" ? utf8(message) : message;
  const reply = await session.exec(
    ["APPEND ", imapString(path), ` (${flags.join(" ")})`, date === undefined ? "" : ` "${date}"`, " ", imapLiteral(bytes)],
    { plainTag: true },
  );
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
