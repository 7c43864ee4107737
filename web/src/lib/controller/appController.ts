/**
 * The page's one application controller: owns the mail store, the engine,
 * the token cache and the socket adapter, runs the background tick, keeps
 * one IDLE watcher per account and the per-account sync state, counts
 * changes for the screens' data loaders and offers the user operations.
 */
import { LOCAL_ID, loopbackOnly, type MailAccount } from "../accounts/account";
import { bridgeSecrets, type SecretApi } from "../accounts/secrets";
import { TokenCache } from "../accounts/tokenCache";
import { clientIdFor } from "../accounts/oauth";
import { NativeBridge } from "../bridge/native";
import { bridgeSockets, type SocketApi } from "../net/socketApi";
import { kvGet } from "../store/kv";
import { MailStore } from "../store/mailStore";
import { bridgeFiles } from "../store/fileApi";
import { bridgeSql } from "../store/sqlApi";
import type { MoveRecord } from "../store/types";
import type { AppControllerApi } from "./accessor";
import { errorText } from "../errors/errorText";
import type { ControllerEngine, EngineDeps, OutgoingMail, SyncResult, WatcherHandle } from "./engine";
import { engineAdapter } from "./engineAdapter";

export interface SyncState {
  syncing: boolean;
  lastSync: number | null;
  error: string | null;
}

/** Software updates: started and stopped with the controller. */
export interface Updates {
  start(): void;
  stop(): void;
}

/** The shell calls the controller makes besides the store's. */
export interface ControllerShell {
  quitHook(on: boolean): Promise<unknown>;
  quitNow(): Promise<unknown>;
  notify(title: string, body: string): Promise<unknown>;
}

export interface ControllerOptions {
  sockets?: SocketApi;
  store?: MailStore;
  secrets?: SecretApi;
  notify?: (title: string, body: string) => void;
  /** The engine, made from the controller's parts; the mail engine by default. */
  engine?: (deps: EngineDeps) => ControllerEngine;
  updates?: Updates;
  shell?: ControllerShell;
  /** Where `online` and `varnoke-quit` arrive; the window by default. */
  events?: EventTarget;
  /** Whether the system reports a network; `navigator.onLine` by default. */
  online?: () => boolean;
}

export const TICK_MS = 60000;
/** A message due later than this is left to the tick. */
const SEND_NOW_MS = 60000;
export const SOON_MS = 1500;
export const IDLE_NEWS_MS = 400;
const DAY_MS = 86400000;
const FOLLOW_UP_SPAN_MS = 14 * DAY_MS;

export const PUT_BACK_FAILED =
  "Some of it could not be put back: the server could not be reached. Try again when you are online.";
export const MAILBOX_GONE = "That mailbox is not here any more.";

const idleUpdates: Updates = { start: () => {}, stop: () => {} };

function defaultOnline(): boolean {
  return typeof navigator === "undefined" || navigator.onLine !== false;
}

function defaultEvents(): EventTarget {
  return typeof window !== "undefined" ? window : new EventTarget();
}

export class AppController implements AppControllerApi {
  readonly store: MailStore;
  readonly sockets: SocketApi;
  readonly secrets: SecretApi;
  readonly tokens: TokenCache;
  readonly engine: ControllerEngine;
  readonly updates: Updates;
  version = 0;
  undo: { label: string; run: () => Promise<void> } | null = null;

  private readonly listeners = new Set<() => void>();
  private readonly states = new Map<string, SyncState>();
  private readonly running = new Map<string, Promise<SyncResult | null>>();
  private readonly watchers = new Map<string, { signature: string; watcher: WatcherHandle }>();
  private readonly newsTimers = new Map<string, ReturnType<typeof setTimeout>>();
  private readonly soonTimers = new Set<ReturnType<typeof setTimeout>>();
  private tick: ReturnType<typeof setInterval> | null = null;
  private opening: Promise<void> | null = null;
  private generation = 0;
  private listening = false;
  private readonly shell: ControllerShell;
  private readonly notifier: (title: string, body: string) => void;
  private readonly events: EventTarget;
  private readonly systemOnline: () => boolean;

