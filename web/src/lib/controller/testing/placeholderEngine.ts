/**
 * For the controller's tests: an engine that can test a new account's
 * servers and does no background work, for a recording engine to build on.
 */
import { checkImap, checkSmtp } from "../../accounts/check";
import type { EngineDeps } from "../../engine";
import { emptyResult } from "../../engine/result";
import { signInSecret } from "../../engine/signIn";
import type { ControllerEngine } from "../engine";

const NOT_HERE = "This test engine does not do that.";

/** The stand-in engine: real server checks, and background work that does nothing. */
export function placeholderEngine(deps: EngineDeps): ControllerEngine {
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
    reschedule: async () => {},
    retryOutgoing: async () => {},
    takeBack: async () => null,
    sync: async (account) => emptyResult(account.id),
    pushPending: async () => {},
    flushOutbox: async () => ({ sent: 0, failed: 0 }),
    queue: () => Promise.reject(new Error(NOT_HERE)),
    wentOut: () => false,
    dueOutgoing: async () => [],
    learnUids: async () => 0,
    copyMessages: async () => ({ copied: [], error: NOT_HERE }),
    appendAll: () => Promise.reject(new Error(NOT_HERE)),
    copyFolder: () => Promise.reject(new Error(NOT_HERE)),
    emptyServerFolder: async () => 0,
    createFolder: () => Promise.reject(new Error(NOT_HERE)),
    renameFolder: () => Promise.reject(new Error(NOT_HERE)),
    deleteFolder: () => Promise.reject(new Error(NOT_HERE)),
    draftBytes: () => {
      throw new Error(NOT_HERE);
    },
    fetchWhole: async () => null,
    watch: () => ({ state: "stopped", stop: () => {} }),
    applyRules: async () => ({ matched: 0, moved: 0, forwarded: 0, quiet: [] }),
    seedJunkFilter: async () => ({ spam: 0, ham: 0 }),
    learnAsks: async () => 0,
  };
}
