/**
 * What the engine's modules share: the store, the sockets, the clock, the
 * per-account work queues, the way in to an account's IMAP server and the
 * hooks for new mail and notices. `MailEngine` makes one and hands it to
 * sync, push, the outbox, copies, folder operations and the IDLE watcher, so
 * none of them needs the engine itself.
 */
import type { MailAccount } from "../accounts/account";
import type { ImapClient } from "../imap";
import type { BridgeConnection } from "../net";
import type { SocketApi } from "../net/socketApi";
import type { MailStore } from "../store/mailStore";
import { openImap, signInFor, type SignIn } from "./signIn";
import type { EngineDeps, NewMailSteps } from "./types";
import { AccountQueues } from "./work";

export interface EngineContext {
  readonly store: MailStore;
  readonly sockets: SocketApi;
  /** One queue of IMAP work per account. */
  readonly queues: AccountQueues;
  now(): number;
  /** How the account signs in, with the given password or the stored secret. */
  authFor(account: MailAccount, password?: string): Promise<SignIn>;
  /** An authenticated IMAP client for the account. */
  openImap(account: MailAccount, password?: string, onSocket?: (c: BridgeConnection) => void): Promise<ImapClient>;
  /** The steps new Inbox mail goes through, if any. */
  readonly newMail?: NewMailSteps;
  /** Shows a desktop notice, if the engine was given a way to. */
  readonly notify?: (title: string, body: string) => void;
}

/** The context of an engine made from `deps`. */
export function engineContext(deps: EngineDeps): EngineContext {
  return {
    store: deps.store,
    sockets: deps.sockets,
    queues: new AccountQueues(),
    now: deps.now ?? (() => Date.now()),
    authFor: (account, password) => signInFor(deps, account, password),
    openImap: (account, password, onSocket) => openImap(deps, account, password, onSocket),
    newMail: deps.newMail,
    notify: deps.notify,
  };
}