  constructor(options: ControllerOptions = {}) {
    this.sockets = options.sockets ?? bridgeSockets;
    this.store = options.store ?? new MailStore(bridgeSql, bridgeFiles);
    this.secrets = options.secrets ?? bridgeSecrets;
    this.shell = options.shell ?? NativeBridge;
    this.tokens = new TokenCache(this.secrets, this.sockets, clientIdFor);
    const makeEngine = options.engine ?? engineAdapter;
    this.engine = makeEngine({
      store: this.store,
      sockets: this.sockets,
      secrets: this.secrets,
      accessToken: (account) => this.tokens.access(account),
      notify: (title, body) => this.notifier(title, body),
    });
    this.updates = options.updates ?? idleUpdates;
    this.events = options.events ?? defaultEvents();
    this.systemOnline = options.online ?? defaultOnline;
    this.notifier = options.notify ?? ((title, body) => this.defaultNotify(title, body));
  }

  private defaultNotify(title: string, body: string): void {
    if (typeof document !== "undefined" && document.hasFocus()) return;
    this.shell.notify(title, body).catch(() => {});
  }

  // Life and change

  async start(): Promise<void> {
    const generation = this.generation;
    // The store is opened once, however often the start gate starts.
    this.opening ??= (async () => {
      await this.store.init();
      await this.store.ensureLocal();
    })();
    try {
      await this.opening;
    } catch (e) {
      this.opening = null;
      throw e;
    }
    // Stopped while the store was opening: a later start arms the work.
    if (generation !== this.generation) return;
    if (!this.listening) {
      this.listening = true;
      this.events.addEventListener("online", this.onOnline);
      this.events.addEventListener("varnoke-quit", this.onQuit);
    }
    if (this.tick == null) {
      this.tick = setInterval(() => this.runTick(), TICK_MS);
    }
    void this.firstChain();
    void this.quitHook();
    this.updates.start();
  }

  stop(): void {
    this.generation += 1;
    this.updates.stop();
    if (this.tick != null) clearInterval(this.tick);
    this.tick = null;
    for (const { watcher } of this.watchers.values()) watcher.stop();
    this.watchers.clear();
    for (const timer of this.newsTimers.values()) clearTimeout(timer);
    this.newsTimers.clear();
    for (const timer of this.soonTimers) clearTimeout(timer);
    this.soonTimers.clear();
  }

  changed(): void {
    this.version += 1;
    for (const listener of [...this.listeners]) listener();
  }

  subscribe(listener: () => void): () => void {
    // A wrapper per subscription, so the same function subscribed twice is called twice.
    const entry = () => listener();
    this.listeners.add(entry);
    return () => {
      this.listeners.delete(entry);
    };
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
    return this.systemOnline() || loopbackOnly(account);
  }

  private readonly onOnline = () => {
    void this.syncAll().catch(() => {});
    void this.watch({ retry: true }).catch(() => {});
  };

  private readonly onQuit = () => {
    void (async () => {
      await this.quitting().catch(() => 0);
      await this.shell.quitNow().catch(() => {});
    })();
  };

  private runTick(): void {
    void this.syncAll({ due: true }).catch(() => {});
    void this.watch().catch(() => {});
    void this.cleanTrash().catch(() => {});
    void this.flushDue().catch(() => {});
    void this.remindDue().catch(() => {});
  }

  private async firstChain(): Promise<void> {
    try {
      await this.remindDue();
      await this.cleanTrash();
      await this.syncAll();
      await this.watch();
      await this.learnAsks();
    } catch {
      // A failure stops the rest of this chain only.
    }
  }

  private async remoteAccounts(): Promise<MailAccount[]> {
    return (await this.store.accounts<MailAccount>()).filter((a) => a.id !== LOCAL_ID && a.kind !== "local");
  }

  // Synchronisation

