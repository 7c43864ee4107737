/**
 * Removals: \Deleted on the messages and, with UIDPLUS, UID EXPUNGE of
 * exactly those. A removal the server refuses for good (a read-only
 * folder) is undone by fetching the messages back, so the folder here
 * shows what the server still has.
 */
import { logError } from "../../errors/log";
import { ImapError } from "../../imap";
import type { PendingOf } from "../../store/types";
import { fetchChosen } from "../fetching";
import { isRecoverable } from "../retry";
import { sameNumbering, type FolderPush } from "./folderPush";

export async function pushExpunges(push: FolderPush, ops: PendingOf<"expunge">[]): Promise<void> {
  let live: PendingOf<"expunge">[] = ops;
  try {
    live = push.current(ops, await push.select());
    const uids = live.map((op) => op.uid);
    if (uids.length > 0) {
      await push.client.uidStore(uids, ["\\Deleted"], true);
      if (push.client.capabilities.has("UIDPLUS")) {
        const reply = await push.client.exec([`UID EXPUNGE ${uids.join(",")}`]);
        if (!reply.ok) throw new ImapError(`the server would not remove those (${reply.detail})`);
      }
    }
    push.finish(live);
  } catch (e) {
    push.fail(live, e);
    if (!isRecoverable(e) && live.length > 0) {
      try {
        if (await fetchBack(push, live)) push.tell(live, ", so it was fetched back from the server");
      } catch (again) {
        logError(`fetching back messages ${push.folder} kept`, again);
      }
    }
  }
}

/** Stores again the messages of `ops` the server still has; answers whether any came back. */
async function fetchBack(push: FolderPush, ops: readonly PendingOf<"expunge">[]): Promise<boolean> {
  const folder = await push.client.examine(push.folder);
  const uids = ops.filter((op) => sameNumbering(op, folder.uidvalidity)).map((op) => op.uid);
  if (uids.length === 0) return false;
  const meta = await push.client.uidFetch(uids, "meta");
  if (meta.length === 0) return false;
  const fetched = await fetchChosen(push.client, meta, false);
  // While their removals are queued the messages count as held and would not be stored again:
  // the removals failed for good, so they go first.
  await push.ctx.store.pendingDone(ops.map((op) => op.id));
  await push.ctx.store.putFetched(push.account.id, push.folder, folder.uidvalidity, fetched);
  return true;
}
