/**
 * The user operations the screens call. Each goes through one wrapper that
 * learns missing UIDs, reads the rows concerned, runs the store's call,
 * schedules a sync of the accounts concerned and announces exactly the
 * messages, folders and accounts it touched. An operation that moves
 * messages answers what its undo needs; `undoFor` turns that into the step.
 */
import { LOCAL_ID, type MailAccount } from "../accounts/account";
import { softHideCorrespondent } from "../contacts/correspondents";
import { logFailure } from "../errors/log";
import { JUNK_DEFAULTS, junkPrefs, markNotJunkSender, retrain, tokensOfRaw, untrain, type TrainedMark } from "../junk";
import { makeMessageId } from "../mime/writer";
import { kvGet } from "../store/kv";
import type { MailStore } from "../store/mailStore";
import type { MessageRow, MoveRecord } from "../store/types";
import { messageKeys, scope, type ChangeHub, type ScopeKey } from "./changes";
import type { ControllerEngine, DraftMail, OutgoingMail } from "./engine";

export interface OperationParts {
  store: MailStore;
  engine: ControllerEngine;
  changes: ChangeHub;
  soon(accountId: string): void;
  /** Waits for the running passes of the accounts. */
  settled(accounts: Iterable<string>): Promise<void>;
}

/** A message's junk training before and after `markJunk`, so that it can be undone. */
export interface Learned {
  id: number;
  was: 1 | 2 | null;
  now: 1 | 2;
}

/** What `markJunk` did: the moves, where to, the messages it could not move, and the training. */
export interface JunkOutcome {
  moved: MoveRecord[];
  missing: number;
  to: "junk" | "inbox";
  learned: Learned[];
}

/** An operation's result that can be undone: its move records (and training, for junk marks). */
export type Undoable = readonly MoveRecord[] | { moved: readonly MoveRecord[]; learned?: readonly Learned[] };

export interface TransferOutcome {
  moved: MoveRecord[];
  copied: number;
  error: string | null;
}

export const PUT_BACK_FAILED =
  "Some of it could not be put back: the server could not be reached. Try again when you are online.";
export const MAILBOX_GONE = "That mailbox is not here any more.";
export const TARGET_GONE = "That mailbox is no longer here.";
/** A message due later than this is left to the tick. */
const SEND_NOW_MS = 60000;
const DAY_MS = 86400000;
const FOLLOW_UP_SPAN_MS = 14 * DAY_MS;

interface WrapOptions<T> {
  /** Learn missing UIDs first (everything that changes messages on a server does). */
  learn?: boolean;
  /** Schedule a sync of the accounts concerned. */
  sync?: boolean;
  /** Folders the result put messages into. */
  into?: (out: T) => readonly { account: string; folder: string }[];
}

const intoMoves = (records: readonly MoveRecord[]) => records.map((r) => ({ account: r.account, folder: r.to }));

export class MailOperations {
  constructor(private readonly parts: OperationParts) {}

  private get store() {
    return this.parts.store;
  }

  private get engine() {
    return this.parts.engine;
  }

  private emit(keys: ScopeKey[]): void {
    this.parts.changes.emit(keys);
  }

  private soonFor(accounts: Iterable<string>): void {
    for (const a of new Set(accounts)) if (a !== LOCAL_ID) this.parts.soon(a);
  }

  /** The one wrapper: learn UIDs, read the rows, run, schedule a sync, announce what changed. */
  private async onMessages<T>(ids: readonly number[], run: (rows: MessageRow[]) => Promise<T>, options: WrapOptions<T> = {}): Promise<T> {
    if (options.learn !== false) await this.learnMissingUids(ids);
    const rows = (await Promise.all(ids.map((id) => this.store.get(id)))).filter((r): r is MessageRow => r !== null);
    const out = await run(rows);
    const into = options.into?.(out) ?? [];
    if (options.sync !== false) this.soonFor([...rows.map((r) => r.account), ...into.map((f) => f.account)]);
    this.emit(messageKeys(rows, into));
    return out;
  }