  soon(accountId: string): void {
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
      })().catch(() => {});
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
    this.changed();
    try {
      const result = await this.engine.sync(account);
      const error = (result.errors.find((e) => e.folder === null) ?? result.errors[0])?.error ?? null;
      this.states.set(account.id, { syncing: false, lastSync: Date.now(), error });
      return result;
    } catch (e) {
      // Recorded for the sidebar; the caller gets no result.
      this.states.set(account.id, { syncing: false, lastSync: before.lastSync, error: errorText(e) });
      return null;
    } finally {
      this.changed();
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
      await this.sync(account).catch(() => null);
    }
    await this.learnAsks().catch(() => 0);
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
      })().catch(() => {});
    }, IDLE_NEWS_MS);
    this.newsTimers.set(accountId, timer);
  }

  // Quitting

  async quitHook(): Promise<void> {
    try {
      const on = (await this.remoteAccounts()).some((a) => a.emptyTrashDays === -1);
      await this.shell.quitHook(on);
    } catch {
      // The shell then quits without asking the page.
    }
  }

  async quitting(): Promise<number> {
    let erased = 0;
    for (const account of await this.remoteAccounts()) {
      if (account.emptyTrashDays !== -1) continue;
      const trash = (await this.store.folders(account.id)).find((f) => f.role === "trash");
      if (!trash) continue;
      erased += await this.emptyFolder(account.id, trash.path).catch(() => 0);
      await this.engine.pushPending(account.id).catch(() => {});
    }
    return erased;
  }

  // Background work of the tick

  async cleanTrash(): Promise<number> {
    let erased = 0;
    for (const account of await this.remoteAccounts()) {
      const days = account.emptyTrashDays ?? 0;
      if (days <= 0) continue;
      const trash = (await this.store.folders(account.id)).find((f) => f.role === "trash");
      if (!trash) continue;
      const before = Date.now() - days * DAY_MS;
      const old = await this.store.arrivedBefore(account.id, trash.path, before);
      if (old.length > 0) erased += await this.erase(old);
    }
    return erased;
  }

  async flushDue(): Promise<void> {
    const due = await this.engine.dueOutgoing(Date.now());
    if (due.length === 0) return;
    const accounts = new Set(due.map((d) => d.account));
    for (const id of accounts) {
      const account = await this.store.account<MailAccount>(id);
      if (!account || !this.reachable(account) || this.state(id).syncing) continue;
      await this.engine.flushOutbox(id).catch(() => {});
    }
    this.changed();
  }

  async remindDue(): Promise<number> {
    const due = await this.store.takeDueReminders();
    if (due.length === 0) return 0;
    this.changed();
    for (const account of new Set(due.map((m) => m.account))) this.soon(account);
    if (due.length === 1) {
      const m = due[0]!;
      this.notifier(`Reminder: ${m.from_name || m.from_addr || ""}`, m.subject ?? "");
    } else {
      const subjects = due.slice(0, 3).map((m) => m.subject || "(no subject)");
      this.notifier(`${due.length} reminders`, subjects.join(" · "));
    }
    return due.length;
  }

  async learnAsks(): Promise<number> {
    const now = Date.now();
    const handled = await this.engine.learnAsks(now - FOLLOW_UP_SPAN_MS, now + 60000);
    if (handled > 0) this.changed();
    return handled;
  }

  // User operations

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
    for (const [account, list] of byAccount) await this.engine.learnUids(account, list).catch(() => {});
  }

  private async accountsOf(ids: readonly number[]): Promise<Set<string>> {
    const out = new Set<string>();
    for (const id of ids) {
      const row = await this.store.get(id);
      if (row) out.add(row.account);
    }
    return out;
  }

  private soonFor(accounts: Iterable<string>): void {
    for (const a of accounts) if (a !== LOCAL_ID) this.soon(a);
  }

  async erase(ids: readonly number[]): Promise<number> {
    await this.learnMissingUids(ids);
    const accounts = await this.accountsOf(ids);
    const n = await this.store.erase(ids);
    this.soonFor(accounts);
    this.changed();
    return n;
  }

  async remove(ids: readonly number[]) {
    await this.learnMissingUids(ids);
    const accounts = await this.accountsOf(ids);
    const result = await this.store.remove(ids);
    this.soonFor(accounts);
    this.changed();
    return result;
  }

  async move(ids: readonly number[], path: string): Promise<MoveRecord[]> {
    await this.learnMissingUids(ids);
    const accounts = await this.accountsOf(ids);
    const moved = await this.store.move(ids, path);
    this.soonFor(accounts);
    this.changed();
    return moved;
  }

  async moveToRole(ids: readonly number[], role: string) {
    await this.learnMissingUids(ids);
    const accounts = await this.accountsOf(ids);
    const result = await this.store.moveToRole(ids, role);
    this.soonFor(accounts);
    this.changed();
    return result;
  }

  async putBack(records: readonly MoveRecord[]): Promise<void> {
    const accounts = new Set(records.map((r) => r.account));
    await Promise.all([...accounts].map((a) => this.running.get(a)?.catch(() => null)));
    await this.learnMissingUids(records.map((r) => r.id));
    const failed = await this.store.undoMoves(records);
    this.changed();
    this.soonFor(accounts);
    if (failed.length > 0) throw new Error(PUT_BACK_FAILED);
  }

  async tag(ids: readonly number[], key: string, on: boolean): Promise<void> {
    await this.learnMissingUids(ids);
    const accounts = await this.accountsOf(ids);
    await this.store.setTag(ids, key, on);
    this.changed();
    this.soonFor(accounts);
  }

  async untagAll(ids: readonly number[]): Promise<void> {
    await this.learnMissingUids(ids);
    const accounts = await this.accountsOf(ids);
    await this.store.clearTags(ids);
    this.changed();
    this.soonFor(accounts);
  }

  async emptyFolder(accountId: string, path: string): Promise<number> {
    const remote = accountId !== LOCAL_ID;
    const folder = await this.store.folder(accountId, path);
    let onServer = 0;
    if (remote && folder && !folder.keep) onServer = await this.engine.emptyServerFolder(accountId, path);
    const local = await this.store.emptyFolder(accountId, path);
    if (remote) this.soon(accountId);
    this.changed();
    return Math.max(onServer, local);
  }

  async remind(ids: readonly number[], at: number | null): Promise<void> {
    await this.store.setRemind(ids, at);
    this.changed();
  }

  async discardDraft(accountId: string, key: string): Promise<void> {
    await this.store.discardDraft(accountId, key);
    this.changed();
    if (accountId !== LOCAL_ID) this.soon(accountId);
  }

  private async folderOperation<T>(accountId: string, run: () => Promise<T>): Promise<T> {
    if (!(await this.store.account(accountId))) throw new Error(MAILBOX_GONE);
    const out = await run();
    this.changed();
    return out;
  }

  /** Makes a folder; answers its path. */
  createFolder(accountId: string, parent: string | null, name: string): Promise<string> {
    return this.folderOperation(accountId, () => this.engine.createFolder(accountId, parent, name));
  }

  /** Renames a folder; answers its new path. */
  renameFolder(accountId: string, path: string, name: string): Promise<string> {
    return this.folderOperation(accountId, () => this.engine.renameFolder(accountId, path, name));
  }

  deleteFolder(accountId: string, path: string): Promise<void> {
    return this.folderOperation(accountId, () => this.engine.deleteFolder(accountId, path));
  }

  /** Queues a message; `done` says how the send went when it was due within a minute. */
  async send(
    account: Pick<MailAccount, "id">,
    mail: OutgoingMail,
    sendAt: number | null = null,
  ): Promise<{ id: number; done: Promise<{ sent: number; failed: number }> }> {
    const id = await this.engine.queue(account.id, mail, sendAt);
    this.changed();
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
              const item = (await this.engine.outbox()).find((o) => o.id === id);
              outcome = { sent: flushed.sent, failed: item?.error ? Math.max(1, flushed.failed) : flushed.failed };
            }
          } catch {
            outcome = { sent: 0, failed: 1 };
          }
          this.changed();
          resolve(outcome);
        })();
      }, delay + 50);
    });
    return { id, done };
  }

  async followUpWindow(): Promise<{ from: number; to: number } | null> {
    const prefs = await kvGet<{ followUp?: boolean; followUpDays?: number }>(this.store.sql, "extras:prefs");
    if (!prefs?.followUp) return null;
    const now = Date.now();
    return { from: now - FOLLOW_UP_SPAN_MS, to: now - (prefs.followUpDays ?? 3) * DAY_MS };
  }
}
