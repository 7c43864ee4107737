/**
 * The page's engine for the mail servers: the façade over synchronisation
 * passes, queued changes, folder operations, copies, the outbox and IDLE.
 * Its modules share one `EngineContext`; every piece of IMAP work of one
 * account runs through that account's one queue.
 */
import type { MailAccount } from "../accounts/account";
import { errorText } from "../errors/errorText";
import type { ImapClient, ListedFolder } from "../imap";
import { checkHeaderToken, type MailAddress } from "../mime/writer";
import type { BridgeConnection } from "../net";
import { SmtpClient, SmtpError } from "../smtp";
import { mailConnector } from "../net";
import type { MailStore } from "../store/mailStore";
import type { MessageRow } from "../store/types";
import { writeMail, type MailFields } from "./compose";
import { withConnection } from "./connection";
import { engineContext, type EngineContext } from "./context";
import { appendAll, copyFolder, copyMessages, fetchWhole, fetchWholeAll, type AppendItem, type AppendItems } from "./copy";
import * as folders from "./folders";
import { IdleWatcher, type IdleOptions } from "./idle";
import { Outbox, type OutgoingMail } from "./outbox";
import { TIMEOUT_MS } from "./plan";
import { emptyResult } from "./result";
import { accountPass } from "./sync";
import type { EngineDeps, JunkSeeded, RulesApplied, SyncResult } from "./types";
import { learnUids } from "./uids";

/** A draft as the composer saves it. */
export interface DraftMail extends Omit<MailFields, "calendar" | "report"> {
  key: string;
  bcc?: MailAddress[];
  attachments?: { filename: string; mimeType: string | null; bytes: Uint8Array }[];
}

export class MailEngine {
  /** What the engine's modules share. */
  readonly context: EngineContext;
  readonly outboxes: Outbox;
  private readonly running = new Map<string, Promise<SyncResult>>();

  constructor(readonly deps: EngineDeps) {
    this.context = engineContext(deps);
    this.outboxes = new Outbox(this.context);
  }

  get store(): MailStore {
    return this.deps.store;
  }

  get secrets() {
    return this.deps.secrets;
  }

  get queues() {
    return this.context.queues;
  }

  now(): number {
    return this.context.now();
  }

  /** How the account signs in: a mechanism for a user name, and the password (empty for tokens). */
  authFor(account: MailAccount, password?: string) {
    return this.context.authFor(account, password);
  }

  /** An authenticated IMAP client for the account. */
  openImap(account: MailAccount, password?: string, onSocket?: (c: BridgeConnection) => void): Promise<ImapClient> {
    return this.context.openImap(account, password, onSocket);
  }

  /** IMAP sign-in and folder list with the given password (else the stored one). */
  async check(account: MailAccount, password?: string): Promise<ListedFolder[]> {
    const client = await this.openImap(account, password);
    try {
      const listed = await client.list();
      await client.logout();
      return listed;
    } finally {
      await client.close();
    }
  }

  /** SMTP sign-in test with the given password (else the stored one). */
  async checkSmtp(account: MailAccount, password?: string): Promise<void> {
    const smtp = account.smtp;
    if (!smtp) throw new SmtpError("This account has no server for sending.", { permanent: true, code: "input" });
    const auth = await this.authFor(account, password);
    const connector = mailConnector(this.deps.sockets, account.pin);
    const client = await SmtpClient.open({
      host: smtp.host,
      port: smtp.port,
      security: smtp.security,
      connectImpl: (h, p, sec) => connector.smtpConnect(h, p, sec),
      startTlsImpl: (c) => connector.smtpStartTls(c),
      timeoutMs: TIMEOUT_MS,
    });
    try {
      await client.authenticate(auth.mechanism(smtp.username), { user: smtp.username, pass: auth.pass });
      await client.quit();
    } finally {
      await client.close();
    }
  }

  /** Starts an IDLE watcher on the account's Inbox. */
  watch(account: MailAccount, onChange: () => void, opts?: IdleOptions): IdleWatcher {
    return new IdleWatcher(this.context, account, onChange, opts).start();
  }

  /** One pass for the account; a call while one runs or waits answers the same promise. */
  sync(account: MailAccount): Promise<SyncResult> {
    const running = this.running.get(account.id);
    if (running) return running;
    const pass = this.queues
      .run(account.id, () => accountPass(this.context, account, (a) => this.outboxes.flush(a)))
      .catch((e: unknown) => ({ ...emptyResult(account.id), errors: [{ folder: null, error: errorText(e) }] }))
      .finally(() => {
        if (this.running.get(account.id) === pass) this.running.delete(account.id);
      });
    this.running.set(account.id, pass);
    return pass;
  }

  isSyncing(accountId: string): boolean {
    return this.running.has(accountId);
  }

  private async accountOf(id: string | MailAccount): Promise<MailAccount> {
    if (typeof id !== "string") return id;
    const account = await this.store.account<MailAccount & { id: string }>(id);
    if (!account) throw new Error("The mailbox these messages are in is gone.");
    return account;
  }

  /** Runs `operation` on a fresh connection in the account's queue, with the queued changes pushed first. */
  withConnection<T>(account: MailAccount, operation: (client: ImapClient) => Promise<T>): Promise<T> {
    return withConnection(this.context, account, operation);
  }

  async pushPending(account: MailAccount | string): Promise<void> {
    const a = await this.accountOf(account);
    if (a.kind === "local" || !a.imap) return;
    await this.withConnection(a, async () => {});
  }

