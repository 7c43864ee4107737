/**
 * The page's engine for the mail servers: signing in, synchronisation passes,
 * queued changes, folder operations and the outbox. Every piece of IMAP work
 * of one account runs through that account's one queue.
 */
import type { MailAccount } from "../accounts/account";
import { checkHeaderToken, type MailAddress } from "../mime/writer";
import { writeMail, type MailFields } from "./compose";
import { secretKey } from "../accounts/secrets";
import { ImapClient, ImapError, imapString as imapQuoted, mutf7Decode, mutf7Encode, saslPlain, saslXoauth2, type ListedFolder, type SaslMechanism } from "../imap";
import { mailConnector, type BridgeConnection } from "../net";
import type { MailStore } from "../store/mailStore";
import type { MessageRow } from "../store/types";
import { appendAll, copyFolder, copyMessages, fetchWholeAll, type AppendItem } from "./copy";
import { errorText } from "../controller/errorText";
import { IdleWatcher, type IdleOptions } from "./idle";
import { Outbox } from "./outbox";
import { SmtpClient, SmtpError } from "../smtp";
import { TIMEOUT_MS } from "./plan";
import { pushChanges, searchMessageId } from "./push";
import { accountPass, emptyResult } from "./sync";
import type { EngineDeps, SyncResult } from "./types";
import { AccountQueues } from "./work";

/** A draft as the composer saves it. */
export interface DraftMail extends Omit<MailFields, "calendar" | "report"> {
  key: string;
  bcc?: MailAddress[];
  attachments?: { filename: string; mimeType: string | null; bytes: Uint8Array }[];
}

export class MailEngine {
  readonly queues = new AccountQueues();
  private readonly running = new Map<string, Promise<SyncResult>>();
  readonly outboxes: Outbox;

  constructor(readonly deps: EngineDeps) {
    this.outboxes = new Outbox(this);
  }

  get store(): MailStore {
    return this.deps.store;
  }

  get secrets() {
    return this.deps.secrets;
  }

  now(): number {
    return this.deps.now ? this.deps.now() : Date.now();
  }

  /** How the account signs in: a mechanism for a user name, and the password (empty for tokens). */
  async authFor(account: MailAccount, password?: string): Promise<{ mechanism: (user: string) => SaslMechanism; pass: string }> {
    if (account.kind === "microsoft" || account.kind === "google") {
      if (!this.deps.accessToken) throw new ImapError("Signing in with this provider is not available in this build.", true);
      const token = await this.deps.accessToken(account);
      return { mechanism: (user) => saslXoauth2(user, token), pass: "" };
    }
    const pass = password ?? (await this.deps.secrets.get(secretKey.password(account.id)));
    if (pass == null) {
      throw new ImapError(`The password for ${account.address} is missing. Open the account and enter it again.`, true);
    }
    return { mechanism: (user) => saslPlain(user, pass), pass };
  }

  /** An authenticated IMAP client for the account. */
  async openImap(account: MailAccount, password?: string, onSocket?: (c: BridgeConnection) => void): Promise<ImapClient> {
    const imap = account.imap;
    if (!imap) throw new ImapError("This account has no mail server.", true);
    const auth = await this.authFor(account, password);
    const connector = mailConnector(this.deps.sockets, account.pin);
    const client = await ImapClient.open({
      host: imap.host,
      port: imap.port,
      security: "tls",
      connectImpl: async (host, port) => {
        const c = await connector.imapConnect(host, port, imap.security);
        onSocket?.(c);
        return c;
      },
      keepBytes: true,
      timeoutMs: TIMEOUT_MS,
    });
    try {
      await client.authenticate(auth.mechanism(imap.username), auth.pass ? { user: imap.username, pass: auth.pass } : undefined);
    } catch (e) {
      await client.close();
      throw e;
    }
    return client;
  }

  async check(account: MailAccount, password?: string): Promise<ListedFolder[]> {
    const client = await this.openImap(account, password);
    try {
      const folders = await client.list();
      await client.logout();
      return folders;
    } finally {
      await client.close();
    }
  }

  /** SMTP sign-in test with the given password (else the stored one). */
  async checkSmtp(account: MailAccount, password?: string): Promise<void> {
    const smtp = account.smtp;
    if (!smtp) throw new SmtpError("This account has no server for sending.", { permanent: true });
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
    return new IdleWatcher(this, account, onChange, opts).start();
  }

