/**
 * What the composer reads and writes outside itself: the sending accounts
 * and their identities, the send settings, recipient suggestions, picked
 * files, and the attachments written into the outbox folder of the file
 * store.
 */
import { accountIdentities, LOCAL_ID, type MailAccount, type SenderIdentity } from "../lib/accounts/account";
import { NativeBridge } from "../lib/bridge/native";
import { appController } from "../lib/controller/accessor";
import { hideCorrespondent, suggestAddresses, type RecipientSuggestion } from "../lib/contacts/correspondents";
import { suggestGroups as bookGroups } from "../lib/contacts/addressBook";
import { parseMessage } from "../lib/mime/parseMessage";
import { draftStart, type ComposeStart } from "../lib/mime/reply";
import { kvGet } from "../lib/store/kv";
import { outboxFileName, sendPrefs, sizeProblem, SEND_LIMIT, type SendPrefs } from "./composeRules";

/** One attachment as the composer holds it. */
export interface ComposerFile {
  name: string;
  type: string | null;
  bytes: Uint8Array;
}

/** A group of people suggested for an address field. */
export interface GroupSuggestion {
  name: string;
  people: { name: string | null; address: string }[];
}

/** The accounts a message can go from: every account but the built-in one that has SMTP settings. */
export function sendingAccounts(accounts: readonly MailAccount[]): MailAccount[] {
  return accounts.filter((a) => a.id !== LOCAL_ID && a.smtp != null);
}

/** The account to start with: the wanted one when it can send, else the first that can, else none. */
export function settleAccount(sending: readonly MailAccount[], wanted: string | null | undefined): MailAccount | null {
  return sending.find((a) => a.id === wanted) ?? sending[0] ?? null;
}

/** Every identity of every sending account, with its account. */
export function allIdentities(sending: readonly MailAccount[]): { account: MailAccount; identity: SenderIdentity }[] {
  return sending.flatMap((account) => accountIdentities(account).map((identity) => ({ account, identity })));
}

/** The sender address: the wanted one when it belongs to the account, else the account's own. */
export function senderFor(account: MailAccount, wanted: string | null | undefined): string {
  const w = (wanted ?? "").toLowerCase();
  const match = accountIdentities(account).find((i) => i.address.toLowerCase() === w);
  return match ? match.address : account.address;
}

export async function loadAccounts(): Promise<MailAccount[]> {
  return appController().store.accounts<MailAccount>();
}

export async function loadSendPrefs(): Promise<SendPrefs> {
  return sendPrefs(await kvGet(appController().store.sql, "send:prefs").catch(() => null));
}

/** Groups of the address book with a word of their name starting with the typed text, each with its members' first addresses. */
export function suggestGroups(typed: string, limit = 3): Promise<GroupSuggestion[]> {
  return bookGroups(appController().store.sql, typed, limit);
}

export function suggestPeople(typed: string, leaveOut: readonly string[], limit = 8): Promise<RecipientSuggestion[]> {
  return suggestAddresses(appController().store.sql, typed, leaveOut, limit);
}

export function forgetCorrespondent(address: string): Promise<void> {
  return hideCorrespondent(appController().store.sql, address);
}

/** The last component of a picked path, or the whole path when it has none. */
function baseName(path: string): string {
  const last = path.split(/[/\\]/).pop() ?? "";
  return last || path;
}

/**
 * Lets the user pick files and reads each whole. A file whose listed size
 * alone passes the send limit is not read; `refused` gets the size sentence.
 * The pick is closed in every case.
 */
export async function pickFiles(refused: (text: string) => void): Promise<ComposerFile[]> {
  const picked = await NativeBridge.importPick("attach");
  if (!picked) return [];
  try {
    const out: ComposerFile[] = [];
    for (const entry of picked.entries) {
      if (entry.size > SEND_LIMIT) {
        refused(sizeProblem(entry.size, 0, 1)!);
        continue;
      }
      const bytes = await NativeBridge.importRead(picked.token, entry.path);
      out.push({ name: baseName(entry.path), type: null, bytes });
    }
    return out;
  } finally {
    await NativeBridge.importClose(picked.token).catch(() => undefined);
  }
}

/** Writes the attachments under `outbox/<uuid>/` and lists them as the outbox keeps them. */
export async function writeOutboxFiles(files: readonly ComposerFile[]): Promise<{ filename: string; mimeType: string | null; path: string }[]> {
  if (files.length === 0) return [];
  const folder = `outbox/${crypto.randomUUID()}`;
  const store = appController().store;
  const out: { filename: string; mimeType: string | null; path: string }[] = [];
  try {
    for (const [index, file] of files.entries()) {
      const path = `${folder}/${outboxFileName(index, file.name)}`;
      await store.files.put(path, file.bytes);
      out.push({ filename: file.name, mimeType: file.type, path });
    }
  } catch (e) {
    await removeOutboxFiles(out);
    throw e;
  }
  return out;
}

/** Removes attachment files written for a message that was not queued after all. */
export async function removeOutboxFiles(files: readonly { path: string }[]): Promise<void> {
  const store = appController().store;
  for (const f of files) await store.files.delete(f.path).catch(() => undefined);
}

/** The start of a saved draft, read from its stored row and bytes; null when either is gone. */
export async function draftStartFor(id: number): Promise<ComposeStart | null> {
  const store = appController().store;
  const [row, raw] = await Promise.all([store.get(id), store.raw(id)]);
  if (!row || !raw) return null;
  return draftStart(row, await parseMessage(raw));
}
