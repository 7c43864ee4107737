/**
 * Queued local changes to the server, folder by folder: each kind of
 * operation is pushed by its own module under `pending/`, in a fixed order
 * (best-effort keyword marks first, then flags, moves, removals and
 * drafts). What fails is recorded once here; a failure that can never work
 * leaves the queue, and the store undoes its local change where it has one.
 */
import type { MailAccount } from "../accounts/account";
import { serverQuirks } from "../accounts/quirks";
import type { ImapClient } from "../imap";
import { pendingOperation } from "../store/changes";
import type { PendingKind, PendingOf, PendingOperation } from "../store/types";
import type { EngineContext } from "./context";
import { pushColours } from "./pending/colour";
import { pushDrafts } from "./pending/draft";
import { pushExpunges } from "./pending/expunge";
import { pushFlags } from "./pending/flags";
import { FolderPush } from "./pending/folderPush";
import { pushJunk } from "./pending/junk";
import { pushMdnSent } from "./pending/mdnSent";
import { pushMoves } from "./pending/move";
import { pushTags } from "./pending/tag";
import type { SyncResult } from "./types";

export { messageIdSearch, replaceServerDraft, searchMessageId } from "./pending/draft";
export { serverTagKeywords, validKeyword } from "./pending/tag";

interface Step<K extends PendingKind> {
  kinds: readonly K[];
  push(push: FolderPush, ops: PendingOf<K>[]): Promise<void>;
}

const step = <K extends PendingKind>(kinds: readonly K[], push: Step<K>["push"]): Step<K> => ({ kinds, push });

type Replayed = "seen" | "unseen" | "flag" | "unflag" | "answered" | "move";

/** Flag changes, one STORE per kind, then moves by target folder. */
export async function replayPending(push: FolderPush, ops: PendingOf<Replayed>[]): Promise<void> {
  const moves = ops.filter((op): op is PendingOf<"move"> => op.kind === "move");
  await pushFlags(push, ops.filter((op): op is PendingOf<Exclude<Replayed, "move">> => op.kind !== "move"));
  if (moves.length > 0) await pushMoves(push, moves);
}

/** The modules in the order they run for a folder. */
const STEPS = [
  step(["junk", "notjunk"], pushJunk),
  step(["colour"], pushColours),
  step(["tag"], pushTags),
  step(["mdnsent"], pushMdnSent),
  step(["seen", "unseen", "flag", "unflag", "answered", "move"], replayPending),
  step(["expunge"], pushExpunges),
  step(["draft"], pushDrafts),
] as Step<PendingKind>[];

export async function pushChanges(ctx: EngineContext, client: ImapClient, account: MailAccount, result: Pick<SyncResult, "errors">) {
  const rows = await ctx.store.pending(account.id);
  if (rows.length === 0) return;
  const unusable: number[] = [];
  const byFolder = new Map<string, PendingOperation[]>();
  for (const row of rows) {
    const op = pendingOperation(row);
    if (!op) {
      unusable.push(row.id);
      continue;
    }
    byFolder.set(op.folder, [...(byFolder.get(op.folder) ?? []), op]);
  }
  await ctx.store.pendingDone(unusable);
  const quirks = serverQuirks({ kind: account.kind, host: account.imap?.host });
  for (const [folder, ops] of byFolder) {
    const push = new FolderPush(ctx, client, account, quirks, folder);
    for (const s of STEPS) {
      const mine = ops.filter((op) => s.kinds.includes(op.kind));
      if (mine.length > 0) await s.push(push, mine);
    }
    await ctx.store.pendingDone(push.done);
    for (const f of push.failed) {
      const undone = await ctx.store.pendingFailed(f.op.id, f.error, f.permanent);
      const told = f.told ?? (!undone ? "" : "moved" in undone ? `, so it was put back in ${undone.moved}` : ", so the change was undone here");
      result.errors.push({ folder, error: f.error + told });
    }
  }
}
