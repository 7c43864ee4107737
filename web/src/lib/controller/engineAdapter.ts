/** The mail engine behind the controller's engine interface. */
import { MailEngine, type EngineDeps } from "../engine";
import type { ControllerEngine } from "./engine";
import { newMailSteps } from "./newMail";
import { learnAsks } from "../marks/followUp";

/** The real engine, made from the controller's parts. */
export function engineAdapter(deps: EngineDeps): ControllerEngine {
  const steps = newMailSteps({ store: deps.store, now: deps.now, queue: (accountId, mail) => engine.queue(accountId, mail) });
  const engine: MailEngine = new MailEngine({ ...deps, newMail: deps.newMail ?? steps });
  return {
    store: deps.store,
    secrets: deps.secrets,
    check: (account, password) => engine.check(account, password),
    checkSmtp: (account, password) => engine.checkSmtp(account, password),
    sync: (account) => engine.sync(account),
    pushPending: (accountId) => engine.pushPending(accountId),
    flushOutbox: (accountId) => engine.flushOutbox(accountId),
    queue: (accountId, mail, sendAt) => engine.queue(accountId, mail, sendAt),
    outbox: (accountId) => engine.outbox(accountId),
    reschedule: (id, at) => engine.reschedule(id, at),
    retryOutgoing: (id) => engine.retryOutgoing(id),
    discardOutgoing: (id) => engine.discardOutgoing(id),
    takeBack: (id) => engine.takeBack(id),
    wentOut: (id) => engine.wentOut(id),
    dueOutgoing: (now) => engine.dueOutgoing(now),
    learnUids: (accountId, ids) => engine.learnUids(accountId, ids),
    copyMessages: (ids, accountId, path) => engine.copyMessages(ids, accountId, path),
    appendAll: (accountId, path, items, progress) => engine.appendAll(accountId, path, items, progress),
    copyFolder: (source, accountId, name, progress) => engine.copyFolder(source, accountId, name, progress),
    emptyServerFolder: (accountId, path) => engine.emptyServerFolder(accountId, path),
    createFolder: (accountId, parent, name) => engine.createFolder(accountId, parent, name),
    renameFolder: (accountId, path, name) => engine.renameFolder(accountId, path, name),
    deleteFolder: (accountId, path) => engine.deleteFolder(accountId, path),
    draftBytes: (account, draft) => engine.draftBytes(account, draft),
    fetchWhole: (id) => engine.fetchWhole(id),
    watch: (account, news) => engine.watch(account, news),
    applyRules: (ids, options) => engine.applyRules(ids, options),
    seedJunkFilter: (accountId) => engine.seedJunkFilter(accountId),
    learnAsks: (from, to) => learnAsks(deps.store, from, to),
  };
}
