/** Read receipts: whether a message really asks for one and to whom, the receipt's texts, and remembered answers. */
import { parseAddressList } from "../mime/headers";
import { DEFAULT_EHLO_NAME } from "../smtp/client";
import { kvGet } from "../store/kv";
import type { SqlApi } from "../store/sqlApi";
import type { HeaderMap } from "../mime/serverHeaders";

export interface ReceiptRequest {
  to: { name: string; address: string };
  automaticOk: boolean;
}

export type ReceiptAnswer = "sent" | "declined";

const ADDRESS = /^[^\s@]+@[^\s@]+$/;
const domainOf = (a: string) => a.slice(a.lastIndexOf("@") + 1);

export function receiptRequest(
  h: HeaderMap,
  row: { from_addr: string | null; recipients: readonly { kind: string; address: string }[] },
  ownAddresses: readonly string[],
): ReceiptRequest | null {
  const header = h.get("disposition-notification-to");
  if (header === undefined) return null;
  const first = parseAddressList(header).find((e) => e.address);
  const address = (first?.address ?? "").trim().toLowerCase();
  if (!ADDRESS.test(address)) return null;
  const mine = new Set(ownAddresses.map((a) => a.trim().toLowerCase()));
  const sender = (row.from_addr ?? "").trim().toLowerCase();
  if (mine.has(sender)) return null;
  const addressedToMe = row.recipients.some((r) => (r.kind === "to" || r.kind === "cc") && mine.has(r.address.trim().toLowerCase()));
  const returnPath = (h.get("return-path") ?? "").replace(/[<>\s]/g, "").toLowerCase();
  const pathOk = returnPath === "" || domainOf(returnPath) === domainOf(address);
  return { to: { name: first?.name ?? "", address }, automaticOk: addressedToMe && address === sender && pathOk };
}

export function receiptFields(o: { finalRecipient: string; originalMessageId: string | null; automatic: boolean }): string {
  const lines = [`Reporting-UA: ${DEFAULT_EHLO_NAME}; Varnoke Mail & Calendar`, `Final-Recipient: rfc822;${o.finalRecipient}`];
  if (o.originalMessageId) lines.push(`Original-Message-ID: <${o.originalMessageId.replace(/^<|>$/g, "")}>`);
  lines.push(`Disposition: ${o.automatic ? "automatic-action/MDN-sent-automatically" : "manual-action/MDN-sent-manually"}; displayed`);
  return lines.join("\r\n");
}

const when = (t: number) => new Date(t).toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });

export function receiptText(o: { me: string; subject: string | null; sent: number; now: number }): string {
  return (
    `This is a read receipt for the message you sent to ${o.me}\n  Subject: ${o.subject?.trim() || "(no subject)"}\n  Sent: ${when(o.sent)}\n\n` +
    `It was opened on ${when(o.now)}. That says it was shown on screen, not that it was read or understood.\n`
  );
}

export function receiptKey(row: { id: number; message_id: string | null }): string {
  return `receipt:${row.message_id ? row.message_id : `#${row.id}`}`;
}

export async function receiptAnswer(sql: SqlApi, row: { id: number; message_id: string | null; mdn_sent: number }): Promise<ReceiptAnswer | null> {
  const stored = await kvGet<unknown>(sql, receiptKey(row)).catch(() => null);
  if (stored === "sent" || stored === "declined") return stored;
  return row.mdn_sent === 1 ? "sent" : null;
}

/** What showing a message asks of the reader: nothing, a receipt sent at once, or an offer to send one. */
export function receiptOnShow(o: {
  canSend: boolean;
  inJunk: boolean;
  setting: "ask" | "never" | "always";
  request: ReceiptRequest | null;
  answer: ReceiptAnswer | null;
}): { kind: "nothing" } | { kind: "send"; to: ReceiptRequest["to"] } | { kind: "offer"; to: ReceiptRequest["to"] } {
  if (!o.canSend || o.inJunk || o.setting === "never" || !o.request || o.answer) return { kind: "nothing" };
  if (o.setting === "always" && o.request.automaticOk) return { kind: "send", to: o.request.to };
  return { kind: "offer", to: o.request.to };
}
