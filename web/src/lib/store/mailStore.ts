/**
 * The page's one object over the local database and the message files. It
 * holds no cache: every operation reads the database afresh.
 */
import type { FileApi } from "./fileApi";
import type { SqlApi } from "./sqlApi";
import type { StoreContext } from "./context";
import { ingestMessage } from "../mime/ingest";
import { pageIngestPool, type Ingest } from "../mime/ingestPool";
import { migrate } from "./schema";
import { sweepUnfinishedWrites } from "./journal";
import { installChangeMarks } from "./changeMarks";
import * as H from "./held";
import * as F from "./folders";
import * as M from "./messages";
import * as C from "./changes";
import * as D from "./drafts";
import * as O from "./outbox";
import type {
  AccountRecord,
  FetchedItem,
  FolderState,
  FolderListing,
  ListQuery,
  LocalFlags,
  MailFolder,
  MessageRow,
  MoveRecord,
  OutboxRow,
  PendingRow,
} from "./types";

export class MailStore implements StoreContext {
  /** The clock of arrival times, draft dates and due reminders; replaceable. */
  now: () => number = () => Date.now();
  /** Parses fetched messages: the page's ingest workers (made on first use) where there are Web Workers, else this thread; replaceable. */
  ingest: Ingest = (raw, item) => (pageIngestPool()?.ingest ?? ingestMessage)(raw, item);

  constructor(
    readonly sql: SqlApi,
    readonly files: FileApi,
  ) {}

  /** Migrates the schema; runs once per page load before anything else. */
  async init(): Promise<void> {
    await migrate(this.sql, () => this.now());
    // Files a process killed mid-group was writing, which no row names, go (one indexed look-up when there are none).
    await sweepUnfinishedWrites(this);
    await installChangeMarks(this.sql);
  }

  // Accounts and folders

  accounts<A extends AccountRecord = AccountRecord>(): Promise<A[]> {
    return F.accounts<A>(this);
  }
  account<A extends AccountRecord = AccountRecord>(id: string): Promise<A | null> {
    return F.account<A>(this, id);
  }
  saveAccount(record: AccountRecord): Promise<void> {
    return F.saveAccount(this, record);
  }
  ensureLocal<A extends AccountRecord = AccountRecord>(): Promise<A> {
    return F.ensureLocal<A>(this);
  }
  removeAccount(id: string): Promise<void> {
    return F.removeAccount(this, id);
  }
  folders(account?: string): Promise<MailFolder[]> {
    return F.folders(this, account);
  }
  folder(account: string, path: string): Promise<MailFolder | null> {
    return F.folder(this, account, path);
  }
  /** Answers the folders kept here though the server did not list them (they hold what it does not have yet). */
  applyFolders(account: string, listed: readonly FolderListing[]): Promise<string[]> {
    return F.applyFolders(this, account, listed);
  }
  accountNamespace(account: string): Promise<F.StoredNamespace | null> {
    return F.accountNamespace(this, account);
  }
  setAccountNamespace(account: string, ns: F.StoredNamespace): Promise<void> {
    return F.setAccountNamespace(this, account, ns);
  }
  ensureFolder(account: string, path: string, delimiter: string | null = "/", role: string | null = null): Promise<void> {
    return F.ensureFolder(this, account, path, delimiter, role);
  }
  renameFolder(account: string, from: string, to: string): Promise<void> {
    return F.renameFolder(this, account, from, to);
  }
  removeFolder(account: string, path: string): Promise<void> {
    return F.removeFolder(this, account, path);
  }
  setKeep(account: string, path: string, keep: boolean): Promise<void> {
    return F.setKeep(this, account, path, keep);
  }
  setFolderState(account: string, path: string, state: FolderState): Promise<void> {
    return F.setFolderState(this, account, path, state);
  }
  setFolderError(account: string, path: string, text: string | null): Promise<void> {
    return F.setFolderError(this, account, path, text);
  }
  setFolderKeywords(account: string, path: string, on: boolean): Promise<void> {
    return F.setFolderKeywords(this, account, path, on);
  }
  refreshCounts(account: string, path?: string): Promise<void> {
    return F.refreshCounts(this, account, path);
  }
  counts(): Promise<{ messages: number; unread: number }> {
    return F.counts(this);
  }

  // Messages

