/**
 * What the application controller needs of the mail engine. The engine
 * (synchronisation, pushing queued changes, the outbox, IDLE watchers)
 * is plugged in through `engineAdapter`; `placeholderEngine` is a stand-in
 * that can test a new account's servers and does no background work.
 */
import { checkImap, checkSmtp } from "../accounts/check";
import type { MailAccount } from "../accounts/account";
import type { AccountEngine, OutgoingItem } from "../accounts/mailboxes";
import { secretKey, type SecretApi } from "../accounts/secrets";
import type { SocketApi } from "../net/socketApi";
import type { MailStore } from "../store/mailStore";
import type { OutgoingMail } from "../engine/outbox";

export type { OutgoingMail };

/** The outcome of one account's synchronisation. */
export interface SyncResult {
  /** A failure of the whole account (sign-in, connection), or null. */
  error: string | null;
  /** Folders that failed on their own. */
  folders: { path: string; error: string | null }[];
}

/** A running IDLE watcher of one account. */
export interface IdleWatcher {
  /** "waiting": between attempts after a failure; a retry may start a new one at once. */
  readonly state: "connecting" | "idle" | "waiting" | "unsupported" | "stopped";
  stop(): void;
}

export interface MailEngine extends AccountEngine {
  /** Synchronises one account; a second call while one runs joins it. */
  sync(account: MailAccount): Promise<SyncResult>;
  /** Sends the account's queued changes to its server. */
  pushPending(accountId: string): Promise<void>;
  /** Sends what is due in the account's outbox; answers how many went out and how many failed. */
  flushOutbox(accountId: string): Promise<{ sent: number; failed: number }>;
  /** Puts a message into the outbox, to go at `sendAt` (or as soon as possible); answers its id. */
  queue(accountId: string, mail: OutgoingMail, sendAt: number | null): Promise<number>;
  /** True once the outbox item went out in this page's life. */
  wentOut(id: number): boolean;
  /** Outbox items that have not failed and whose next try is due. */
  dueOutgoing(now: number): Promise<OutgoingItem[]>;
  /** Finds the server UIDs of the given messages of one account. */
  learnUids(accountId: string, ids: readonly number[]): Promise<void>;
  /** Deletes every message of a server folder; answers the number deleted there. */
  emptyServerFolder(accountId: string, path: string): Promise<number>;
  createFolder(accountId: string, parent: string | null, name: string): Promise<void>;
  renameFolder(accountId: string, path: string, name: string): Promise<void>;
  deleteFolder(accountId: string, path: string): Promise<void>;
  /** Starts an IDLE watcher on the account's Inbox; `news` is called when it changes. */
  watch(account: MailAccount, news: () => void): IdleWatcher;
  /** Computes the question mark of recent sent messages; answers how many were handled. */
  learnAsks(from: number, to: number): Promise<number>;
}

export interface EngineDeps {
  store: MailStore;
  sockets: SocketApi;
  secrets: SecretApi;
  accessToken: (account: MailAccount) => Promise<string>;
  notify?: (title: string, body: string) => void;
}

const NOT_YET = "The mail engine is not part of this build yet.";

/** How an account signs in: a given password, the stored one, or its provider's token. */
export async function signInSecret(deps: EngineDeps, account: MailAccount, password?: string) {
  if (password !== undefined) return { password };
  if (account.kind === "google" || account.kind === "microsoft") return { accessToken: await deps.accessToken(account) };
  const stored = await deps.secrets.get(secretKey.password(account.id));
  if (stored == null) throw new Error(`No password is stored for ${account.address}.`);
  return { password: stored };
}

/** The stand-in engine: real server checks, and background work that does nothing yet. */
export function placeholderEngine(deps: EngineDeps): MailEngine {
  return {
    store: deps.store,
    secrets: deps.secrets,
    async check(account, password) {
      return checkImap(deps.sockets, account, await signInSecret(deps, account, password));
    },
    async checkSmtp(account, password) {
      await checkSmtp(deps.sockets, account, await signInSecret(deps, account, password));
    },
    outbox: async () => [],
    discardOutgoing: async () => {},
    sync: async () => ({ error: null, folders: [] }),
    pushPending: async () => {},
    flushOutbox: async () => ({ sent: 0, failed: 0 }),
    queue: () => Promise.reject(new Error(NOT_YET)),
    wentOut: () => false,
    dueOutgoing: async () => [],
    learnUids: async () => {},
    emptyServerFolder: async () => 0,
    createFolder: () => Promise.reject(new Error(NOT_YET)),
    renameFolder: () => Promise.reject(new Error(NOT_YET)),
    deleteFolder: () => Promise.reject(new Error(NOT_YET)),
    watch: () => ({ state: "stopped", stop: () => {} }),
    learnAsks: async () => 0,
  };
}