  /** Finds server UIDs still missing for the messages, per remote account; failures are ignored. */
  async learnMissingUids(ids: readonly number[]): Promise<void> {
    const missing = await this.store.needUids(ids);
    if (missing.length === 0) return;
    const byAccount = new Map<string, number[]>();
    for (const id of missing) {
      const row = await this.store.get(id);
      if (!row || row.account === LOCAL_ID) continue;
      byAccount.set(row.account, [...(byAccount.get(row.account) ?? []), id]);
    }
    for (const [account, list] of byAccount) await this.engine.learnUids(account, list).catch(logFailure("learning UIDs"));
  }

  // Messages

  /** Deletes for good (the expunge is queued); answers how many. */
  erase(ids: readonly number[]): Promise<number> {
    return this.onMessages(ids, () => this.store.erase(ids));
  }

  /** To the Trash or the Archive, by the account's choice. */
  remove(ids: readonly number[]) {
    return this.onMessages(ids, () => this.store.remove(ids), { into: (out) => intoMoves(out.moved) });
  }

  move(ids: readonly number[], path: string): Promise<MoveRecord[]> {
    return this.onMessages(ids, () => this.store.move(ids, path), { into: intoMoves });
  }

  moveToRole(ids: readonly number[], role: string) {
    return this.onMessages(ids, () => this.store.moveToRole(ids, role), { into: (out) => intoMoves(out.moved) });
  }

  /** Undoes moves; fails when some could not be put back because their server is out of reach. */
  async putBack(records: readonly MoveRecord[]): Promise<void> {
    const accounts = new Set(records.map((r) => r.account));
    await this.parts.settled(accounts);
    const failed = await this.onMessages(records.map((r) => r.id), () => this.store.undoMoves(records), {
      into: () => records.map((r) => ({ account: r.account, folder: r.from })),
    });
    if (failed.length > 0) throw new Error(PUT_BACK_FAILED);
  }

  setFlag(ids: readonly number[], field: "seen" | "flagged", on: boolean): Promise<void> {
    return this.onMessages(ids, () => this.store.setFlag(ids, field, on));
  }

  setFlagColour(ids: readonly number[], colour: number): Promise<void> {
    return this.onMessages(ids, () => this.store.setFlagColour(ids, colour));
  }

  async tag(ids: readonly number[], key: string, on: boolean): Promise<void> {
    await this.onMessages(ids, () => this.store.setTag(ids, key, on));
  }

  async untagAll(ids: readonly number[]): Promise<void> {
    await this.onMessages(ids, () => this.store.clearTags(ids));
  }

  /**
   * Marks messages as junk or not: the keyword goes to the server ($Junk or
   * $NotJunk), the messages move to the Junk folder or the Inbox, the sender
   * goes off or on the Not-junk list and, with learning on, the filter is
   * trained on each message whose training differs.
   */
  markJunk(ids: readonly number[], junk: boolean): Promise<JunkOutcome> {
    const to = junk ? "junk" : "inbox";
    return this.onMessages(
      ids,
      async (rows) => {
        const learn = (await junkPrefs(this.store.sql).catch(() => JUNK_DEFAULTS)).learn;
        const learned: Learned[] = [];
        for (const row of rows) {
          if (row.from_addr) {
            await softHideCorrespondent(this.store.sql, row.from_addr, junk).catch(logFailure("junk sender mark"));
            await markNotJunkSender(this.store.sql, row.from_addr, !junk).catch(logFailure("the Not-junk list"));
          }
          if (!junk && row.junk_why != null) await this.store.setJunkWhy(row.id, null);
          if (learn) {
            const step = await this.train(row, junk ? 2 : 1).catch((e: unknown) => {
              logFailure("junk training")(e);
              return null;
            });
            if (step) learned.push(step);
          }
        }
        await this.store.queueJunkMark(ids, junk);
        const { moved, missing } = await this.store.moveToRole(ids, to);
        return { moved, missing, to, learned } satisfies JunkOutcome;
      },
      { into: (out) => intoMoves(out.moved) },
    );
  }

  private async train(row: MessageRow, now: TrainedMark): Promise<Learned | null> {
    const was = row.trained === 1 || row.trained === 2 ? row.trained : null;
    if (was === now || row.headers_only) return null;
    const raw = await this.store.raw(row.id);
    if (!raw) return null;
    await retrain(this.store.sql, await tokensOfRaw(raw), was, now);
    await this.store.setTrained(row.id, now);
    return { id: row.id, was, now };
  }

