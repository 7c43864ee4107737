/**
 * The controller's background work: the tick, `soon`, synchronisation with
 * its per-account state, the IDLE watchers and their news, due outbox items,
 * reminders, the Trash clean-up and the quit hook. Failures here are
 * recorded in the sync state or logged, never thrown at a screen.
 */
import { LOCAL_ID, loopbackOnly, type MailAccount } from "../accounts/account";
import { errorText } from "../errors/errorText";
import { logError, logFailure } from "../errors/log";
import type { MailStore } from "../store/mailStore";
import { scope, type ChangeHub, type ScopeKey } from "./changes";
import type { ControllerEngine, SyncResult, WatcherHandle } from "./engine";

export interface SyncState {
  syncing: boolean;
  lastSync: number | null;
  error: string | null;
}

/** The shell calls the controller makes besides the store's. */
export interface ControllerShell {
  quitHook(on: boolean): Promise<unknown>;
  quitNow(): Promise<unknown>;
  notify(title: string, body: string): Promise<unknown>;
}

/** The user operations the background work runs itself. */
export interface ScheduledOperations {
  erase(ids: readonly number[]): Promise<number>;
  emptyFolder(accountId: string, path: string): Promise<number>;
}

export interface SchedulerParts {
  store: MailStore;
  engine: ControllerEngine;
  changes: ChangeHub;
  shell: ControllerShell;
  notify: (title: string, body: string) => void;
  online: () => boolean;
  operations: ScheduledOperations;
}

export const TICK_MS = 60000;
export const SOON_MS = 1500;
export const IDLE_NEWS_MS = 400;
const DAY_MS = 86400000;
export const FOLLOW_UP_SPAN_MS = 14 * DAY_MS;

/** The keys a finished pass touched: its sync state, and what it changed here. */
function syncKeys(account: string, result: SyncResult | null): ScopeKey[] {
  const keys: ScopeKey[] = [scope.sync(account)];
  if (!result) return keys;
  if (result.changed.length > 0 || result.foldersChanged) keys.push(scope.account(account));
  for (const path of result.changed) keys.push(scope.folder(account, path));
  // A pass that could not compare what it changed names the account's folders as a whole.
  if (result.foldersChanged && result.changed.length === 0) keys.push(scope.folder(account));
  return keys;
}

export class Scheduler {
  private readonly states = new Map<string, SyncState>();
  private readonly running = new Map<string, Promise<SyncResult | null>>();
  private readonly watchers = new Map<string, { signature: string; watcher: WatcherHandle }>();
  private readonly newsTimers = new Map<string, ReturnType<typeof setTimeout>>();
  private readonly soonTimers = new Set<ReturnType<typeof setTimeout>>();
  private tick: ReturnType<typeof setInterval> | null = null;

  constructor(private readonly parts: SchedulerParts) {}

  private get store() {
    return this.parts.store;
  }

  private get engine() {
    return this.parts.engine;
  }

  /** Arms the tick (once) and starts the first chain. */
  start(): void {
    if (this.tick == null) this.tick = setInterval(() => this.runTick(), TICK_MS);
    void this.firstChain();
  }

  /** Clears the tick and every timer, and stops every watcher. */
  stop(): void {
    if (this.tick != null) clearInterval(this.tick);
    this.tick = null;
    for (const { watcher } of this.watchers.values()) watcher.stop();
    this.watchers.clear();
    for (const timer of this.newsTimers.values()) clearTimeout(timer);
    this.newsTimers.clear();
    for (const timer of this.soonTimers) clearTimeout(timer);
    this.soonTimers.clear();
  }

  state(accountId: string): SyncState {
    return { ...(this.states.get(accountId) ?? { syncing: false, lastSync: null, error: null }) };
  }

  /**
   * Whether the account's servers can be reached: the system reports a
   * network, or every server of the account is on this machine's loopback
   * addresses (which need none).
   */
  reachable(account: Pick<MailAccount, "imap" | "smtp">): boolean {
    return this.parts.online() || loopbackOnly(account);
  }

