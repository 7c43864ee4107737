/**
 * What each pending-operation module works through while the queued
 * changes of one folder go to the server: the connection, the folder
 * selected once, and the record of which operations are done or failed.
 */
import type { MailAccount } from "../../accounts/account";
import type { ServerQuirks } from "../../accounts/quirks";
import type { ImapClient, SelectedFolder } from "../../imap";
import { errorText } from "../../errors/errorText";
import { logError } from "../../errors/log";
import type { PendingOperation } from "../../store/types";
import type { EngineContext } from "../context";
import { isRecoverable } from "../retry";

export interface PushFailure {
  op: PendingOperation;
  error: string;
  permanent: boolean;
  /** What was done about it, for the user (", so ..."). */
  told?: string;
}

export class FolderPush {
  readonly done: number[] = [];
  readonly failed: PushFailure[] = [];
  private selected: SelectedFolder | null = null;

  constructor(
    readonly ctx: EngineContext,
    readonly client: ImapClient,
    readonly account: MailAccount,
    readonly quirks: ServerQuirks,
    readonly folder: string,
  ) {}

  /** The folder selected for writing; selected again only after a failed attempt. */
  async select(): Promise<SelectedFolder> {
    return (this.selected ??= await this.client.select(this.folder));
  }

  /**
   * The operations queued under the folder's current numbering. The others
   * fail for good: their UIDs no longer name the messages they were for.
   */
  current<T extends PendingOperation>(ops: readonly T[], folder: SelectedFolder): T[] {
    const live: T[] = [];
    for (const op of ops) {
      if (sameNumbering(op, folder.uidvalidity)) live.push(op);
      else this.failed.push({ op, error: renumberedText(this.folder), permanent: true });
    }
    return live;
  }

  finish(ops: readonly PendingOperation[]): void {
    this.done.push(...ops.map((op) => op.id));
  }

  /** Adds what was done about the failures of `ops` to what the user is told. */
  tell(ops: readonly PendingOperation[], told: string): void {
    const ids = new Set(ops.map((op) => op.id));
    for (const f of this.failed) if (ids.has(f.op.id)) f.told = told;
  }

  /** Records `ops` as failed with `error`; whether they are tried again is `isRecoverable`'s call. */
  fail(ops: readonly PendingOperation[], error: unknown): void {
    const permanent = !isRecoverable(error);
    for (const op of ops) this.failed.push({ op, error: errorText(error), permanent });
  }
}

/** Only both numberings known and different is a mismatch. */
export function sameNumbering(op: Pick<PendingOperation, "uidvalidity">, validity: number | null): boolean {
  return op.uidvalidity === null || validity === null || op.uidvalidity === validity;
}

export function renumberedText(folder: string): string {
  return `${folder} was renumbered by the server, so this no longer refers to a message`;
}

/** Runs a keyword change whose refusal by the server is dropped (and logged, when the log is on). */
export async function quietly(op: () => Promise<unknown>): Promise<void> {
  try {
    await op();
  } catch (e) {
    logError("a keyword change the server refused", e);
  }
}

/** Drops keyword changes of a folder that cannot be opened (logged, when the log is on). */
export function folderUnusable(push: FolderPush, what: string, e: unknown): void {
  logError(`${what} for ${push.folder}, which could not be opened`, e);
}

/**
 * Best-effort keyword changes: each operation under the current numbering
 * runs `apply`; a folder that cannot be opened drops them all. Either way
 * they leave the queue.
 */
export async function keywordChanges<T extends PendingOperation>(
  push: FolderPush,
  what: string,
  ops: readonly T[],
  apply: (op: T, folder: SelectedFolder) => Promise<void>,
): Promise<void> {
  try {
    const folder = await push.select();
    for (const op of ops.filter((x) => sameNumbering(x, folder.uidvalidity))) await apply(op, folder);
  } catch (e) {
    folderUnusable(push, what, e);
  }
  push.finish(ops);
}
