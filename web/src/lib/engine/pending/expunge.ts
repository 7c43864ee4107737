/** Removals: \Deleted on the messages and, with UIDPLUS, UID EXPUNGE of exactly those. */
import { ImapError } from "../../imap";
import type { PendingOf } from "../../store/types";
import type { FolderPush } from "./folderPush";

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
  }
}
