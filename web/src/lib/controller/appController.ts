/**
 * The page's one application controller: owns the mail store, the engine,
 * the token cache and the socket adapter; its `Scheduler` runs the
 * background work (tick, sync state, IDLE watchers, outbox, reminders) and
 * its `MailOperations` are the user operations the screens call.
 *
 * How screens load data: through `useData` (lib/data), each loader naming
 * the scope keys it reads (`scope.folder(account, path)`, `scope.account(id)`,
 * see changes.ts). Every write goes through the controller (or, for what it
 * does not offer, the store followed by `changed(keys)`), which announces
 * exactly the keys it touched, so only the loaders of that scope run again.
 * The react-query client of the page root serves the workspace service only.
 */
import { kvSet } from "../store/kv";
import { receiptFields, receiptKey, receiptText, type ReceiptAnswer } from "../senders/receipts";
import type { UnsubscribeInfo } from "../senders/unsubscribe";
import { unsubscribeFrom } from "./unsubscribe";
import { LOCAL_ID, type MailAccount } from "../accounts/account";
import { bridgeSecrets, type SecretApi } from "../accounts/secrets";
import { TokenCache } from "../accounts/tokenCache";
import { clientIdFor, signInWithProvider, type OAuthKind } from "../accounts/oauth";
import { addOAuthMailbox, addPasswordMailbox, removeMailbox, type PasswordMailboxInput } from "../accounts/mailboxes";
import { lookupServers, type LookedUp } from "../accounts/presets";
import type { OfflineChoice } from "../accounts/account";
import { NativeBridge, type Integration, type Taken } from "../bridge/native";
import { errorText } from "../errors/errorText";
import { logFailure } from "../errors/log";
import { bridgeSockets, type SocketApi } from "../net/socketApi";
import { BridgeFetch, type BridgeFetchOptions } from "../net/fetch";
import { MailStore } from "../store/mailStore";
import { bridgeFiles } from "../store/fileApi";
import { bridgeSql } from "../store/sqlApi";
import type { MessageRow, MoveRecord } from "../store/types";
import { ChangeHub, scope, type ChangeListener, type ScopeKey } from "./changes";
import { startReminders } from "../calendar/reminders";
import type { ControllerEngine, DraftMail, EngineDeps, OutgoingMail, SyncResult } from "./engine";
import type { RulesApplied } from "../engine";
import { engineAdapter } from "./engineAdapter";
import { MailOperations, type Learned, type Undoable } from "./operations";
import { Scheduler, type ControllerShell, type SyncState } from "./scheduler";

export type { ControllerShell, SyncState } from "./scheduler";
export { IDLE_NEWS_MS, SOON_MS, TICK_MS } from "./scheduler";
export { MAILBOX_GONE, PUT_BACK_FAILED, TARGET_GONE, type JunkOutcome, type Learned, type TransferOutcome, type Undoable } from "./operations";

/** Software updates: started and stopped with the controller. */
export interface Updates {
  start(): void;
  stop(): void;
}

/** The last undoable action; set and run by the main window. */
export interface UndoStep {
  label: string;
  run: () => Promise<void>;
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
  /** The desktop's own services the screens reach through the controller. */
  desktop?: DesktopServices;
  /** Where `online` and `varnoke-quit` arrive; the window by default. */
  events?: EventTarget;
  /** Whether the system reports a network; `navigator.onLine` by default. */
  online?: () => boolean;
  /** Why an address from a message may not be contacted, or null; refuses this computer and the local network by default. */
  hostCheck?: (url: string) => string | null;
}

/** Desktop services behind the screens: links, the data folder, provider sign-in over loopback. */
export interface DesktopServices {
  openUrl(url: string): Promise<unknown>;
  fileUsage(): Promise<number>;
  revealData(): Promise<unknown>;
  oauthListen(): Promise<number>;
  oauthWait(port: number): Promise<string>;
  oauthCancel(port: number): Promise<unknown>;
  integration(): Promise<Integration>;
  integrationSet(what: string, on: boolean): Promise<Integration>;
  handoffTake(): Promise<Taken>;
  handoffRead(id: number): Promise<Uint8Array>;
}

const idleUpdates: Updates = { start: () => {}, stop: () => {} };

function defaultOnline(): boolean {
  return typeof navigator === "undefined" || navigator.onLine !== false;
}

function defaultEvents(): EventTarget {
  return typeof window !== "undefined" ? window : new EventTarget();
}

export class AppController {
  readonly store: MailStore;
  readonly sockets: SocketApi;
  readonly secrets: SecretApi;
  readonly tokens: TokenCache;
  readonly engine: ControllerEngine;
  readonly updates: Updates;
  undo: UndoStep | null = null;