  putFetched(account: string, folder: string, uidvalidity: number | null, items: readonly FetchedItem[]): Promise<number[]> {
    return M.putFetched(this, account, folder, uidvalidity, items);
  }
  putLocal(account: string, folder: string, bytes: Uint8Array, flags: LocalFlags = {}, date?: number): Promise<number> {
    return M.putLocal(this, account, folder, bytes, flags, date);
  }
  putLocalMany(account: string, folder: string, items: readonly { bytes: Uint8Array; flags?: LocalFlags; date?: number }[], ids?: number[]): Promise<number[]> {
    return M.putLocalMany(this, account, folder, items, ids);
  }
  /** Stores messages as they come from `items`, parsing ahead while earlier groups are written and committed. */
  putLocalStream(
    account: string,
    folder: string,
    items: Iterable<M.LocalItem> | AsyncIterable<M.LocalItem>,
    ids?: number[],
    stored?: (count: number) => void,
  ): Promise<number[]> {
    return M.putLocalStream(this, account, folder, items, ids, stored);
  }
  replaceBody(id: number, bytes: Uint8Array): Promise<void> {
    return M.replaceBody(this, id, bytes);
  }
  heldUids(account: string, folder: string, uidvalidity: number | null): Promise<number[]> {
    return M.heldUids(this, account, folder, uidvalidity);
  }
  /** Of `uids`, those the folder holds under that UIDVALIDITY, ascending. */
  heldAmong(account: string, folder: string, uidvalidity: number | null, uids: readonly number[]): Promise<number[]> {
    return H.heldAmong(this, account, folder, uidvalidity, uids);
  }
  missingBodies(account: string, folder: string, largest: number, since: number | undefined, limit: number) {
    return M.missingBodies(this, account, folder, largest, since, limit);
  }
  get(id: number): Promise<MessageRow | null> {
    return M.get(this, id);
  }
  folderPage(account: string, folder: string, afterId: number, limit: number): Promise<MessageRow[]> {
    return M.folderPage(this, account, folder, afterId, limit);
  }
  headersOnlyCount(account: string, folders: readonly string[]): Promise<number> {
    return M.headersOnlyCount(this, account, folders);
  }
  raw(id: number): Promise<Uint8Array | null> {
    return M.raw(this, id);
  }
  list(query: ListQuery = {}): Promise<MessageRow[]> {
    return M.list(this, query);
  }
  /** How many messages a plain list of `query` holds, all pages together. */
  count(query: ListQuery): Promise<number> {
    return M.count(this, query);
  }
  thread(row: { id: number; account: string; thread_key: string | null; message_id: string | null }): Promise<MessageRow[]> {
    return M.thread(this, row);
  }
  wroteTo(address: string): Promise<boolean> {
    return M.wroteTo(this, address);
  }
  colourCounts(): Promise<{ colour: number; n: number }[]> {
    return M.colourCounts(this);
  }
  tagCounts(): Promise<Record<string, number>> {
    return M.tagCounts(this);
  }
  idsAboveUid(ids: readonly number[], above: number, uidvalidity: number): Promise<number[]> {
    return M.idsAboveUid(this, ids, above, uidvalidity);
  }
  folderDigests(account: string): Promise<Map<string, string>> {
    return M.folderDigests(this, account);
  }
  arrivedBefore(account: string, folder: string, before: number): Promise<number[]> {
    return M.arrivedBefore(this, account, folder, before);
  }

  // Changes and the queue