  /** The whole message of a headers-only row, stored in its place; null when it cannot be had. */
  fetchWhole(id: number): Promise<Uint8Array | null> {
    return fetchWhole(this.context, id);
  }

  /** Finds server UIDs by Message-ID for rows moved before their UID was known; answers how many. */
  async learnUids(account: string | MailAccount, ids: readonly number[]): Promise<number> {
    return learnUids(this.context, await this.accountOf(account), ids);
  }

  // What acts on arriving mail

  /** The rules over stored messages (forwarding only when asked); every change is queued for the server. */
  async applyRules(ids: readonly number[], options: { forward: boolean } = { forward: false }): Promise<RulesApplied> {
    const steps = this.context.newMail;
    if (ids.length === 0 || !steps?.applyRules) return { matched: 0, moved: 0, forwarded: 0, quiet: [] };
    return steps.applyRules(ids, options);
  }

  /**
   * Teaches the junk filter from the account's mail. A server Junk folder that
   * is not kept here is read over `client`, or over a connection of the
   * account's queue opened for it. The mail kept here is learned first, so a
   * server that cannot be reached costs only its Junk folder: `failure` then
   * says why.
   */
  async seedJunkFilter(account: string | MailAccount, client?: ImapClient | null): Promise<JunkSeeded> {
    const steps = this.context.newMail;
    if (!steps?.seedJunkFilter) return { spam: 0, ham: 0 };
    const seed = steps.seedJunkFilter.bind(steps);
    const a = await this.accountOf(account);
    if (client || a.kind === "local" || !a.imap) return seed(a, client ?? null);
    const junk = (await this.store.folders(a.id)).find((f) => f.role === "junk");
    if (!junk || junk.keep !== 0) return seed(a, null);
    const stored = await seed(a, null);
    try {
      const server = await this.withConnection(a, (c) => seed(a, c));
      return { spam: stored.spam + server.spam, ham: stored.ham + server.ham };
    } catch (e) {
      return { ...stored, failure: errorText(e) };
    }
  }

  // Folders

  /** The path of a new folder under `parent`, and its delimiter. */
  folderPath(account: MailAccount, parent: string | null, name: string) {
    return folders.folderPath(this.context, account, parent, name);
  }
  async createFolder(account: string | MailAccount, parent: string | null, name: string): Promise<string> {
    return folders.createFolder(this.context, await this.accountOf(account), parent, name);
  }
  async renameFolder(account: string | MailAccount, path: string, name: string): Promise<string> {
    return folders.renameFolder(this.context, await this.accountOf(account), path, name);
  }
  async deleteFolder(account: string | MailAccount, path: string): Promise<void> {
    return folders.deleteFolder(this.context, await this.accountOf(account), path);
  }
  async emptyServerFolder(account: string | MailAccount, path: string): Promise<number> {
    return folders.emptyServerFolder(this.context, await this.accountOf(account), path);
  }

  /** The bytes of a draft: the message with its key as Message-ID and, kept only in drafts, a Bcc line. */
  draftBytes(account: MailAccount, draft: DraftMail): Uint8Array {
    const attachments = (draft.attachments ?? []).map((a) => ({ filename: a.filename, mimeType: a.mimeType, content: a.bytes }));
    const { written } = writeMail(account, draft, attachments, this.now());
    const key = checkHeaderToken(draft.key, "The draft key");
    const bcc = (draft.bcc ?? []).map((b) => checkHeaderToken(b.address, "The address")).join(", ");
    const end = written.indexOf("\r\n") + 2;
    const lines = `Message-ID: <${key}>\r\n${bcc ? `Bcc: ${bcc}\r\n` : ""}`;
    return new TextEncoder().encode(written.slice(0, end) + lines + written.slice(end));
  }

  // Many messages at once

  async appendAll(account: string | MailAccount, path: string, items: AppendItems, progress?: (count: number) => void) {
    return appendAll(this.context, await this.accountOf(account), path, items, progress);
  }
  async copyMessages(ids: readonly number[], account: string | MailAccount, path: string) {
    return copyMessages(this.context, ids, await this.accountOf(account), path);
  }
  async copyFolder(
    source: { account: string; folder: string },
    account: string | MailAccount,
    name: string,
    progress?: (done: number, total: number) => void,
  ) {
    return copyFolder(this.context, source, await this.accountOf(account), name, progress);
  }
  fetchWholeAll(rows: readonly MessageRow[]) {
    return fetchWholeAll(this.context, rows);
  }

  // The outbox

  queue(account: string, mail: OutgoingMail, sendAt: number | null = null) {
    return this.outboxes.queue(account, mail, sendAt);
  }
  outbox(accountId?: string) {
    return this.outboxes.list(accountId);
  }
  reschedule(id: number, at: number | null) {
    return this.outboxes.reschedule(id, at);
  }
  retryOutgoing(id: number) {
    return this.outboxes.retry(id);
  }
  discardOutgoing(id: number) {
    return this.outboxes.discard(id);
  }
  takeBack(id: number) {
    return this.outboxes.takeBack(id);
  }
  /** Items of every account that have not failed and whose next try is due. */
  async dueOutgoing(now = this.now()) {
    return (await this.outboxes.list()).filter((i) => i.failed === 0 && i.next_try <= now);
  }
  wentOut(id: number): boolean {
    return this.outboxes.wentOut(id);
  }
  async flushOutbox(account: MailAccount | string): Promise<{ sent: number; failed: number }> {
    return this.outboxes.flush(await this.accountOf(account));
  }
  /** The flush a sync pass ends with. */
  flushAccount(account: MailAccount) {
    return this.outboxes.flush(account);
  }
}
