/** Adding and removing mailboxes. */
import type { ListedFolder } from "../imap/mailbox";
import type { MailStore } from "../store/mailStore";
import { buildAccount, type AccountInput, type AccountKind, type MailAccount, type OfflineChoice } from "./account";
import { domainOf, GOOGLE_SERVERS, MICROSOFT_DOMAINS, OFFICE365_IMAP, OFFICE365_SMTP, presetFor } from "./presets";
import { secretKey, type SecretApi } from "./secrets";

/** One item waiting in the outbox. */
export interface OutgoingItem {
  id: number;
  account: string;
  /** The last attempt's failure, if any. */
  error?: string | null;
}

/** What the account operations need of the mail engine. */
export interface AccountEngine {
  readonly store: MailStore;
  readonly secrets: SecretApi;
  /** IMAP sign-in and folder list with the given password (else the stored one). */
  check(account: MailAccount, password?: string): Promise<ListedFolder[]>;
  /** SMTP sign-in test with the given password (else the stored one). */
  checkSmtp(account: MailAccount, password?: string): Promise<void>;
  outbox(): Promise<OutgoingItem[]>;
  discardOutgoing(id: number): Promise<void>;
}

export interface PasswordMailboxInput extends AccountInput {
  password: string;
}

async function refuseRepeat(store: MailStore, address: string): Promise<number> {
  const stored = await store.accounts<MailAccount>();
  if (stored.some((a) => a.address === address)) throw new Error(`${address} is already here.`);
  return stored.length;
}

/**
 * Saves the record and its secret together: the secret first, and when the
 * record cannot be saved the secret is taken out again, so that neither is
 * ever left without the other.
 */
async function storeWithSecret(engine: AccountEngine, account: MailAccount, key: string, secret: string): Promise<void> {
  await engine.secrets.set(key, secret);
  try {
    await engine.store.saveAccount(account);
  } catch (e) {
    await engine.secrets.delete(key).catch(() => {});
    throw e;
  }
}

/** Adds a mailbox that signs in with a password; nothing is stored before both servers accept it. */
export async function addPasswordMailbox(engine: AccountEngine, input: PasswordMailboxInput): Promise<MailAccount> {
  const count = await refuseRepeat(engine.store, input.address.trim().toLowerCase());
  const account = buildAccount(input, count);
  const folders = await engine.check(account, input.password);
  await engine.checkSmtp(account, input.password);
  await storeWithSecret(engine, account, secretKey.password(account.id), input.password);
  try {
    await engine.store.applyFolders(
      account.id,
      folders.map((f) => ({ path: f.path, name: f.name, delimiter: f.delimiter, role: f.role ?? null })),
    );
  } catch (e) {
    // Take the whole account back out rather than leave it half made.
    await engine.store.removeAccount(account.id).catch(() => {});
    await engine.secrets.delete(secretKey.password(account.id)).catch(() => {});
    throw e;
  }
  return account;
}

/** What a provider sign-in answers (see the OAuth module). */
export interface SignedIn {
  email: string;
  refreshToken: string;
  accessToken: string;
  expiresAt: number;
}

/** Adds a mailbox that signed in through its provider; no server is contacted here. */
export async function addOAuthMailbox(
  engine: AccountEngine,
  kind: "google" | "microsoft",
  signIn: SignedIn,
  name: string,
  offline: OfflineChoice,
): Promise<MailAccount> {
  const address = signIn.email.trim().toLowerCase();
  const count = await refuseRepeat(engine.store, address);
  let servers: { imap: AccountInput["imap"]; smtp: AccountInput["smtp"] };
  if (kind === "google") servers = GOOGLE_SERVERS;
  else {
    const domain = domainOf(address);
    const preset = domain != null && MICROSOFT_DOMAINS.includes(domain) ? presetFor(address) : null;
    servers = preset ? { imap: preset.imap, smtp: preset.smtp } : { imap: OFFICE365_IMAP, smtp: OFFICE365_SMTP };
  }
  const account: MailAccount = {
    ...buildAccount({ address, name, ...servers, offline }, count, kind as AccountKind),
    sentCopy: false,
  };
  await storeWithSecret(engine, account, secretKey.refresh(account.id), signIn.refreshToken);
  return account;
}

/** Removes a mailbox and everything of it on this computer; nothing changes on the servers. */
export async function removeMailbox(engine: AccountEngine, account: Pick<MailAccount, "id">): Promise<void> {
  for (const item of await engine.outbox()) {
    if (item.account === account.id) await engine.discardOutgoing(item.id);
  }
  await engine.store.removeAccount(account.id);
  await engine.secrets.delete(secretKey.password(account.id)).catch(() => {});
  await engine.secrets.delete(secretKey.refresh(account.id)).catch(() => {});
}
