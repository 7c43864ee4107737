/** The answer of a synchronisation pass before anything happened. */
import type { SyncResult } from "./types";

export function emptyResult(account: string): SyncResult {
  return { account, added: 0, newInInbox: 0, blocked: 0, junked: 0, muted: 0, ruled: 0, errors: [] };
}