  /** Undoes the training of `markJunk`. */
  async unmarkJunk(learned: readonly Learned[]): Promise<void> {
    for (const step of learned) {
      const raw = await this.store.raw(step.id);
      if (!raw) continue;
      await untrain(this.store.sql, await tokensOfRaw(raw), step.was, step.now);
      await this.store.setTrained(step.id, step.was);
    }
    if (learned.length > 0) this.emit(learned.map((l) => scope.message(l.id)));
  }

  /** The undo of an operation's result, or null when it moved nothing. */
  undoFor(result: Undoable): (() => Promise<void>) | null {
    const moved = Array.isArray(result) ? (result as readonly MoveRecord[]) : (result as { moved: readonly MoveRecord[] }).moved;
    const learned = Array.isArray(result) ? [] : ((result as { learned?: readonly Learned[] }).learned ?? []);
    if (moved.length === 0) return null;
    return async () => {
      await this.putBack(moved);
      if (learned.length > 0) await this.unmarkJunk(learned);
    };
  }

  remind(ids: readonly number[], at: number | null): Promise<void> {
    return this.onMessages(ids, () => this.store.setRemind(ids, at), { learn: false, sync: false });
  }

  /**
   * Moves or copies messages into a folder of any account: a move within
   * the account is a queued server move (undoable); everything else is
   * copied, and for a move the originals are then erased.
   */
  async transfer(ids: readonly number[], accountId: string, path: string, mode: "move" | "copy"): Promise<TransferOutcome> {
    if (!(await this.store.account(accountId))) throw new Error(TARGET_GONE);
    const rows = (await Promise.all(ids.map((id) => this.store.get(id)))).filter(
      (r): r is MessageRow => r !== null && !(r.account === accountId && r.folder === path),
    );
    if (rows.length === 0) return { moved: [], copied: 0, error: null };
    const same = mode === "move" ? rows.filter((r) => r.account === accountId) : [];
    const others = rows.filter((r) => !same.includes(r));
    const moved = same.length > 0 ? await this.move(same.map((r) => r.id), path) : [];
    let copied = 0;
    let error: string | null = null;
    if (others.length > 0) {
      const out = await this.engine.copyMessages(others.map((r) => r.id), accountId, path);
      copied = out.copied.length;
      error = out.error;
      if (mode === "move" && out.copied.length > 0) await this.erase(out.copied);
    }
    this.emit([scope.folder(accountId, path), scope.account(accountId)]);
    this.soonFor([accountId]);
    return { moved, copied, error };
  }

  // Folders

  /** Empties a folder, on the server first when it is not kept here; answers the larger count. */
  async emptyFolder(accountId: string, path: string): Promise<number> {
    const remote = accountId !== LOCAL_ID;
    const folder = await this.store.folder(accountId, path);
    let onServer = 0;
    if (remote && folder && !folder.keep) onServer = await this.engine.emptyServerFolder(accountId, path);
    const local = await this.store.emptyFolder(accountId, path);
    if (remote) this.parts.soon(accountId);
    this.emit([scope.folder(accountId, path), scope.account(accountId)]);
    return Math.max(onServer, local);
  }

  private async folderOperation<T>(accountId: string, keys: ScopeKey[], run: () => Promise<T>): Promise<T> {
    if (!(await this.store.account(accountId))) throw new Error(MAILBOX_GONE);
    const out = await run();
    this.emit([scope.account(accountId), ...keys]);
    return out;
  }

  /** Makes a folder; answers its path. */
  createFolder(accountId: string, parent: string | null, name: string): Promise<string> {
    return this.folderOperation(accountId, [], () => this.engine.createFolder(accountId, parent, name));
  }

  /** Renames a folder; answers its new path. */
  renameFolder(accountId: string, path: string, name: string): Promise<string> {
    return this.folderOperation(accountId, [scope.folder(accountId)], () => this.engine.renameFolder(accountId, path, name));
  }

  deleteFolder(accountId: string, path: string): Promise<void> {
    return this.folderOperation(accountId, [scope.folder(accountId)], () => this.engine.deleteFolder(accountId, path));
  }

