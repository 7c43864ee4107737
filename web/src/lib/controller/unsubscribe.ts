/** Leaving a mailing list from one of its messages: one-click, else mail, else the list's web page. */
import type { MailAccount } from "../accounts/account";
import { parseMime } from "../mime/ingest";
import { BridgeFetch, refusedHost, type SocketApi } from "../net";
import { headerMap, performUnsubscribe, readUnsubscribe, type UnsubscribeInfo } from "../senders";
import type { MailStore } from "../store/mailStore";
import type { OutgoingMail } from "./engine";

export const CANNOT_SEND = "This mailbox cannot send, so it cannot ask to be taken off the list.";
export const NO_WAY_OUT = "This message offers no way to leave its list.";
const POST_TIMEOUT_MS = 20000;

export interface UnsubscribeParts {
  store: MailStore;
  sockets: SocketApi;
  /** Why an address may not be contacted, or null; by default this computer and the local network are refused. */
  hostCheck?: (url: string) => string | null;
  send(account: MailAccount, mail: OutgoingMail): Promise<{ done: Promise<{ sent: number; failed: number }> }>;
  openUrl(url: string): Promise<unknown>;
}

/** Carries out the request (read from the message's headers when not given). */
export async function unsubscribeFrom(parts: UnsubscribeParts, id: number, request?: UnsubscribeInfo | null): Promise<"posted" | "mailed" | "opened"> {
  const row = await parts.store.get(id);
  const raw = row && !request ? await parts.store.raw(id) : null;
  if (!row || (!request && !raw)) throw new Error("That message is not here any more.");
  const info = request ?? readUnsubscribe(headerMap((await parseMime(raw!)).headers));
  if (!info) throw new Error(NO_WAY_OUT);
  const check = parts.hostCheck ?? refusedHost;
  const fetch = BridgeFetch(parts.sockets);
  return performUnsubscribe(info, {
    async post(url, body) {
      const problem = check(url);
      if (problem) throw new Error(problem);
      const answer = await fetch(url, {
        method: "POST",
        headers: { "Content-Type": "application/x-www-form-urlencoded" },
        body,
        timeoutMs: POST_TIMEOUT_MS,
      });
      return { ok: answer.ok, status: answer.status };
    },
    async mail(address, subject, text) {
      const account = await parts.store.account<MailAccount>(row.account);
      if (!account?.smtp) throw new Error(CANNOT_SEND);
      const { done } = await parts.send(account, { to: [{ address }], subject, text });
      if ((await done).sent === 0) throw new Error("The request to leave the list could not be sent yet; it waits in the Outbox.");
    },
    async open(url) {
      await parts.openUrl(url);
    },
  });
}
