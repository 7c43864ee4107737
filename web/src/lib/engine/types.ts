/** What the mail engine is made of and what a synchronisation pass answers. */
import type { MailAccount } from "../accounts/account";
import type { SecretApi } from "../accounts/secrets";
import type { ImapClient } from "../imap";
import type { SocketApi } from "../net/socketApi";
import type { MailStore } from "../store/mailStore";

export interface EngineDeps {
  store: MailStore;
  sockets: SocketApi;
  secrets: SecretApi;
  /** The account's OAuth access token; absent in builds without provider sign-in. */
  accessToken?: (account: MailAccount) => Promise<string>;
  notify?: (title: string, body: string) => void;
  now?: () => number;
  /** The steps new Inbox mail goes through (blocked senders, junk, rules); none by default. */
  newMail?: NewMailSteps;
}

export interface SyncError {
  folder: string | null;
  error: string;
}

export interface SyncResult {
  account: string;
  added: number;
  newInInbox: number;
  blocked: number;
  junked: number;
  muted: number;
  ruled: number;
  errors: SyncError[];
  /** The folders whose messages changed here during the pass (added, removed, flags). */
  changed: string[];
  /** The folder list or a folder's counts changed. */
  foldersChanged: boolean;
}

/** What one Inbox folder pass hands to the new-mail steps. */
export interface NewInboxMail {
  client: ImapClient;
  account: MailAccount;
  folder: string;
  /** Every row the folder pass added. */
  added: number[];
  /**
   * The added rows whose UID lies above the `lastSeenUid` held when the pass
   * started (under the same numbering): the only rows that count as new mail.
   */
  fresh: number[];
  /** The folder had been synced before this pass. */
  syncedBefore: boolean;
}

export interface NewMailOutcome {
  blocked: number;
  junked: number;
  muted: number;
  ruled: number;
  /** Fresh rows that are no longer new Inbox mail (blocked, junked, muted or moved). */
  removed: number[];
  /** Fresh rows a rule marked quiet: no notice. */
  quiet: number[];
}

/** What the rules did to a set of messages. */
/** What seeding the junk filter learned; `failure` says why a server's Junk folder could not be read. */
export interface JunkSeeded {
  spam: number;
  ham: number;
  failure?: string;
}

export interface RulesApplied {
  matched: number;
  moved: number;
  forwarded: number;
  /** The ids a rule marked quiet. */
  quiet: number[];
}

export interface NewMailSteps {
  run(mail: NewInboxMail): Promise<NewMailOutcome>;
  /** Shows the notice for new Inbox mail. */
  notice?(account: MailAccount, ids: number[], notify: (title: string, body: string) => void): Promise<void>;
  /** Runs the rules over messages already stored; forwards only when asked to. */
  applyRules?(ids: readonly number[], options: { forward: boolean }): Promise<RulesApplied>;
  /** Teaches the junk filter from the account's mail, and from its server Junk folder over `client` when given. */
  seedJunkFilter?(account: MailAccount, client: ImapClient | null): Promise<{ spam: number; ham: number }>;
}