  // Drafts and the outbox

  /** Stores a draft under its key, replacing the earlier copy; answers its id. */
  async saveDraft(account: MailAccount, draft: DraftMail): Promise<number> {
    const id = await this.store.saveDraft(account.id, this.engine.draftBytes(account, draft), draft.key);
    this.emit([scope.folder(account.id, await this.store.draftsFolder(account.id)), scope.account(account.id)]);
    return id;
  }

  async discardDraft(accountId: string, key: string): Promise<void> {
    await this.store.discardDraft(accountId, key);
    this.emit([scope.folder(accountId, await this.store.draftsFolder(accountId)), scope.account(accountId)]);
    if (accountId !== LOCAL_ID) this.parts.soon(accountId);
  }

  /** Queues a message; `done` says how the send went when it was due within a minute. */
  async send(
    account: Pick<MailAccount, "id">,
    mail: OutgoingMail,
    sendAt: number | null = null,
  ): Promise<{ id: number; done: Promise<{ sent: number; failed: number }> }> {
    const id = await this.engine.queue(account.id, mail, sendAt);
    this.emit([scope.outbox(account.id)]);
    const delay = sendAt == null ? 0 : Math.max(0, sendAt - Date.now());
    if (delay > SEND_NOW_MS) return { id, done: Promise.resolve({ sent: 0, failed: 0 }) };
    const done = new Promise<{ sent: number; failed: number }>((resolve) => {
      setTimeout(() => {
        void (async () => {
          let outcome: { sent: number; failed: number };
          try {
            const flushed = await this.engine.flushOutbox(account.id);
            if (this.engine.wentOut(id)) outcome = { sent: Math.max(1, flushed.sent), failed: flushed.failed };
            else {
              const item = (await this.engine.outbox(account.id)).find((o) => o.id === id);
              outcome = { sent: flushed.sent, failed: item?.error ? Math.max(1, flushed.failed) : flushed.failed };
            }
          } catch (e) {
            logFailure("sending")(e);
            outcome = { sent: 0, failed: 1 };
          }
          this.emit([scope.outbox(account.id), scope.account(account.id), scope.folder(account.id)]);
          resolve(outcome);
        })();
      }, delay + 50);
    });
    return { id, done };
  }

  /** Takes a queued message back into a draft; null when it is being sent, is gone, or its mailbox is. */
  async takeBack(id: number): Promise<{ id: number; key: string } | null> {
    const taken = await this.engine.takeBack(id);
    if (!taken) return null;
    this.emit([scope.outbox(taken.account)]);
    const account = await this.store.account<MailAccount>(taken.account);
    if (!account) return null;
    const { mail } = taken;
    const key = makeMessageId(account.address);
    const draftId = await this.saveDraft(account, {
      key,
      to: mail.to,
      cc: mail.cc,
      bcc: mail.bcc,
      subject: mail.subject,
      text: mail.text,
      html: mail.html,
      inReplyTo: mail.inReplyTo,
      references: mail.references,
      askReceipt: mail.askReceipt,
      from: mail.from,
      attachments: taken.files,
    });
    this.parts.soon(account.id);
    return { id: draftId, key };
  }

  private async outboxChange(id: number, run: () => Promise<void>): Promise<void> {
    const item = (await this.engine.outbox()).find((o) => o.id === id);
    await run();
    this.emit([scope.outbox(item?.account)]);
  }

  reschedule(id: number, at: number | null): Promise<void> {
    return this.outboxChange(id, () => this.engine.reschedule(id, at));
  }

  retryOutgoing(id: number): Promise<void> {
    return this.outboxChange(id, () => this.engine.retryOutgoing(id));
  }

  discardOutgoing(id: number): Promise<void> {
    return this.outboxChange(id, () => this.engine.discardOutgoing(id));
  }

  async followUpWindow(): Promise<{ from: number; to: number } | null> {
    const prefs = await kvGet<{ followUp?: boolean; followUpDays?: number }>(this.store.sql, "extras:prefs");
    if (prefs?.followUp === false) return null;
    const now = Date.now();
    return { from: now - FOLLOW_UP_SPAN_MS, to: now - (prefs?.followUpDays ?? 3) * DAY_MS };
  }
}