  /** Waits for the running passes of the accounts, whatever their outcome. */
  async settled(accounts: Iterable<string>): Promise<void> {
    await Promise.all([...accounts].map((a) => this.running.get(a)?.catch(() => null)));
  }

  readonly onOnline = () => {
    void this.syncAll().catch(logFailure("sync after going online"));
    void this.watch({ retry: true }).catch(logFailure("watchers after going online"));
  };

  private runTick(): void {
    void this.syncAll({ due: true }).catch(logFailure("tick: sync"));
    void this.watch().catch(logFailure("tick: watchers"));
    void this.cleanTrash().catch(logFailure("tick: Trash clean-up"));
    void this.flushDue().catch(logFailure("tick: outbox"));
    void this.remindDue().catch(logFailure("tick: reminders"));
  }

  private async firstChain(): Promise<void> {
    try {
      await this.remindDue();
      await this.cleanTrash();
      await this.syncAll();
      await this.watch();
      await this.learnAsks();
    } catch (e) {
      // A failure stops the rest of this chain only.
      logFailure("first chain")(e);
    }
  }

  async remoteAccounts(): Promise<MailAccount[]> {
    return (await this.store.accounts<MailAccount>()).filter((a) => a.id !== LOCAL_ID && a.kind !== "local");
  }

  // Synchronisation

  soon(accountId: string): void {
    if (accountId === LOCAL_ID) return;
    const timer = setTimeout(() => {
      this.soonTimers.delete(timer);
      void (async () => {
        const account = await this.store.account<MailAccount>(accountId);
        if (!account) return;
        if (this.state(accountId).syncing) {
          // The running pass may have pushed before this change was made:
          // look again once it is over.
          await this.running.get(accountId)?.catch(() => null);
          if (this.tick != null) this.soon(accountId);
          return;
        }
        await this.sync(account);
      })().catch(logFailure("soon"));
    }, SOON_MS);
    this.soonTimers.add(timer);
  }

  sync(account: MailAccount): Promise<SyncResult | null> {
    if (account.id === LOCAL_ID || account.kind === "local") return Promise.resolve(null);
    const running = this.running.get(account.id);
    if (running) return running;
    const run = this.runSync(account).finally(() => this.running.delete(account.id));
    this.running.set(account.id, run);
    return run;
  }

  private async runSync(account: MailAccount): Promise<SyncResult | null> {
    const before = this.state(account.id);
    this.states.set(account.id, { ...before, syncing: true });
    this.parts.changes.emit([scope.sync(account.id)]);
    let result: SyncResult | null = null;
    try {
      result = await this.engine.sync(account);
      const error = (result.errors.find((e) => e.folder === null) ?? result.errors[0])?.error ?? null;
      this.states.set(account.id, { syncing: false, lastSync: Date.now(), error });
      return result;
    } catch (e) {
      // Recorded for the sidebar; the caller gets no result.
      this.states.set(account.id, { syncing: false, lastSync: before.lastSync, error: errorText(e) });
      return null;
    } finally {
      this.parts.changes.emit(syncKeys(account.id, result));
    }
  }

  async syncAll(options: { due?: boolean } = {}): Promise<void> {
    for (const account of await this.remoteAccounts()) {
      if (!this.reachable(account)) continue;
      const state = this.state(account.id);
      if (state.syncing) continue;
      if (options.due && state.lastSync != null) {
        const every = (account.every || 5) * 60000;
        if (Date.now() - state.lastSync < every) continue;
      }
      await this.sync(account).catch(logFailure("sync"));
    }
    await this.learnAsks().catch(logFailure("question marks of sent mail"));
  }

  async watch(options: { retry?: boolean } = {}): Promise<void> {
    const wanted = new Set<string>();
    for (const account of await this.remoteAccounts()) {
      if (!account.imap) continue;
      wanted.add(account.id);
      const signature = JSON.stringify([account.imap, account.pin, account.kind]);
      const held = this.watchers.get(account.id);
      if (held && held.signature === signature && !(options.retry && held.watcher.state === "waiting")) continue;
      held?.watcher.stop();
      const watcher = this.engine.watch(account, () => this.inboxChanged(account.id));
      this.watchers.set(account.id, { signature, watcher });
    }
    for (const [id, held] of this.watchers) {
      if (wanted.has(id)) continue;
      held.watcher.stop();
      this.watchers.delete(id);
    }
  }

