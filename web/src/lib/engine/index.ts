/** The mail engine: synchronisation, queued changes, folder operations, the outbox and IDLE. */
export { MailEngine, type DraftMail } from "./mailEngine";
export { IdleWatcher, type IdleOptions, type IdleState } from "./idle";
export { Outbox, BACKOFF_MS, backoff, sentFolderPath, addMessageId, markAutoForwarded, type OutboxItem, type OutgoingMail } from "./outbox";
export { advanceState, keepNewUids, pickBatch, planRound, sinceDate, type SyncPlan, type FolderPosition } from "./plan";
export { serverTagKeywords, replaceServerDraft } from "./push";
export { emptyResult } from "./result";
export type { EngineContext } from "./context";
export type * from "./types";
