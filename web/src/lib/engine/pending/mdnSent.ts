/** The read-receipt mark: $MDNSent on every message it was sent for, in one STORE. */
import type { PendingOf } from "../../store/types";
import { quietly, sameNumbering, folderUnusable, type FolderPush } from "./folderPush";

export async function pushMdnSent(push: FolderPush, ops: PendingOf<"mdnsent">[]): Promise<void> {
  try {
    const folder = await push.select();
    const uids = ops.filter((x) => sameNumbering(x, folder.uidvalidity)).map((op) => op.uid);
    await quietly(() => push.client.uidStore(uids, ["$MDNSent"], true));
  } catch (e) {
    folderUnusable(push, "read-receipt marks", e);
  }
  push.finish(ops);
}
