/**
 * Moves, one command per target folder. A move the server refuses for good
 * (the target is gone) is undone on this computer by the store when its
 * failure is recorded.
 */
import type { PendingOf } from "../../store/types";
import type { FolderPush } from "./folderPush";

export async function pushMoves(push: FolderPush, ops: PendingOf<"move">[]): Promise<void> {
  let live;
  try {
    live = push.current(ops, await push.select());
  } catch (e) {
    return push.fail(ops, e);
  }
  const byTarget = new Map<string, PendingOf<"move">[]>();
  for (const op of live) byTarget.set(op.target, [...(byTarget.get(op.target) ?? []), op]);
  for (const [target, group] of byTarget) {
    let copied;
    try {
      copied = await push.client.uidMove(group.map((op) => op.uid), target);
      push.finish(group);
    } catch (e) {
      push.fail(group, e);
      continue;
    }
    // The moved rows take their new UIDs at once; without them the target's next sync matches the rows.
    if (!copied) continue;
    const byOperation = new Map<number, number>();
    for (const op of group) {
      const uid = copied.uids.get(op.uid);
      if (uid !== undefined) byOperation.set(op.id, uid);
    }
    if (byOperation.size > 0) {
      await push.ctx.store.movedUids(push.account.id, target, copied.uidvalidity, byOperation).catch(() => undefined);
    }
  }
}
