/**
 * The page's handle on the one application controller: the start gate, the
 * data hooks and every screen reach it through `appController()`, and tests
 * put their own behind it with `setAppController`. The controller module
 * installs the real one when it loads; until then a stand-in that starts at
 * once, announces nothing and refuses every operation is in place.
 */
import type { AppController } from "./appController";
import { MailStore } from "../store/mailStore";
import { bridgeFiles } from "../store/fileApi";
import { bridgeSql } from "../store/sqlApi";

export { errorText } from "../errors/errorText";

/** Everything the controller offers the page (its adapters and token cache stay inside). */
export type AppControllerApi = Omit<{ [K in keyof AppController]: AppController[K] }, "sockets" | "secrets" | "tokens" | "updates">;

export const NOT_STARTED = "The mail store is not open yet.";

/** A controller with nothing to start and nothing to offer: used until the real one is installed. */
export function idleController(): AppControllerApi {
  const refuse = () => Promise.reject(new Error(NOT_STARTED));
  const none = () => Promise.resolve(0);
  const store = new MailStore(bridgeSql, bridgeFiles);
  const engine: AppControllerApi["engine"] = {
    store,
    secrets: { get: async () => null, set: refuse, delete: refuse },
    check: refuse,
    checkSmtp: refuse,
    sync: refuse,
    pushPending: refuse,
    flushOutbox: refuse,
    queue: refuse,
    outbox: async () => [],
    reschedule: refuse,
    retryOutgoing: refuse,
    discardOutgoing: refuse,
    takeBack: async () => null,
    wentOut: () => false,
    dueOutgoing: async () => [],
    learnUids: none,
    copyMessages: refuse,
    appendAll: refuse,
    copyFolder: refuse,
    emptyServerFolder: refuse,
    createFolder: refuse,
    renameFolder: refuse,
    deleteFolder: refuse,
    draftBytes: () => {
      throw new Error(NOT_STARTED);
    },
    fetchWhole: async () => null,
    watch: () => ({ state: "stopped", stop: () => {} }),
    learnAsks: none,
    applyRules: refuse,
    seedJunkFilter: refuse,
  };
  return {
    store,
    engine,
    undo: null,
    start: () => Promise.resolve(),
    stop: () => {},
    version: 0,
    changed: () => {},
    subscribe: () => () => {},
    state: () => ({ syncing: false, lastSync: null, error: null }),
    reachable: () => false,
    soon: () => {},
    sync: async () => null,
    syncAll: async () => {},
    watch: async () => {},
    inboxChanged: () => {},
    quitHook: async () => {},
    quitting: none,
    cleanTrash: none,
    flushDue: async () => {},
    remindDue: none,
    learnAsks: none,
    learnMissingUids: async () => {},
    erase: refuse,
    remove: refuse,
    move: refuse,
    moveToRole: refuse,
    putBack: refuse,
    setFlag: refuse,
    setFlagColour: refuse,
    tag: refuse,
    untagAll: refuse,
    markJunk: refuse,
    unmarkJunk: refuse,
    unsubscribe: refuse,
    sendReceipt: refuse,
    receiptHandled: refuse,
    seedJunkFilter: refuse,
    undoFor: () => null,
    remind: refuse,
    transfer: refuse,
    emptyFolder: refuse,
    createFolder: refuse,
    renameFolder: refuse,
    deleteFolder: refuse,
    saveDraft: refuse,
    discardDraft: refuse,
    send: refuse,
    takeBack: async () => null,
    outbox: async () => [],
    reschedule: refuse,
    retryOutgoing: refuse,
    discardOutgoing: refuse,
    fetchWhole: async () => null,
    followUpWindow: async () => null,
    lookupServers: refuse,
    addPasswordMailbox: refuse,
    addProviderMailbox: refuse,
    removeMailbox: refuse,
    openUrl: refuse,
    fileUsage: refuse,
    revealData: refuse,
    integration: refuse,
    applyRules: refuse,
    handoffTake: async () => ({ urls: [], files: [] }),
    handoffRead: refuse,
    integrationSet: refuse,
    fetchRemote: refuse,
  };
}

let current: AppControllerApi = idleController();

/** The application controller. */
export function appController(): AppControllerApi {
  return current;
}

/** Installs the application controller; returns the one it replaced. */
export function setAppController(controller: AppControllerApi): AppControllerApi {
  const previous = current;
  current = controller;
  return previous;
}