  /** One pass for the account; a call while one runs or waits answers the same promise. */
  sync(account: MailAccount): Promise<SyncResult> {
    const running = this.running.get(account.id);
    if (running) return running;
    const pass = this.queues
      .run(account.id, () => accountPass(this, account))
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

  private async accountOf(id: string): Promise<MailAccount> {
    const account = await this.store.account<MailAccount & { id: string }>(id);
    if (!account) throw new Error("The mailbox these messages are in is gone.");
    return account;
  }

  /**
   * Runs `operation` on a fresh connection in the account's queue, after any
   * running pass, with the queued changes pushed first.
   */
  withConnection<T>(account: MailAccount, operation: (client: ImapClient) => Promise<T>): Promise<T> {
    return this.queues.run(account.id, async () => {
      const client = await this.openImap(account);
      try {
        await pushChanges(this, client, account, emptyResult(account.id));
        const out = await operation(client);
        await client.logout();
        return out;
      } finally {
        await client.close();
      }
    });
  }

  async pushPending(account: MailAccount | string): Promise<void> {
    const a = typeof account === "string" ? await this.accountOf(account) : account;
    if (a.kind === "local" || !a.imap) return;
    await this.withConnection(a, async () => {});
  }

  /** The whole message of a headers-only row, stored in its place; null when it cannot be had. */
  async fetchWhole(id: number): Promise<Uint8Array | null> {
    const row = await this.store.get(id);
    if (!row || row.uid === null) return null;
    const account = await this.store.account<MailAccount>(row.account);
    if (!account || !account.imap) return null;
    const client = await this.openImap(account);
    try {
      await client.examine(row.folder);
      const [m] = await client.uidFetch([row.uid], "whole");
      await client.logout();
      if (!m?.bytes) return null;
      await this.store.replaceBody(id, m.bytes);
      return m.bytes;
    } finally {
      await client.close();
    }
  }

  /** Finds server UIDs by Message-ID for rows moved before their UID was known; answers how many. */
  async learnUids(accountId: string | MailAccount, ids: readonly number[]): Promise<number> {
    const account = typeof accountId === "string" ? await this.accountOf(accountId) : accountId;
    if (!account.imap) return 0;
    const rows = (await Promise.all(ids.map((id) => this.store.get(id)))).filter(
      (r) => r && r.account === account.id && r.uid === null && r.message_id,
    );
    if (rows.length === 0) return 0;
    return this.queues.run(account.id, async () => {
      const client = await this.openImap(account);
      let learned = 0;
      try {
        for (const folder of new Set(rows.map((r) => r!.folder))) {
          const examined = await client.examine(folder);
          for (const r of rows.filter((x) => x!.folder === folder)) {
            const found = await searchMessageId(client, r!.message_id!);
            if (found.length === 0) continue;
            await this.store.sql.exec("update messages set uid = ?, uidvalidity = ? where id = ? and uid is null", [
              Math.max(...found),
              examined.uidvalidity,
              r!.id,
            ]);
            learned++;
          }
        }
        await client.logout();
      } finally {
        await client.close();
      }
      return learned;
    });
  }

  /** The path of a new folder under `parent`, and its delimiter. */
  async folderPath(account: MailAccount, parent: string | null, name: string): Promise<{ path: string; delimiter: string }> {
    const trimmed = name.trim();
    if (!trimmed) throw new Error("Give the folder a name.");
    const folders = await this.store.folders(account.id);
    const parentRow = parent ? folders.find((f) => f.path === parent) : undefined;
    const delimiter = parentRow?.delimiter ?? folders.find((f) => f.delimiter)?.delimiter ?? "/";
    if (trimmed.includes(delimiter)) throw new Error(`A folder name cannot have “${delimiter}” in it here.`);
    const local = account.kind === "local";
    const encoded = local ? trimmed : mutf7Encode(trimmed);
    const path = parent ? `${parent}${delimiter}${encoded}` : encoded;
    const decode = (p: string) => (local ? p : p.split(delimiter).map(mutf7Decode).join(delimiter));
    const wanted = decode(path).toLowerCase();
    if (path.toUpperCase() === "INBOX" || folders.some((f) => decode(f.path).toLowerCase() === wanted)) {
      throw new Error("There is a folder with that name already.");
    }
    return { path, delimiter };
  }

  async createFolder(accountId: string | MailAccount, parent: string | null, name: string): Promise<string> {
    const account = typeof accountId === "string" ? await this.accountOf(accountId) : accountId;
    const { path, delimiter } = await this.folderPath(account, parent, name);
    if (account.kind !== "local") {
      await this.withConnection(account, async (client) => {
        const reply = await client.exec(["CREATE ", imapQuoted(path)]);
        if (!reply.ok) throw new Error(`The server would not make that folder (${reply.detail}).`);
        await client.exec(["SUBSCRIBE ", imapQuoted(path)]).catch(() => undefined);
      });
    }
    await this.store.ensureFolder(account.id, path, delimiter);
    return path;
  }

  async renameFolder(accountId: string | MailAccount, path: string, name: string): Promise<string> {
    const account = typeof accountId === "string" ? await this.accountOf(accountId) : accountId;
    const row = await this.store.folder(account.id, path);
    if (!row) throw new Error(`There is no folder called ${path}.`);
    if (row.role) throw new Error("This folder has a job in the mailbox and keeps its name.");
    const at = row.delimiter ? path.lastIndexOf(row.delimiter) : -1;
    const parent = at >= 0 ? path.slice(0, at) : null;
    const { path: next } = await this.folderPath(account, parent, name);
    if (account.kind !== "local") {
      await this.withConnection(account, async (client) => {
        const reply = await client.exec(["RENAME ", imapQuoted(path), " ", imapQuoted(next)]);
        if (!reply.ok) throw new Error(`The server would not rename that folder (${reply.detail}).`);
        await client.exec(["UNSUBSCRIBE ", imapQuoted(path)]).catch(() => undefined);
        await client.exec(["SUBSCRIBE ", imapQuoted(next)]).catch(() => undefined);
      });
    }
    await this.store.renameFolder(account.id, path, next);
    return next;
  }

  async deleteFolder(accountId: string | MailAccount, path: string): Promise<void> {
    const account = typeof accountId === "string" ? await this.accountOf(accountId) : accountId;
    const row = await this.store.folder(account.id, path);
    if (!row) return;
    if (row.role) throw new Error("This folder has a job in the mailbox and cannot be deleted.");
    if (account.kind !== "local") {
      const all = await this.store.folders(account.id);
      const below = all
        .filter((f) => f.path === path || (row.delimiter && f.path.startsWith(path + row.delimiter)))
        .map((f) => f.path)
        .sort((a, b) => b.length - a.length);
      await this.withConnection(account, async (client) => {
        for (const p of below) {
          const reply = await client.exec(["DELETE ", imapQuoted(p)]);
          if (!reply.ok && !/nonexistent|not exist|no such|doesn't exist|not found/i.test(reply.detail)) {
            const name = mutf7Decode(row.delimiter ? p.slice(p.lastIndexOf(row.delimiter) + 1) : p);
            throw new Error(`The server would not delete ${name} (${reply.detail}).`);
          }
          await client.exec(["UNSUBSCRIBE ", imapQuoted(p)]).catch(() => undefined);
        }
      });
    }
    await this.store.removeFolder(account.id, path);
  }

  async emptyServerFolder(accountId: string | MailAccount, path: string): Promise<number> {
    const account = typeof accountId === "string" ? await this.accountOf(accountId) : accountId;
    return this.queues.run(account.id, async () => {
      const client = await this.openImap(account);
      try {
        await client.select(path);
        const uids = await client.uidSearch("ALL");
        if (uids.length > 0) {
          await client.uidStore(uids, ["\\Deleted"], true);
          const reply = await client.exec([client.capabilities.has("UIDPLUS") ? `UID EXPUNGE ${uids.join(",")}` : "EXPUNGE"]);
          if (!reply.ok) throw new Error(`the server would not empty ${path} (${reply.detail})`);
        }
        await client.logout();
        return uids.length;
      } finally {
        await client.close();
      }
    });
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

  async appendAll(accountId: string | MailAccount, path: string, items: readonly AppendItem[], progress?: (count: number) => void) {
    const account = typeof accountId === "string" ? await this.accountOf(accountId) : accountId;
    return appendAll(this, account, path, items, progress);
  }
  async copyMessages(ids: readonly number[], accountId: string | MailAccount, path: string) {
    const account = typeof accountId === "string" ? await this.accountOf(accountId) : accountId;
    return copyMessages(this, ids, account, path);
  }
  async copyFolder(
    source: { account: string; folder: string },
    accountId: string | MailAccount,
    name: string,
    progress?: (done: number, total: number) => void,
  ) {
    const account = typeof accountId === "string" ? await this.accountOf(accountId) : accountId;
    return copyFolder(this, source, account, name, progress);
  }
  fetchWholeAll(rows: readonly MessageRow[]) {
    return fetchWholeAll(this, rows);
  }

  // The outbox

  queue(account: string, mail: Parameters<Outbox["queue"]>[1], sendAt: number | null = null) {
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
    const a = typeof account === "string" ? await this.accountOf(account) : account;
    return this.outboxes.flush(a);
  }
  /** The flush a sync pass ends with. */
  flushAccount(account: MailAccount) {
    return this.outboxes.flush(account);
  }
}
