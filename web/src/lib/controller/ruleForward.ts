/** Forwarding a new message by rule: never in circles, attachments through the outbox's files. */
import { accountIdentities, type MailAccount } from "../accounts/account";
import { logFailure } from "../errors/log";
import { outgoingHtml } from "../mime/outgoing";
import { parseMessage } from "../mime/parseMessage";
import { replyStart } from "../mime/reply";
import type { HeaderMap } from "../senders";
import { outboxAttachmentPath } from "../store/layout";
import type { MailStore } from "../store/mailStore";
import type { MessageRow } from "../store/types";
import type { OutgoingMail } from "./engine";

/** Refuses mail that an automaton sent, and mail from one of the user's own addresses. */
export function mayForward(headers: HeaderMap, sender: string | null, mine: ReadonlySet<string>): boolean {
  const auto = (headers.get("auto-submitted") ?? "no").trim().toLowerCase();
  if (auto !== "" && !/^no\b/.test(auto)) return false;
  return !mine.has((sender ?? "").trim().toLowerCase());
}

export interface ForwardParts {
  store: MailStore;
  queue(accountId: string, mail: OutgoingMail): Promise<number>;
  /** Fetches a headers-only row whole (on the pass's connection); false when that fails. */
  fetchWhole(row: MessageRow): Promise<boolean>;
}

/** Queues the forward; false when nothing was queued. Failures are logged, never thrown. */
export async function forwardByRule(parts: ForwardParts, account: MailAccount, row: MessageRow, to: readonly string[], mine: ReadonlySet<string>): Promise<boolean> {
  try {
    if (to.length === 0 || account.kind === "local") return false;
    if (row.headers_only && !(await parts.fetchWhole(row))) return false;
    const raw = await parts.store.raw(row.id);
    if (!raw) return false;
    const parsed = await parseMessage(raw);
    const headers: HeaderMap = new Map(Object.entries(parsed.headers).map(([k, v]) => [k.toLowerCase(), v]));
    if (!mayForward(headers, row.from_addr, mine)) return false;
    const start = replyStart("forward", { ...row, date: row.date ?? 0 }, parsed, accountIdentities(account));
    const item = crypto.randomUUID();
    const attachments = [];
    for (const [n, a] of start.attachments.entries()) {
      const path = outboxAttachmentPath(item, n, a.filename);
      await parts.store.files.put(path, a.bytes);
      attachments.push({ filename: a.filename, mimeType: a.mimeType, path });
    }
    await parts.queue(account.id, {
      to: to.map((address) => ({ address })),
      subject: start.subject,
      text: start.text.replace(/^(?:[ \t]*\r?\n)+/, ""),
      html: start.html ? outgoingHtml(start.html) : null,
      attachments,
      auto: true,
    });
    return true;
  } catch (e) {
    logFailure("forwarding by rule")(e);
    return false;
  }
}
