/** Seen, flagged and answered: one UID STORE per kind for the folder's messages. */
import type { PendingOf } from "../../store/types";
import type { FolderPush } from "./folderPush";

type FlagKind = "seen" | "unseen" | "flag" | "unflag" | "answered";

const STORES: [FlagKind, string, boolean][] = [
  ["seen", "\\Seen", true],
  ["unseen", "\\Seen", false],
  ["flag", "\\Flagged", true],
  ["unflag", "\\Flagged", false],
  ["answered", "\\Answered", true],
];

export async function pushFlags(push: FolderPush, ops: PendingOf<FlagKind>[]): Promise<void> {
  if (ops.length === 0) return;
  let live;
  try {
    live = push.current(ops, await push.select());
  } catch (e) {
    return push.fail(ops, e);
  }
  for (const [kind, flag, add] of STORES) {
    const group = live.filter((op) => op.kind === kind);
    if (group.length === 0) continue;
    try {
      await push.client.uidStore(group.map((op) => op.uid), [flag], add);
      push.finish(group);
    } catch (e) {
      push.fail(group, e);
    }
  }
}
