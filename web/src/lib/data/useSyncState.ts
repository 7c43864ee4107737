/** One account's sync state (syncing, last sync, error), following the controller's announcements. */
import { useEffect, useState } from "react";
import { appController } from "../controller/accessor";
import { scope, touches } from "../controller/changes";
import type { SyncState } from "../controller/scheduler";

export function useSyncState(accountId: string): SyncState {
  const [state, setState] = useState(() => appController().state(accountId));
  useEffect(() => {
    const reads = [scope.sync(accountId)];
    setState(appController().state(accountId));
    return appController().subscribe((change) => {
      if (touches(reads, change)) setState(appController().state(accountId));
    });
  }, [accountId]);
  return state;
}