  private readonly changes = new ChangeHub();
  private readonly schedule: Scheduler;
  private readonly ops: MailOperations;
  private opening: Promise<void> | null = null;
  private generation = 0;
  private listening = false;
  private readonly shell: ControllerShell;
  private readonly notifier: (title: string, body: string) => void;
  private stopReminders: (() => void) | null = null;
  private readonly events: EventTarget;
  private readonly desktop: DesktopServices;
  private readonly hostCheck?: (url: string) => string | null;

  constructor(options: ControllerOptions = {}) {
    this.sockets = options.sockets ?? bridgeSockets;
    this.store = options.store ?? new MailStore(bridgeSql, bridgeFiles);
    this.secrets = options.secrets ?? bridgeSecrets;
    this.shell = options.shell ?? NativeBridge;
    this.desktop = options.desktop ?? NativeBridge;
    this.hostCheck = options.hostCheck;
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
    this.notifier = options.notify ?? ((title, body) => this.defaultNotify(title, body));
    this.schedule = new Scheduler({
      store: this.store,
      engine: this.engine,
      changes: this.changes,
      shell: this.shell,
      notify: (title, body) => this.notifier(title, body),
      online: options.online ?? defaultOnline,
      operations: { erase: (ids) => this.erase(ids), emptyFolder: (a, p) => this.emptyFolder(a, p) },
    });
    this.ops = new MailOperations({
      store: this.store,
      engine: this.engine,
      changes: this.changes,
      soon: (accountId) => this.schedule.soon(accountId),
      settled: (accounts) => this.schedule.settled(accounts),
    });
  }

