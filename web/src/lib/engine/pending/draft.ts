/**
 * Drafts: the newest copy goes up, then the older copies with the same
 * Message-ID are removed from the server.
 */
import { ImapError, imapDateTime, type ImapClient } from "../../imap";
import { parseSearch } from "../../imap/messages";
import { imapLiteral, imapString } from "../../imap/serializer";
import { utf8 } from "../../imap/stream";
import type { PendingOf } from "../../store/types";
import type { EngineContext } from "../context";
import type { FolderPush } from "./folderPush";

export async function pushDrafts(push: FolderPush, ops: PendingOf<"draft">[]): Promise<void> {
  for (const op of ops) {
    try {
      await replaceServerDraft(push.ctx, push.client, push.folder, op.target, op.uid);
      push.finish([op]);
    } catch (e) {
      push.fail([op], e);
    }
  }
}

/** A Message-ID search argument: always a literal, so nothing in the id can change the command. */
export function messageIdSearch(id: string): ["UID SEARCH HEADER Message-ID ", ReturnType<typeof imapLiteral>] {
  return ["UID SEARCH HEADER Message-ID ", imapLiteral(utf8(`<${id.replace(/["\\<>]/g, "")}>`))];
}

export async function searchMessageId(client: ImapClient, id: string): Promise<number[]> {
  const reply = await client.exec(messageIdSearch(id));
  if (!reply.ok) throw new ImapError(`that search was refused (${reply.detail})`);
  return parseSearch(reply.lines);
}

/**
 * The new copy of a draft goes up first; only once the server has it are the
 * older copies with that Message-ID removed, so a refused APPEND never leaves
 * the server without the draft.
 */
export async function replaceServerDraft(
  ctx: EngineContext,
  client: ImapClient,
  folder: string,
  key: string | null,
  rowId: number,
): Promise<void> {
  if (!key) return;
  let selected;
  try {
    selected = await client.select(folder);
  } catch (e) {
    if (!rowId) return;
    const reply = await client.exec(["CREATE ", imapString(folder)]);
    if (!reply.ok) throw new ImapError(`the server would not make a ${folder} folder (${reply.detail})`, false, { cause: e });
    selected = await client.select(folder);
  }
  const older = await searchMessageId(client, key);
  let newUid: number | null = null;
  const row = rowId ? await ctx.store.get(rowId) : null;
  if (row && row.folder === folder && row.message_id === key) {
    const bytes = await ctx.store.raw(rowId);
    // Without the new copy the old one stays on the server.
    if (!bytes) throw new ImapError("the draft could not be read from this computer");
    const appended = await client.appendWithUid(folder, bytes, ["\\Seen", "\\Draft"], imapDateTime(row.date));
    newUid = appended?.uid ?? null;
    if (appended && row.uid === null) await ctx.store.learnedUid(rowId, appended.uid, appended.uidvalidity);
  }
  const remove = older.filter((u) => u !== newUid);
  if (remove.length > 0) {
    await client.uidStore(remove, ["\\Deleted"], true);
    if (client.capabilities.has("UIDPLUS")) await client.exec([`UID EXPUNGE ${remove.join(",")}`]);
  }
}
