/**
 * The pure decisions of a synchronisation round: what to search for, which
 * UIDs to keep, which messages to download and how the folder's remembered
 * position moves.
 */
import { imapSearchDate } from "../format/imapDate";
import type { MailboxStatus as ServerNumbers } from "../imap";
import type { FolderState } from "../store/types";

export const ROUND_UIDS = 200;
export const CHUNK = 50;
export const ROUND_BUDGET = 25165824;
export const HEADERS_ONLY_ABOVE = 41943040;
export const FLAG_REFRESH = 800;
export const FLAG_FETCH = 400;
export const MAX_ROUNDS = 10000;
export const TIMEOUT_MS = 60000;
const YEAR_MS = 365 * 86400000;
/** Largest UID a state can hold before any UID is known. */
const NO_LOW = 2 ** 53 - 1;

/** Where a folder stands, as saved after every round. */
export type FolderPosition = Required<FolderState>;

export type PlanKind = "resync" | "fetch" | "backfill" | "nothing";

export interface SyncPlan {
  kind: PlanKind;
  reason: string;
  criteria: string;
  /** For a round of new mail: the last seen UID. */
  above?: number;
}

/** The oldest day kept for the offline setting "year" (yyyy-mm-dd), or null. */
export function sinceDate(offline: string | undefined, now: number): string | null {
  if (offline !== "year") return null;
  return new Date(now - YEAR_MS).toISOString().slice(0, 10);
}

/** " SINCE d-Mon-yyyy" for a since date, else "". */
export function sinceSuffix(since: string | null): string {
  if (!since) return "";
  return ` SINCE ${imapSearchDate(since)}`;
}

export function planRound(state: FolderPosition, server: ServerNumbers, since: string | null): SyncPlan {
  const suffix = sinceSuffix(since);
  if (server.uidvalidity === null) {
    return { kind: "resync", reason: "the server did not say which numbering it is using", criteria: `ALL${suffix}` };
  }
  if (state.uidvalidity !== null && state.uidvalidity !== server.uidvalidity) {
    return {
      kind: "resync",
      reason: `the mailbox renumbered (${state.uidvalidity} to ${server.uidvalidity})`,
      criteria: `ALL${suffix}`,
    };
  }
  if (state.uidvalidity === null || state.lastSeenUid === null) {
    return { kind: "fetch", reason: "first look at this folder", criteria: `ALL${suffix}` };
  }
  const last = state.lastSeenUid;
  if (server.uidnext === null || server.uidnext > last + 1) {
    return { kind: "fetch", reason: `new mail above uid ${last}`, criteria: `UID ${last + 1}:*${suffix}`, above: last };
  }
  if (!state.backfillDone && state.backfillUid !== null && state.backfillUid > 1) {
    return {
      kind: "backfill",
      reason: `older mail below uid ${state.backfillUid}`,
      criteria: `UID 1:${state.backfillUid - 1}${suffix}`,
    };
  }
  return { kind: "nothing", reason: "nothing new since last time", criteria: "" };
}

/**
 * The UIDs of a search answer that the round works on, and for a round of new
 * mail that kept none, how far `lastSeenUid` may move up.
 */
export function keepNewUids(
  plan: SyncPlan,
  found: readonly number[],
  server: ServerNumbers,
  state: FolderPosition,
): { uids: number[]; skipTo: number | null } {
  if (plan.above === undefined) return { uids: [...found], skipTo: null };
  const above = plan.above;
  const uids = found.filter((u) => u > above);
  if (uids.length > 0) return { uids, skipTo: null };
  const target = server.uidnext !== null ? server.uidnext - 1 : 0;
  return { uids, skipTo: target > (state.lastSeenUid ?? 0) ? target : null };
}

/**
 * The UIDs a round considers, ascending. A round of new mail takes the lowest
 * ones above the last seen UID, so that `lastSeenUid` only ever moves past
 * UIDs that were stored; other rounds take the newest.
 */
export function roundUids(plan: SyncPlan, uids: readonly number[], count = ROUND_UIDS): number[] {
  const sorted = [...uids].sort((a, b) => a - b);
  return plan.above !== undefined ? sorted.slice(0, count) : sorted.slice(-count);
}

export interface Sized {
  uid: number;
  size: number;
}

/**
 * Highest UID first (lowest first with `lowestFirst`), at most `chunk` items
 * and `budget` bytes of bodies below the cap; the first item always. Answers
 * the taken items by ascending UID.
 */
export function pickBatch<T extends Sized>(
  items: readonly T[],
  options: { cap?: number; chunk?: number; budget?: number; lowestFirst?: boolean } = {},
): T[] {
  const cap = options.cap ?? HEADERS_ONLY_ABOVE;
  const chunk = options.chunk ?? CHUNK;
  const budget = options.budget ?? ROUND_BUDGET;
  const order = [...items].sort((a, b) => (options.lowestFirst ? a.uid - b.uid : b.uid - a.uid));
  const taken: T[] = [];
  let total = 0;
  for (const item of order) {
    if (taken.length >= chunk) break;
    const weight = item.size <= cap ? item.size : 0;
    if (taken.length > 0 && total + weight > budget) break;
    taken.push(item);
    total += weight;
  }
  return taken.sort((a, b) => a.uid - b.uid);
}

/**
 * The state after a round. `complete`: the round took every UID its search
 * answered. Only a round that looked at the whole folder or below
 * `backfillUid` can finish the older mail; a round of new mail leaves
 * `backfillDone` as it was, so older mail of an interrupted first download is
 * still fetched.
 */
export function advanceState(
  state: FolderPosition,
  uids: readonly number[],
  examinedValidity: number | null,
  complete: boolean,
  plan: SyncPlan,
): FolderPosition {
  const newMail = plan.above !== undefined;
  if (uids.length === 0) return { ...state, backfillDone: newMail ? state.backfillDone : complete || state.backfillDone };
  return {
    uidvalidity: examinedValidity ?? state.uidvalidity,
    lastSeenUid: Math.max(state.lastSeenUid ?? 0, ...uids),
    backfillUid: Math.min(state.backfillUid ?? NO_LOW, ...uids),
    backfillDone: newMail ? state.backfillDone : complete,
  };
}