  private defaultNotify(title: string, body: string): void {
    if (typeof document !== "undefined" && document.hasFocus()) return;
    this.shell.notify(title, body).catch(logFailure("notice"));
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
      this.events.addEventListener("online", this.schedule.onOnline);
      this.events.addEventListener("varnoke-quit", this.schedule.onQuit);
    }
    this.schedule.start();
    void this.quitHook();
    this.updates.start();
    // Reminders are wanted while the window has focus too.
    this.stopReminders ??= startReminders((title, body) => this.shell.notify(title, body));
  }

  stop(): void {
    this.generation += 1;
    this.stopReminders?.();
    this.stopReminders = null;
    this.updates.stop();
    this.schedule.stop();
  }

  /** The number of changes announced so far. */
  get version(): number {
    return this.changes.version;
  }

  /** Announces a change of `keys` (none: of everything) to every listener. */
  changed(...keys: ScopeKey[]): void {
    this.changes.emit(keys);
  }

  /** Calls the listener with every change; returns the unsubscribe function. */
  subscribe(listener: ChangeListener): () => void {
    return this.changes.subscribe(listener);
  }

  state(accountId: string): SyncState {
    return this.schedule.state(accountId);
  }

  reachable(account: Pick<MailAccount, "imap" | "smtp">): boolean {
    return this.schedule.reachable(account);
  }

  // Background work

  soon(accountId: string): void {
    this.schedule.soon(accountId);
  }
  sync(account: MailAccount): Promise<SyncResult | null> {
    return this.schedule.sync(account);
  }
  syncAll(options: { due?: boolean } = {}): Promise<void> {
    return this.schedule.syncAll(options);
  }
  watch(options: { retry?: boolean } = {}): Promise<void> {
    return this.schedule.watch(options);
  }
  inboxChanged(accountId: string): void {
    this.schedule.inboxChanged(accountId);
  }
  quitHook(): Promise<void> {
    return this.schedule.quitHook();
  }
  quitting(): Promise<number> {
    return this.schedule.quitting();
  }
  cleanTrash(): Promise<number> {
    return this.schedule.cleanTrash();
  }
  flushDue(): Promise<void> {
    return this.schedule.flushDue();
  }
  remindDue(): Promise<number> {
    return this.schedule.remindDue();
  }
  learnAsks(): Promise<number> {
    return this.schedule.learnAsks();
  }

  /**
   * Runs the rules now over the given messages, or over the mail in every
   * Inbox; nothing is forwarded. Answers what they did.
   */
  async applyRules(ids?: readonly number[]): Promise<RulesApplied> {
    const chosen =
      ids ??
      (
        await this.store.sql.query<{ id: number }>(
          `select m.id as id from messages m join folders f on f.account = m.account and f.path = m.folder where f.role = 'inbox' and m.draft = 0`,
        )
      ).map((r) => r.id);
    if (chosen.length === 0) return { matched: 0, moved: 0, forwarded: 0, quiet: [] };
    await this.learnMissingUids(chosen);
    const accounts = new Set((await Promise.all(chosen.map((id) => this.store.get(id)))).flatMap((r) => (r ? [r.account] : [])));
    const done = await this.engine.applyRules(chosen, { forward: false });
    this.changed();
    for (const account of accounts) if (account !== LOCAL_ID) this.soon(account);
    return done;
  }

  // Accounts and desktop services

  /** The servers of an address: a provider's preset, or what the domain's autoconfiguration says. */
  lookupServers(address: string): Promise<LookedUp | null> {
    return lookupServers(address, this.sockets);
  }
  /** Adds a mailbox that signs in with a password, once both servers accept it. */
  addPasswordMailbox(input: PasswordMailboxInput): Promise<MailAccount> {
    return addPasswordMailbox(this.engine, input);
  }
  /** Signs in through the provider's page in the browser and adds that mailbox; its access token stays in memory. */
  async addProviderMailbox(kind: OAuthKind, name: string, offline: OfflineChoice, loginHint?: string, signal?: AbortSignal): Promise<MailAccount> {
    const loopback = {
      listen: () => this.desktop.oauthListen(),
      wait: (port: number) => this.desktop.oauthWait(port),
      cancel: (port: number) => this.desktop.oauthCancel(port),
    };
    const result = await signInWithProvider(
      kind,
      { clientId: clientIdFor, loopback, openUrl: (url) => this.desktop.openUrl(url), fetch: BridgeFetch(this.sockets), signal },
      loginHint,
    );
    const account = await addOAuthMailbox(this.engine, kind, result, name, offline);
    this.tokens.remember(account, result);
    return account;
  }
  /** Removes a mailbox and all of it on this computer; nothing changes on the servers. */
  async removeMailbox(account: Pick<MailAccount, "id">): Promise<void> {
    await removeMailbox(this.engine, account);
    this.tokens.forget(account.id);
  }
  openUrl(url: string): Promise<unknown> {
    return this.desktop.openUrl(url);
  }
  /**
   * Seeds the junk filter again from the mail of every account, each server's
   * Junk folder included. A mailbox that fails does not stop the others:
   * `failed` names each with the reason.
   */
  async seedJunkFilter(): Promise<{ spam: number; ham: number; failed?: string[] }> {
    const total = { spam: 0, ham: 0 };
    const failed: string[] = [];
    for (const { id } of await this.store.accounts()) {
      const label = async () => (await this.store.account<MailAccount>(id).catch(() => null))?.address || id;
      try {
        const n = await this.engine.seedJunkFilter(id);
        total.spam += n.spam;
        total.ham += n.ham;
        if (n.failure) failed.push(`${await label()}: ${n.failure}`);
      } catch (e) {
        failed.push(`${await label()}: ${errorText(e)}`);
      }
    }
    this.changed();
    return failed.length > 0 ? { ...total, failed } : total;
  }
  /** Remembers the answer to a receipt request and marks the message so other programs do not ask again. */
  async receiptHandled(row: Pick<MessageRow, "id" | "account" | "message_id">, answer: ReceiptAnswer): Promise<void> {
    await kvSet(this.store.sql, receiptKey(row), answer);
    await this.store.markMdnSent(row.id);
    this.changed(scope.message(row.id));
    if (row.account !== LOCAL_ID) this.soon(row.account);
  }
  /** Queues a read receipt for the message and sends it; it is never kept in Sent. */
  async sendReceipt(
    row: Pick<MessageRow, "id" | "account" | "message_id" | "subject" | "date" | "refs">,
    to: { name?: string | null; address: string },
    automatic: boolean,
  ): Promise<void> {
    const account = await this.store.account<MailAccount>(row.account);
    if (!account?.smtp) throw new Error("This mailbox cannot send.");
    await this.engine.queue(account.id, {
      to: [{ name: to.name ?? null, address: to.address }],
      subject: `Read: ${row.subject ?? ""}`,
      text: receiptText({ me: account.address, subject: row.subject, sent: row.date ?? 0, now: Date.now() }),
      inReplyTo: row.message_id,
      references: row.refs,
      report: { fields: receiptFields({ finalRecipient: account.address, originalMessageId: row.message_id, automatic }) },
    }, null);
    await this.receiptHandled(row, "sent");
    this.changed(scope.outbox(account.id));
    void this.engine
      .flushOutbox(account.id)
      .catch(logFailure("sending a read receipt"))
      .finally(() => this.changed(scope.outbox(account.id), scope.account(account.id)));
  }
  /** Asks the list of a message to stop sending: one-click, else by mail, else its web page. */
  unsubscribe(row: Pick<MessageRow, "id">, request?: UnsubscribeInfo | null): Promise<"posted" | "mailed" | "opened"> {
    return unsubscribeFrom(
      {
        store: this.store,
        sockets: this.sockets,
        hostCheck: this.hostCheck,
        send: (account, mail) => this.send(account, mail),
        openUrl: (url) => this.openUrl(url),
      },
      row.id,
      request,
    );
  }
  /** Bytes used by the message files on this computer. */
  fileUsage(): Promise<number> {
    return this.desktop.fileUsage();
  }
  /** Whether this app handles email links and has its file-manager item. */
  integration(): Promise<Integration> {
    return this.desktop.integration();
  }
  /** Switches `mail_default` or `send_menu`; answers the state read afresh. */
  integrationSet(what: "mail_default" | "send_menu", on: boolean): Promise<Integration> {
    return this.desktop.integrationSet(what, on);
  }
  /** The links and files other programs handed to the app since the last take. */
  handoffTake(): Promise<Taken> {
    return this.desktop.handoffTake();
  }
  /** The bytes of a handed file, once. */
  handoffRead(id: number): Promise<Uint8Array> {
    return this.desktop.handoffRead(id);
  }
  /** Shows the data folder in the file manager. */
  revealData(): Promise<unknown> {
    return this.desktop.revealData();
  }

  // User operations

  learnMissingUids(ids: readonly number[]): Promise<void> {
    return this.ops.learnMissingUids(ids);
  }
  erase(ids: readonly number[]): Promise<number> {
    return this.ops.erase(ids);
  }
  remove(ids: readonly number[]) {
    return this.ops.remove(ids);
  }
  move(ids: readonly number[], path: string): Promise<MoveRecord[]> {
    return this.ops.move(ids, path);
  }
  moveToRole(ids: readonly number[], role: string) {
    return this.ops.moveToRole(ids, role);
  }
  putBack(records: readonly MoveRecord[]): Promise<void> {
    return this.ops.putBack(records);
  }
  setFlag(ids: readonly number[], field: "seen" | "flagged", on: boolean): Promise<void> {
    return this.ops.setFlag(ids, field, on);
  }
  setFlagColour(ids: readonly number[], colour: number): Promise<void> {
    return this.ops.setFlagColour(ids, colour);
  }
  tag(ids: readonly number[], key: string, on: boolean): Promise<void> {
    return this.ops.tag(ids, key, on);
  }
  untagAll(ids: readonly number[]): Promise<void> {
    return this.ops.untagAll(ids);
  }
  markJunk(ids: readonly number[], junk: boolean) {
    return this.ops.markJunk(ids, junk);
  }
  unmarkJunk(learned: readonly Learned[]): Promise<void> {
    return this.ops.unmarkJunk(learned);
  }
  /** The undo of an operation's result (its move records, and training for junk marks), or null. */
  undoFor(result: Undoable): (() => Promise<void>) | null {
    return this.ops.undoFor(result);
  }
  remind(ids: readonly number[], at: number | null): Promise<void> {
    return this.ops.remind(ids, at);
  }
  transfer(ids: readonly number[], accountId: string, path: string, mode: "move" | "copy") {
    return this.ops.transfer(ids, accountId, path, mode);
  }
  emptyFolder(accountId: string, path: string): Promise<number> {
    return this.ops.emptyFolder(accountId, path);
  }
  /** Makes a folder; answers its path. */
  createFolder(accountId: string, parent: string | null, name: string): Promise<string> {
    return this.ops.createFolder(accountId, parent, name);
  }
  /** Renames a folder; answers its new path. */
  renameFolder(accountId: string, path: string, name: string): Promise<string> {
    return this.ops.renameFolder(accountId, path, name);
  }
  deleteFolder(accountId: string, path: string): Promise<void> {
    return this.ops.deleteFolder(accountId, path);
  }
  saveDraft(account: MailAccount, draft: DraftMail): Promise<number> {
    return this.ops.saveDraft(account, draft);
  }
  discardDraft(accountId: string, key: string): Promise<void> {
    return this.ops.discardDraft(accountId, key);
  }
  /** Queues a message; `done` says how the send went when it was due within a minute. */
  send(account: Pick<MailAccount, "id">, mail: OutgoingMail, sendAt: number | null = null) {
    return this.ops.send(account, mail, sendAt);
  }
  takeBack(id: number) {
    return this.ops.takeBack(id);
  }
  outbox(accountId?: string) {
    return this.engine.outbox(accountId);
  }
  reschedule(id: number, at: number | null): Promise<void> {
    return this.ops.reschedule(id, at);
  }
  retryOutgoing(id: number): Promise<void> {
    return this.ops.retryOutgoing(id);
  }
  discardOutgoing(id: number): Promise<void> {
    return this.ops.discardOutgoing(id);
  }
  /** The whole message of a headers-only row, fetched from its server and stored. */
  async fetchWhole(id: number): Promise<Uint8Array | null> {
    const bytes = await this.engine.fetchWhole(id);
    if (bytes) this.changed(["message", id]);
    return bytes;
  }
  followUpWindow(): Promise<{ from: number; to: number } | null> {
    return this.ops.followUpWindow();
  }
  /** An HTTPS request over the shell's sockets (remote pictures and the like). */
  fetchRemote(url: string, options?: BridgeFetchOptions): Promise<Response> {
    return BridgeFetch(this.sockets)(url, options);
  }
}
