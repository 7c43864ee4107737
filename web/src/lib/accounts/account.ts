/** The account record, the built-in account, sender identities and colours. */
import type { Security } from "../net/connector";
import { localAccountRecord } from "../store/folders";
import { serverQuirks } from "./quirks";

export type { Security };

export interface ServerSettings {
  host: string;
  port: number;
  security: Security;
  username: string;
}

export interface SenderIdentity {
  name: string | null;
  address: string;
}

export type AccountKind = "imap" | "google" | "microsoft" | "local";
export type OfflineChoice = "year" | "all" | "headers";

export interface MailAccount {
  id: string;
  kind: AccountKind;
  address: string;
  name: string;
  label: string | null;
  imap: ServerSettings | null;
  smtp: ServerSettings | null;
  pin: string | null;
  offline: OfflineChoice;
  colour: string;
  sentCopy: boolean;
  every: number;
  created: number;
  aliases?: SenderIdentity[];
  deleteTo?: "trash" | "archive";
  emptyTrashDays?: 0 | 1 | 7 | 30 | -1;
  receipts?: "ask" | "never" | "always";
  format?: "rich" | "plain";
  signature?: string;
  signatureHtml?: string | null;
}

export const LOCAL_ID = "local";
export const LOCAL_LABEL = "On this computer";

/** The built-in account that holds mail kept on this computer only. */
export function localAccount(now = Date.now()): MailAccount {
  return { ...localAccountRecord(now), label: LOCAL_LABEL };
}

export const ACCOUNT_COLOURS = ["#2b6ea3", "#F09035", "#3f9b6b", "#8a5cc2", "#c2475c", "#3a9fb0", "#a07a2c"] as const;

export function accountColour(n: number): string {
  return ACCOUNT_COLOURS[((n % 7) + 7) % 7]!;
}

function randomHex(count: number): string {
  let out = "";
  for (let i = 0; i < count; i++) out += Math.floor(Math.random() * 16).toString(16);
  return out;
}

/** A random UUID, or the time and random digits where the page has no UUID source; 36 characters at most. */
export function newAccountId(): string {
  const uuid = globalThis.crypto?.randomUUID?.();
  return (uuid ?? `${Date.now()}-${randomHex(36)}`).slice(0, 36);
}

export function accountLabel(account: Pick<MailAccount, "label" | "address">): string {
  if (account.label) return account.label;
  if (account.address) return account.address;
  return LOCAL_LABEL;
}

/** The account's own identity first, then each alias whose address is new (ignoring case). */
export function accountIdentities(account: MailAccount): SenderIdentity[] {
  const list: SenderIdentity[] = [{ name: account.name || null, address: account.address }];
  const seen = new Set([account.address.toLowerCase()]);
  for (const alias of account.aliases ?? []) {
    if (!alias.address) continue;
    const key = alias.address.toLowerCase();
    if (seen.has(key)) continue;
    seen.add(key);
    list.push({ name: alias.name?.trim() || account.name || null, address: alias.address });
  }
  return list;
}

export function identityFor(account: MailAccount, address?: string | null): SenderIdentity {
  const identities = accountIdentities(account);
  if (address) {
    const wanted = address.toLowerCase();
    const match = identities.find((i) => i.address.toLowerCase() === wanted);
    if (match) return match;
  }
  return identities[0]!;
}

export function ownAddresses(accounts: readonly MailAccount[]): string[] {
  const out: string[] = [];
  const seen = new Set<string>();
  for (const account of accounts) {
    for (const identity of accountIdentities(account)) {
      const a = identity.address.toLowerCase();
      if (!a || seen.has(a)) continue;
      seen.add(a);
      out.push(a);
    }
  }
  return out;
}

/** The address to answer from: the first identity that received the message, else the account's own. */
export function replyAddress(account: MailAccount, recipients: readonly { address: string }[]): string {
  const received = new Set(recipients.map((r) => r.address.toLowerCase()));
  const match = accountIdentities(account).find((i) => received.has(i.address.toLowerCase()));
  return match ? match.address : account.address;
}

const ADDRESS = /^[^\s@,;<>"]+@[^\s@,;<>"]+\.[^\s@,;<>"]+$/;

/** The alias list with one more address, or an error for a bad or repeated one. */
export function addAlias(account: MailAccount, alias: { address: string; name?: string | null }): SenderIdentity[] {
  const address = alias.address.trim().toLowerCase();
  if (!ADDRESS.test(address)) throw new Error("That is not an email address.");
  if (accountIdentities(account).some((i) => i.address.toLowerCase() === address)) {
    throw new Error(`${address} is in this mailbox already.`);
  }
  return [...(account.aliases ?? []), { name: alias.name?.trim() || null, address }];
}

/** Services that file sent mail in the Sent folder themselves. */
export function savesSentItself(host: string): boolean {
  return serverQuirks({ host }).savesSent;
}

export const offlineChoices: readonly { value: OfflineChoice; label: string; hint: string }[] = [
  { value: "year", label: "The last 12 months", hint: "Older mail stays on the server and is still searchable there." },
  { value: "all", label: "Everything", hint: "Every message, so all of it can be read and searched offline." },
  { value: "headers", label: "Just the list", hint: "Senders and subjects; a message downloads when you open it." },
];

export interface ServerInput {
  host: string;
  port: number;
  security: Security;
  username?: string;
}

export interface AccountInput {
  address: string;
  name: string;
  imap: ServerInput;
  smtp: ServerInput;
  offline: OfflineChoice;
  pin?: string | null;
}

/** A new account record; `count` is the number already stored, the built-in one included. */
export function buildAccount(input: AccountInput, count: number, kind: AccountKind = "imap", now = Date.now()): MailAccount {
  const address = input.address.trim().toLowerCase();
  const imapUser = (input.imap.username ?? "").trim();
  const smtpUser = (input.smtp.username ?? "").trim();
  return {
    id: newAccountId(),
    kind,
    address,
    name: input.name.trim(),
    label: null,
    imap: { host: input.imap.host, port: input.imap.port, security: input.imap.security, username: imapUser || address },
    smtp: {
      host: input.smtp.host,
      port: input.smtp.port,
      security: input.smtp.security,
      username: smtpUser || imapUser || address,
    },
    pin: input.pin ?? null,
    offline: input.offline,
    colour: accountColour(count),
    sentCopy: !savesSentItself(input.imap.host),
    every: 5,
    created: now,
  };
}

const LOOPBACK = /^(127(\.\d{1,3}){3}|::1|\[::1\]|localhost)$/i;

/** True when both servers of the account are on this machine's loopback addresses. */
export function loopbackOnly(account: Pick<MailAccount, "imap" | "smtp">): boolean {
  const hosts = [account.imap?.host, account.smtp?.host].filter((h): h is string => h != null);
  return hosts.length > 0 && hosts.every((h) => LOOPBACK.test(h.trim()));
}
