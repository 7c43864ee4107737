/** One-way push of the user's workspace deadlines into a Google or Outlook calendar. */
export { DEFAULT_PUSH_ZONE, pushZone, syncDeadlineEvents, wantedEvent, type PushTask, type SyncCounts, type WantedEvent } from "./events";
export type { DeadlinePushProvider } from "./provider";
export { PushError } from "./request";
export {
  deadlinePushProviders,
  disconnectProvider,
  NO_PROVIDER,
  pushableDeadlines,
  pushControls,
  pushSummary,
  syncProviders,
  type PushControls,
  type PushOutcome,
  type PushRun,
  type PushSetup,
} from "./push";
export { installedPushProviders } from "./installed";