  inboxChanged(accountId: string): void {
    const previous = this.newsTimers.get(accountId);
    if (previous) clearTimeout(previous);
    const timer = setTimeout(() => {
      this.newsTimers.delete(accountId);
      void (async () => {
        const account = await this.store.account<MailAccount>(accountId);
        if (!account) return;
        if (this.state(accountId).syncing) {
          // Looked at again once the running sync is over.
          await this.running.get(accountId)?.catch(() => null);
          this.inboxChanged(accountId);
          return;
        }
        await this.sync(account);
      })().catch(logFailure("IDLE news"));
    }, IDLE_NEWS_MS);
    this.newsTimers.set(accountId, timer);
  }

  // Quitting

  async quitHook(): Promise<void> {
    try {
      const on = (await this.remoteAccounts()).some((a) => a.emptyTrashDays === -1);
      await this.parts.shell.quitHook(on);
    } catch (e) {
      // The shell then quits without asking the page.
      logFailure("quit hook")(e);
    }
  }

  async quitting(): Promise<number> {
    let erased = 0;
    for (const account of await this.remoteAccounts()) {
      if (account.emptyTrashDays !== -1) continue;
      const trash = (await this.store.folders(account.id)).find((f) => f.role === "trash");
      if (!trash) continue;
      erased += await this.parts.operations.emptyFolder(account.id, trash.path).catch((e: unknown) => {
        logError("emptying Trash at quit", e);
        return 0;
      });
      await this.engine.pushPending(account.id).catch(logFailure("push at quit"));
    }
    return erased;
  }

  readonly onQuit = () => {
    void (async () => {
      await this.quitting().catch(logFailure("the quit steps"));
      await this.parts.shell.quitNow().catch(logFailure("quit"));
    })();
  };

  // Background work of the tick

  async cleanTrash(): Promise<number> {
    let erased = 0;
    for (const account of await this.remoteAccounts()) {
      const days = account.emptyTrashDays ?? 0;
      if (days <= 0) continue;
      const trash = (await this.store.folders(account.id)).find((f) => f.role === "trash");
      if (!trash) continue;
      const old = await this.store.arrivedBefore(account.id, trash.path, Date.now() - days * DAY_MS);
      if (old.length > 0) erased += await this.parts.operations.erase(old);
    }
    return erased;
  }

  async flushDue(): Promise<void> {
    const due = await this.engine.dueOutgoing(Date.now());
    if (due.length === 0) return;
    const accounts = new Set(due.map((d) => d.account));
    const flushed: ScopeKey[] = [];
    for (const id of accounts) {
      const account = await this.store.account<MailAccount>(id);
      if (!account || !this.reachable(account) || this.state(id).syncing) continue;
      await this.engine.flushOutbox(id).catch(logFailure("outbox"));
      flushed.push(scope.outbox(id), scope.account(id), scope.folder(id));
    }
    this.parts.changes.emit(flushed.length > 0 ? flushed : [scope.outbox()]);
  }

  async remindDue(): Promise<number> {
    const due = await this.store.takeDueReminders();
    if (due.length === 0) return 0;
    this.parts.changes.emit(due.flatMap((m) => [scope.message(m.id), scope.folder(m.account, m.folder), scope.account(m.account)]));
    for (const account of new Set(due.map((m) => m.account))) this.soon(account);
    if (due.length === 1) {
      const m = due[0]!;
      this.parts.notify(`Reminder: ${m.from_name || m.from_addr || ""}`, m.subject ?? "");
    } else {
      const subjects = due.slice(0, 3).map((m) => m.subject || "(no subject)");
      this.parts.notify(`${due.length} reminders`, subjects.join(" · "));
    }
    return due.length;
  }

  async learnAsks(): Promise<number> {
    const now = Date.now();
    const handled = await this.engine.learnAsks(now - FOLLOW_UP_SPAN_MS, now + 60000);
    if (handled > 0) this.parts.changes.emit([scope.folder()]);
    return handled;
  }
}
