/**
 * The outbox: queued messages sent over SMTP one flush at a time per
 * account, with a fixed back-off after failures, a copy in Sent and the
 * answered mark on the message replied to.
 */
import type { MailAccount } from "../accounts/account";
import { serverQuirks } from "../accounts/quirks";
import { FALLBACK_MESSAGE_ID_DOMAIN, type MailAddress } from "../mime/writer";
import { writeMail, type MailFields } from "./compose";
import { mailConnector } from "../net";
import { SmtpClient, SmtpError } from "../smtp";
import { errorText } from "../errors/errorText";
import { logFailure } from "../errors/log";
import type { MailFolder, OutboxRow } from "../store/types";
import type { EngineContext } from "./context";
import { isRecoverable } from "./retry";

export interface OutgoingMail extends MailFields {
  bcc?: MailAddress[];
  attachments?: { filename: string; mimeType: string | null; path: string }[];
  replyTo?: number | null;
  auto?: boolean;
}

/** An outbox row with its message read. */
export interface OutboxItem extends OutboxRow {
  mail: OutgoingMail;
}

/** Waits after the n-th failed attempt (n counted from 0). */
export const BACKOFF_MS = [60000, 300000, 900000, 3600000];

export function backoff(attemptsBefore: number): number {
  return BACKOFF_MS[Math.min(attemptsBefore, BACKOFF_MS.length - 1)];
}

/** The account's Sent folder: the role, else the shortest path whose word "sent" starts it or follows "." or "/". */
export function sentFolderPath(folders: readonly Pick<MailFolder, "path" | "role">[]): string | null {
  const byRole = folders.find((f) => f.role === "sent");
  if (byRole) return byRole.path;
  const { sentByName } = serverQuirks({});
  const named = folders
    .filter((f) => sentByName(f.path))
    .sort((a, b) => a.path.length - b.path.length);
  return named[0]?.path ?? null;
}

/** Inserts a Message-ID line after the first line of a written message; answers the text and the id. */
export function addMessageId(message: string, sender: string): { text: string; id: string } {
  const at = sender.lastIndexOf("@");
  const domain = (at >= 0 ? sender.slice(at + 1) : "").replace(/[^A-Za-z0-9.-]/g, "") || FALLBACK_MESSAGE_ID_DOMAIN;
  const id = `${crypto.randomUUID()}@${domain}`;
  const end = message.indexOf("\r\n");
  return { text: `${message.slice(0, end + 2)}Message-ID: <${id}>\r\n${message.slice(end + 2)}`, id };
}

/** Adds "Auto-Submitted: auto-forwarded" at the end of the header. */
export function markAutoForwarded(message: string): string {
  const end = message.indexOf("\r\n\r\n");
  // A message without an empty line is all header.
  if (end < 0) return `${message.replace(/(\r\n)?$/, "")}\r\nAuto-Submitted: auto-forwarded\r\n`;
  return `${message.slice(0, end)}\r\nAuto-Submitted: auto-forwarded${message.slice(end)}`;
}

export class Outbox {
  private readonly sending = new Set<number>();
  private readonly sent = new Set<number>();
  private readonly chains = new Map<string, Promise<unknown>>();

  constructor(private readonly ctx: EngineContext) {}

  async queue(account: string, mail: OutgoingMail, sendAt: number | null = null): Promise<number> {
    return this.ctx.store.queueOutgoing(account, JSON.stringify(mail), sendAt);
  }

  async list(accountId?: string): Promise<OutboxItem[]> {
    const rows = await this.ctx.store.outgoing(accountId);
    return rows.map((r) => ({ ...r, mail: JSON.parse(r.data) as OutgoingMail }));
  }

  async reschedule(id: number, at: number | null): Promise<void> {
    await this.ctx.store.rescheduleOutgoing(id, at);
  }

  async retry(id: number): Promise<void> {
    await this.ctx.store.retryOutgoing(id);
  }

  async discard(id: number): Promise<void> {
    const row = await this.ctx.store.outgoingItem(id);
    if (row) {
      const mail = JSON.parse(row.data) as OutgoingMail;
      const dirs = new Set<string>();
      for (const a of mail.attachments ?? []) {
        await this.ctx.store.files.delete(a.path).catch(() => undefined);
        const cut = a.path.lastIndexOf("/");
        if (a.path.startsWith("outbox/") && cut > 0) dirs.add(a.path.slice(0, cut));
      }
      for (const d of dirs) await this.ctx.store.files.delete(d).catch(() => undefined);
    }
    await this.ctx.store.deleteOutgoing(id);
  }

