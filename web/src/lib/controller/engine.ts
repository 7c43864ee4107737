/**
 * What the application controller needs of the mail engine: the engine's
 * own types, narrowed to the calls the controller makes. `engineAdapter`
 * puts the real engine behind it; tests put a recording one.
 */
import type { MailAccount } from "../accounts/account";
import type { AccountEngine } from "../accounts/mailboxes";
import type { DraftMail, IdleWatcher, JunkSeeded, OutboxItem, OutgoingMail, RulesApplied, SyncResult } from "../engine";
import type { AppendItems } from "../engine/copy";

export type { DraftMail, EngineDeps, OutboxItem, OutgoingMail, SyncResult } from "../engine";

/** A running IDLE watcher as the controller holds it. */
export type WatcherHandle = Pick<IdleWatcher, "state" | "stop">;

/** A message taken back out of the outbox before it went: its account, fields and attachment bytes. */
export interface TakenBack {
  account: string;
  mail: OutgoingMail;
  files: { filename: string; mimeType: string | null; bytes: Uint8Array }[];
}

export interface ControllerEngine extends AccountEngine {
  /** Synchronises one account; a second call while one runs joins it. */
  sync(account: MailAccount): Promise<SyncResult>;
  /** Sends the account's queued changes to its server. */
  pushPending(accountId: string): Promise<void>;
  /** Sends what is due in the account's outbox; answers how many went out and how many failed. */
  flushOutbox(accountId: string): Promise<{ sent: number; failed: number }>;
  /** Puts a message into the outbox, to go at `sendAt` (or as soon as possible); answers its id. */
  queue(accountId: string, mail: OutgoingMail, sendAt: number | null): Promise<number>;
  /** The outbox items of one account, or of all, with their fields. */
  outbox(accountId?: string): Promise<OutboxItem[]>;
  /** Sets when an item goes (null: as soon as possible) and clears its failure. */
  reschedule(id: number, at: number | null): Promise<void>;
  /** Tries a failed item again at the next flush. */
  retryOutgoing(id: number): Promise<void>;
  /** Takes an item out of the outbox before it goes; null when it is being sent or is gone. */
  takeBack(id: number): Promise<TakenBack | null>;
  /** True once the outbox item went out in this page's life. */
  wentOut(id: number): boolean;
  /** Outbox items that have not failed and whose next try is due. */
  dueOutgoing(now: number): Promise<Pick<OutboxItem, "id" | "account">[]>;
  /** Finds the server UIDs of the given messages of one account; answers how many. */
  learnUids(accountId: string, ids: readonly number[]): Promise<number>;
  /** Copies messages into a folder of an account; answers the ids copied and a failure's text. */
  copyMessages(ids: readonly number[], accountId: string, path: string): Promise<{ copied: number[]; error: string | null }>;
  /** Deletes every message of a server folder; answers the number deleted there. */
  emptyServerFolder(accountId: string, path: string): Promise<number>;
  /** Makes a folder; answers its path. */
  createFolder(accountId: string, parent: string | null, name: string): Promise<string>;
  /** Renames a folder; answers its new path. */
  renameFolder(accountId: string, path: string, name: string): Promise<string>;
  deleteFolder(accountId: string, path: string): Promise<void>;
  /** The bytes a draft is stored as. */
  draftBytes(account: MailAccount, draft: DraftMail): Uint8Array;
  /** The whole message of a headers-only row, stored in its place; null when it cannot be had. */
  fetchWhole(id: number): Promise<Uint8Array | null>;
  /** Starts an IDLE watcher on the account's Inbox; `news` is called when it changes. */
  watch(account: MailAccount, news: () => void): WatcherHandle;
  /** Runs the rules over stored messages; nothing is forwarded unless asked. */
  applyRules(ids: readonly number[], options: { forward: boolean }): Promise<RulesApplied>;
  /** Teaches the junk filter from an account's mail, its server Junk folder included. */
  seedJunkFilter(accountId: string): Promise<JunkSeeded>;
  /** Computes the question mark of recent sent messages; answers how many were handled. */
  learnAsks(from: number, to: number): Promise<number>;
  /** Appends messages taken one at a time from `items` to `path` of the account; answers the count. */
  appendAll(accountId: string, path: string, items: AppendItems, progress?: (count: number) => void): Promise<number>;
  /** Copies every message of a folder into a folder `name` of the account; answers the count. */
  copyFolder(
    source: { account: string; folder: string },
    accountId: string,
    name: string,
    progress?: (done: number, total: number) => void,
  ): Promise<number>;
}