  setFlag(ids: readonly number[], field: "seen" | "flagged", on: boolean): Promise<void> {
    return C.setFlag(this, ids, field, on);
  }
  setFlagColour(ids: readonly number[], colour: number): Promise<void> {
    return C.setFlagColour(this, ids, colour);
  }
  setTag(ids: readonly number[], keyword: string, on: boolean): Promise<number> {
    return C.setTag(this, ids, keyword, on);
  }
  clearTags(ids: readonly number[]): Promise<number> {
    return C.clearTags(this, ids);
  }
  move(ids: readonly number[], target: string): Promise<MoveRecord[]> {
    return C.move(this, ids, target);
  }
  needUids(ids: readonly number[]): Promise<number[]> {
    return C.needUids(this, ids);
  }
  undoMoves(records: readonly MoveRecord[]): Promise<number[]> {
    return C.undoMoves(this, records);
  }
  remove(ids: readonly number[]) {
    return C.remove(this, ids);
  }
  moveToRole(ids: readonly number[], role: string) {
    return C.moveToRole(this, ids, role);
  }
  erase(ids: readonly number[]): Promise<number> {
    return C.erase(this, ids);
  }
  emptyFolder(account: string, path: string): Promise<number> {
    return C.emptyFolder(this, account, path);
  }
  forgetUids(account: string, path: string, uidvalidity: number | null, uids: readonly number[]): Promise<void> {
    return C.forgetUids(this, account, path, uidvalidity, uids);
  }
  resetFolder(account: string, path: string): Promise<void> {
    return C.resetFolder(this, account, path);
  }
  pending(account: string): Promise<PendingRow[]> {
    return C.pending(this, account);
  }
  pendingDone(ids: readonly number[]): Promise<void> {
    return C.pendingDone(this, ids);
  }
  pendingFailed(id: number, error: string, permanent: boolean): Promise<C.PendingUndone> {
    return C.pendingFailed(this, id, error, permanent);
  }
  queueJunkMark(ids: readonly number[], junk: boolean): Promise<void> {
    return C.queueJunkMark(this, ids, junk);
  }
  markMdnSent(id: number): Promise<void> {
    return C.markMdnSent(this, id);
  }
  setJunkWhy(id: number, reason: unknown): Promise<void> {
    return C.setJunkWhy(this, id, reason);
  }
  setTrained(id: number, value: 1 | 2 | null): Promise<void> {
    return C.setTrained(this, id, value);
  }
  learnedUid(id: number, uid: number, uidvalidity: number | null): Promise<void> {
    return C.learnedUid(this, id, uid, uidvalidity);
  }
  /** Gives the rows a pushed move carried their UIDs in the target (queued operation id → new UID). */
  movedUids(account: string, target: string, uidvalidity: number, byOperation: ReadonlyMap<number, number>): Promise<void> {
    return C.movedUids(this, account, target, uidvalidity, byOperation);
  }
  markAnswered(target: { id: number } | { account: string; messageId: string }): Promise<void> {
    return C.markAnswered(this, target);
  }

  // The outbox

  queueOutgoing(account: string, data: string, sendAt: number | null): Promise<number> {
    return O.queueOutgoing(this, account, data, sendAt);
  }
  outgoing(account?: string): Promise<OutboxRow[]> {
    return O.outgoing(this, account);
  }
  outgoingItem(id: number): Promise<OutboxRow | null> {
    return O.outgoingItem(this, id);
  }
  rescheduleOutgoing(id: number, at: number | null): Promise<void> {
    return O.rescheduleOutgoing(this, id, at);
  }
  retryOutgoing(id: number): Promise<void> {
    return O.retryOutgoing(this, id);
  }
  outgoingFailed(id: number, error: string, gaveUp: boolean, nextTry: number): Promise<void> {
    return O.outgoingFailed(this, id, error, gaveUp, nextTry);
  }
  deleteOutgoing(id: number): Promise<void> {
    return O.deleteOutgoing(this, id);
  }

  // Drafts, reminders, Follow Up

  draftsFolder(account: string): Promise<string> {
    return D.draftsFolder(this, account);
  }
  rehomeLocalFolder(account: string, from: string, to: string): Promise<number> {
    return D.rehomeLocalFolder(this, account, from, to);
  }
  saveDraft(account: string, bytes: Uint8Array, key: string): Promise<number> {
    return D.saveDraft(this, account, bytes, key);
  }
  discardDraft(account: string, key: string): Promise<void> {
    return D.discardDraft(this, account, key);
  }
  setRemind(ids: readonly number[], time: number | null): Promise<void> {
    return D.setRemind(this, ids, time);
  }
  takeDueReminders(now?: number): Promise<MessageRow[]> {
    return D.takeDueReminders(this, now ?? this.now());
  }
  unaskedSent(from: number, to: number): Promise<{ id: number }[]> {
    return D.unaskedSent(this, from, to);
  }
  setAsks(id: number, asks: boolean): Promise<void> {
    return D.setAsks(this, id, asks);
  }
  dismissFollowUp(ids: readonly number[]): Promise<void> {
    return D.dismissFollowUp(this, ids);
  }
}