  async takeBack(id: number) {
    if (this.sending.has(id)) return null;
    const [item] = (await this.list()).filter((i) => i.id === id);
    if (!item) return null;
    const files = [];
    for (const a of item.mail.attachments ?? []) {
      files.push({ filename: a.filename, mimeType: a.mimeType, bytes: await this.ctx.store.files.get(a.path) });
    }
    if (this.sending.has(id)) return null;
    await this.discard(id);
    return { account: item.account, mail: item.mail, files };
  }

  wentOut(id: number): boolean {
    return this.sent.has(id);
  }

  /** Sends the account's due items after the flush before it has ended. */
  flush(account: MailAccount): Promise<{ sent: number; failed: number }> {
    const before = this.chains.get(account.id) ?? Promise.resolve();
    const run = before.then(
      () => this.flushNow(account),
      () => this.flushNow(account),
    );
    const tail = run.catch(() => undefined);
    this.chains.set(account.id, tail);
    void tail.then(() => {
      if (this.chains.get(account.id) === tail) this.chains.delete(account.id);
    });
    return run;
  }

  private async flushNow(account: MailAccount): Promise<{ sent: number; failed: number }> {
    const counts = { sent: 0, failed: 0 };
    const items = (await this.list(account.id)).filter((i) => i.failed === 0);
    for (const item of items) {
      const now = await this.ctx.store.outgoingItem(item.id);
      if (!now || now.failed === 1 || now.next_try > this.ctx.now() || this.sending.has(item.id)) continue;
      this.sending.add(item.id);
      try {
        await this.sendOne(account, item.mail);
        await this.discard(item.id);
        this.sent.add(item.id);
        counts.sent++;
      } catch (e) {
        counts.failed++;
        await this.ctx.store.outgoingFailed(item.id, errorText(e), !isRecoverable(e), this.ctx.now() + backoff(item.attempts));
      } finally {
        this.sending.delete(item.id);
      }
    }
    return counts;
  }

  private async sendOne(account: MailAccount, mail: OutgoingMail): Promise<void> {
    const smtp = account.smtp;
    if (!smtp) throw new SmtpError("This account has no server for sending.", { permanent: true, code: "input" });
    const attachments = [];
    for (const a of mail.attachments ?? []) {
      attachments.push({ filename: a.filename, mimeType: a.mimeType, content: await this.ctx.store.files.get(a.path) });
    }
    const { sender, written } = writeMail(account, mail, attachments, this.ctx.now());
    let { text } = addMessageId(written, sender.address);
    if (mail.auto) text = markAutoForwarded(text);
    const bytes = new TextEncoder().encode(text);
    const recipients = [...mail.to, ...(mail.cc ?? []), ...(mail.bcc ?? [])].map((r) => r.address);
    const auth = await this.ctx.authFor(account);
    const connector = mailConnector(this.ctx.sockets, account.pin);
    const client = await SmtpClient.open({
      host: smtp.host,
      port: smtp.port,
      security: smtp.security,
      connectImpl: (h, p, s) => connector.smtpConnect(h, p, s),
      startTlsImpl: (c) => connector.smtpStartTls(c),
      timeoutMs: 60000,
    });
    try {
      await client.authenticate(auth.mechanism(smtp.username), { user: smtp.username, pass: auth.pass });
      await client.send({ from: sender.address, recipients, data: bytes });
      await client.quit();
    } finally {
      await client.close();
    }
    await this.afterSending(account, mail, bytes).catch(logFailure("filing a sent message"));
  }

  /** The Sent copy and the answered mark; their failures never fail the message. */
  private async afterSending(account: MailAccount, mail: OutgoingMail, bytes: Uint8Array): Promise<void> {
    const store = this.ctx.store;
    const sentPath = sentFolderPath(await store.folders(account.id));
    if (sentPath && !mail.report) {
      const local = await store
        .putLocal(account.id, sentPath, bytes, { seen: true }, this.ctx.now())
        .catch((e: unknown) => {
          logFailure("the local Sent copy")(e);
          return null;
        });
      if (account.sentCopy && account.imap) {
        await (async () => {
          const client = await this.ctx.openImap(account);
          try {
            const appended = await client.appendWithUid(sentPath, bytes, ["\\Seen"]);
            // The copy here is the server's copy from now on, not one more to match.
            if (appended && local !== null) await store.learnedUid(local, appended.uid, appended.uidvalidity);
            await client.logout();
          } finally {
            await client.close();
          }
        })().catch(logFailure("the server's Sent copy"));
      }
    }
    if (mail.replyTo) await store.markAnswered({ id: mail.replyTo });
    else if (mail.inReplyTo) await store.markAnswered({ account: account.id, messageId: mail.inReplyTo });
  }
}
