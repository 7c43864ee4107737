/** The mail engine behind the controller's engine interface. */
import { MailEngine as Engine } from "../engine";
import type { EngineDeps, MailEngine } from "./engine";

/** The real engine, made from the controller's parts. */
export function engineAdapter(deps: EngineDeps): MailEngine {
  const engine = new Engine({
    store: deps.store,
    sockets: deps.sockets,
    secrets: deps.secrets,
    accessToken: deps.accessToken,
    notify: deps.notify,
  });
  return {
    store: deps.store,
    secrets: deps.secrets,
    check: (account, password) => engine.check(account, password),
    checkSmtp: (account, password) => engine.checkSmtp(account, password),
    outbox: async () => (await engine.outbox()).map((item) => ({ id: item.id, account: item.account, error: item.error })),
    discardOutgoing: (id) => engine.discardOutgoing(id),
    async sync(account) {
      const result = await engine.sync(account);
      return {
        error: result.errors.find((e) => e.folder == null)?.error ?? null,
        folders: result.errors.filter((e) => e.folder != null).map((e) => ({ path: e.folder!, error: e.error })),
      };
    },
    pushPending: (accountId) => engine.pushPending(accountId),
    flushOutbox: (accountId) => engine.flushOutbox(accountId),
    queue: (accountId, mail, sendAt) => engine.queue(accountId, mail, sendAt),
    wentOut: (id) => engine.wentOut(id),
    dueOutgoing: async (now) => (await engine.dueOutgoing(now)).map((item) => ({ id: item.id, account: item.account })),
    async learnUids(accountId, ids) {
      await engine.learnUids(accountId, ids);
    },
    emptyServerFolder: (accountId, path) => engine.emptyServerFolder(accountId, path),
    async createFolder(accountId, parent, name) {
      await engine.createFolder(accountId, parent, name);
    },
    async renameFolder(accountId, path, name) {
      await engine.renameFolder(accountId, path, name);
    },
    deleteFolder: (accountId, path) => engine.deleteFolder(accountId, path),
    watch: (account, news) => engine.watch(account, news),
    // The question test of sent mail belongs to the follow-up work; nothing to learn yet.
    learnAsks: async () => 0,
  };
}
