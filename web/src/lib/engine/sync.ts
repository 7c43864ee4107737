/**
 * One synchronisation pass of an account: queued changes first, then the
 * folder list, then every kept folder (Inbox first) in rounds that each
 * download at most 50 messages; the folder's position is saved as soon as
 * the rounds that reach it are stored.
 */
import type { MailAccount } from "../accounts/account";
import type { FetchedMessage, ImapClient } from "../imap";
import type { MailboxStatus as ServerNumbers } from "../imap";
import { kvGet, kvSet } from "../store/kv";
import type { MailFolder } from "../store/types";
import { errorText } from "../errors/errorText";
import { logError, logFailure } from "../errors/log";
import type { EngineContext } from "./context";
import {
  advanceState,
  CHUNK,
  HEADERS_ONLY_ABOVE,
  keepNewUids,
  MAX_ROUNDS,
  pickBatch,
  planRound,
  ROUND_BUDGET,
  ROUND_UIDS,
  roundUids,
  sinceDate,
  sinceSuffix,
  type SyncPlan,
  type FolderPosition,
} from "./plan";
import { learnNamespace } from "./folders";
import { fetchChosen } from "./fetching";
import { enableChanges, statusItems, takeServerChanges } from "./flagSync";
import { pushChanges } from "./push";
import { isRecoverable } from "./retry";
import { emptyResult } from "./result";
import type { SyncResult } from "./types";

/** How many rounds' UIDs one metadata fetch asks for. */
const META_AHEAD = 4;
/** How many downloaded rounds at most are handed to the store in one call. */
const STORE_ROUNDS = 4;

function stateOf(f: MailFolder | null): FolderPosition {
  return {
    uidvalidity: f?.uidvalidity ?? null,
    lastSeenUid: f?.last_seen_uid ?? null,
    backfillUid: f?.backfill_uid ?? null,
    backfillDone: f?.backfill_done === 1,
  };
}

/** Kept folders by path, the Inbox first. */
function keptInOrder(folders: MailFolder[]): MailFolder[] {
  const kept = folders.filter((f) => f.keep === 1).sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));
  const inbox = kept.findIndex((f) => f.role === "inbox");
  if (inbox > 0) kept.unshift(...kept.splice(inbox, 1));
  return kept;
}


/** What one folder pass keeps between its steps. */
class FolderRun {
  examined: ServerNumbers | null = null;
  /** The folder's `UID SEARCH ALL` (with the since date) answer, asked once per pass. */
  private all: number[] | null = null;
  private allPlain: number[] | null = null;
  /** The first search of new mail in this pass: above which UID, and what it answered. */
  private newer: { above: number; uids: number[] } | null = null;
  /** Sizes and flags of UIDs fetched in this pass, and every UID they were asked for. */
  private readonly meta = new Map<number, FetchedMessage>();
  private readonly asked = new Set<number>();

  constructor(
    readonly client: ImapClient,
    readonly path: string,
    readonly suffix: string,
  ) {}

  async examine(): Promise<ServerNumbers> {
    if (!this.examined) this.examined = await this.client.examine(this.path);
    return this.examined;
  }

  forget(): void {
    this.all = null;
    this.allPlain = null;
    this.newer = null;
    this.meta.clear();
    this.asked.clear();
  }

  /**
   * The metadata of `uids`. When some were never asked for, those among
   * `wider()` (the UIDs of the next rounds as well) are fetched at once, so
   * that the rounds after this one find theirs here.
   */
  async metadata(uids: readonly number[], wider: () => number[]): Promise<FetchedMessage[]> {
    if (uids.some((u) => !this.asked.has(u))) {
      const ask = [...new Set([...uids, ...wider()])].filter((u) => !this.asked.has(u));
      for (const m of await this.client.uidFetch(ask, "meta")) this.meta.set(m.uid, m);
      for (const u of ask) this.asked.add(u);
    }
    return uids.flatMap((u) => this.meta.get(u) ?? []);
  }

  /** Every UID the server has (with the since date), from one search per pass. */
  async everything(): Promise<number[]> {
    if (this.all === null) {
      this.all = (await this.client.uidSearch(`ALL${this.suffix}`)).sort((a, b) => a - b);
      if (this.suffix === "") this.allPlain = this.all;
    }
    return this.all;
  }

  /** Every UID the server has, whatever its date. */
  async everythingPlain(): Promise<number[]> {
    if (this.allPlain === null) this.allPlain = (await this.client.uidSearch("ALL")).sort((a, b) => a - b);
    return this.allPlain;
  }

  /**
   * The round's search. Rounds of new mail ask only above the last seen UID
   * (once per pass, later rounds read that answer), unless the whole folder
   * was searched already; other rounds read the pass's one search of the folder.
   */
  async search(plan: SyncPlan, backfillBelow: number | null): Promise<number[]> {
    if (plan.above !== undefined && this.all === null) {
      const above = plan.above;
      if (this.newer === null || above < this.newer.above) {
        this.newer = { above, uids: (await this.client.uidSearch(plan.criteria)).sort((a, b) => a - b) };
      }
      return this.newer.uids.filter((u) => u > above);
    }
    const all = await this.everything();
    if (plan.above !== undefined) {
      const above = plan.above;
      const found = all.filter((u) => u > above);
      // As a server answers n:*: the highest UID even when it is below n.
      return found.length > 0 || all.length === 0 ? found : [all[all.length - 1]];
    }
    if (plan.kind === "backfill" && backfillBelow !== null) return all.filter((u) => u < backfillBelow);
    return [...all];
  }
}

async function saveState(ctx: EngineContext, account: string, path: string, state: FolderPosition): Promise<void> {
  await ctx.store.setFolderState(account, path, state);
}

/**
 * The rows of `ids` whose UID is above `above`: the ones that count as new
 * mail. Nothing counts when the folder had no position, or had it under
 * another numbering.
 */
async function freshRows(ctx: EngineContext, ids: number[], above: number | null, validity: number | null): Promise<number[]> {
  if (ids.length === 0 || above === null || validity === null) return [];
  return ctx.store.idsAboveUid(ids, above, validity);
}

type Download =
  | { kind: "none-new"; skipTo: number | null }
  | { kind: "empty" }
  | { kind: "batch"; found: number; chosen: { uid: number; size: number }[]; fetched: FetchedMessage[] };

export interface FolderPassOutcome {
  added: number[];
  fresh: number[];
}

export async function folderPass(
  ctx: EngineContext,
  client: ImapClient,
  account: MailAccount,
  path: string,
  gaps: boolean,
): Promise<FolderPassOutcome> {
  const store = ctx.store;
  const status = await client.status(path, statusItems(client));
  let row = await store.folder(account.id, path);
  if (row && row.uidvalidity !== null && status.uidvalidity !== null && row.uidvalidity !== status.uidvalidity) {
    await store.resetFolder(account.id, path);
    row = await store.folder(account.id, path);
  }
  let state = stateOf(row);
  const startLast = state.lastSeenUid;
  const startValidity = state.uidvalidity;
  const since = sinceDate(account.offline, ctx.now());
  const run = new FolderRun(client, path, sinceSuffix(since));
  const added: number[] = [];
  const headersOnly = account.offline === "headers";
  // A server that names no numbering is reset once per pass, not every round.
  let resetThisPass = false;

  /** The downloading half of a round: search (from the pass's one answer), metadata, then the chosen messages. */
  const download = async (plan: SyncPlan, from: FolderPosition): Promise<Download> => {
    const { uids, skipTo } = keepNewUids(plan, await run.search(plan, from.backfillUid), status, from);
    if (plan.above !== undefined && uids.length === 0) return { kind: "none-new", skipTo };
    const considered = roundUids(plan, uids);
    if (considered.length === 0) return { kind: "empty" };
    const meta = await run.metadata(considered, () => roundUids(plan, uids, META_AHEAD * ROUND_UIDS));
    const chosen = pickBatch(meta, { lowestFirst: plan.above !== undefined });
    return { kind: "batch", found: uids.length, chosen, fetched: await fetchChosen(client, chosen, headersOnly) };
  };
  /**
   * A server that names no numbering would make every round a resync; after
   * the one reset of this pass its rounds go on below the lowest UID stored.
   */
  const roundPlan = (from: FolderPosition): SyncPlan => {
    const plan = planRound(from, status, since);
    if (plan.kind !== "resync" || !resetThisPass || status.uidvalidity !== null) return plan;
    if (from.backfillDone || from.backfillUid === null || from.backfillUid <= 1) {
      return { kind: "nothing", reason: "nothing new since last time", criteria: "" };
    }
    return { kind: "backfill", reason: `older mail below uid ${from.backfillUid}`, criteria: `UID 1:${from.backfillUid - 1}${sinceSuffix(since)}` };
  };
  // The next round's download runs while the rounds before it are stored; it only reads from the server.
  let ahead: { plan: SyncPlan; result: Promise<Download> } | null = null;
  // Rounds downloaded and not yet handed to the store, and the store of the rounds before them.
  let waiting: { fetched: FetchedMessage[]; reached: FolderPosition; validity: number | null; bytes: number }[] = [];
  let storing: Promise<void> = Promise.resolve();
  let storeFailed = false;
  /**
   * Hands the waiting rounds to the store in one call, once the call before
   * it is done, and saves the state the last of them reached: the state
   * never moves past a message that is not stored.
   */
  const storeWaiting = async () => {
    if (waiting.length === 0) return;
    const batch = waiting;
    waiting = [];
    await storing;
    storing = (async () => {
      added.push(...(await store.putFetched(account.id, path, batch[0].validity, batch.flatMap((b) => b.fetched))));
      await saveState(ctx, account.id, path, batch[batch.length - 1].reached);
    })();
    storing.catch(() => {
      storeFailed = true;
    });
  };
  /** Everything downloaded is stored (rejects with a failure of the store). */
  const stored = async () => {
    await storeWaiting();
    await storing;
  };

  try {
    for (let round = 0; round < MAX_ROUNDS && !storeFailed; round++) {
      const plan = roundPlan(state);
      if (plan.kind === "nothing") break;
      if (plan.kind === "fetch" && plan.above === undefined && status.messages === null && status.uidvalidity !== null && !run.examined) {
        // A first look at a folder STATUS says is empty would find nothing: it is not opened for that.
        state = { ...state, backfillDone: true };
        await stored();
        await saveState(ctx, account.id, path, state);
        break;
      }
      const examined = await run.examine();
      const validity = examined.uidvalidity ?? status.uidvalidity;
      if (examined.uidvalidity !== null && state.uidvalidity !== null && examined.uidvalidity !== state.uidvalidity) {
        // Renumbered between STATUS and EXAMINE: what is held belongs to the old numbering.
        await stored();
        await store.resetFolder(account.id, path);
        state = stateOf(null);
        run.forget();
        continue;
      }
      if (plan.kind === "resync") {
        if (!resetThisPass) {
          await stored();
          await store.resetFolder(account.id, path);
          resetThisPass = true;
          run.forget();
        }
        state = stateOf(null);
      }
      const got: Download =
        ahead && ahead.plan.criteria === plan.criteria && ahead.plan.kind === plan.kind ? await ahead.result : await download(plan, state);
      ahead = null;
      if (got.kind === "none-new" || got.kind === "empty") {
        await stored();
        if (got.kind === "empty") state = { ...state, backfillDone: true };
        else if (got.skipTo !== null) state = { ...state, lastSeenUid: got.skipTo, uidvalidity: examined.uidvalidity ?? state.uidvalidity };
        if (got.kind === "empty" || got.skipTo !== null) await saveState(ctx, account.id, path, state);
        break;
      }
      const complete = got.chosen.length >= got.found;
      // UIDs the server no longer answered for still count as looked at.
      let next = advanceState(state, got.chosen.map((c) => c.uid), examined.uidvalidity ?? state.uidvalidity ?? validity, complete, plan);
      if (next.uidvalidity === null) next = { ...next, uidvalidity: validity };
      const last = complete && (plan.kind === "resync" || (next.backfillUid ?? 1) <= 1);
      const nextPlan = roundPlan(next);
      if (!last && (nextPlan.kind === "fetch" || nextPlan.kind === "backfill")) {
        const result = download(nextPlan, next);
        result.catch(() => undefined);
        ahead = { plan: nextPlan, result };
      }
      waiting.push({ fetched: got.fetched, reached: next, validity, bytes: got.chosen.reduce((n, c) => n + Math.min(c.size, HEADERS_ONLY_ABOVE), 0) });
      // A few rounds go to the store together (bounded by a round's budget), so that it writes one group while committing another.
      if (!ahead || waiting.length >= STORE_ROUNDS || waiting.reduce((n, w) => n + w.bytes, 0) >= ROUND_BUDGET) await storeWaiting();
      state = next;
      if (last) break;
    }
    await stored();
    if (ahead) await ahead.result.catch(() => undefined);
  } catch (e) {
    // Let a download in flight finish before the connection is given up, and store what was downloaded
    // before the failure, so that the next pass goes on from there.
    if (ahead) await ahead.result.catch(() => undefined);
    await stored().catch(() => undefined);
    throw e;
  }

  const validity = run.examined?.uidvalidity ?? status.uidvalidity ?? state.uidvalidity;
  if (run.examined || validity !== null) {
    await takeServerChanges(ctx, run, account, path, validity, status, { uidvalidity: startValidity, lastSeenUid: startLast });
  }
  if (gaps && state.uidvalidity !== null) await fillGaps(ctx, run, account, path, state.uidvalidity, headersOnly);
  if (!headersOnly) await fillBodies(ctx, run, account, path, since);
  return { added, fresh: await freshRows(ctx, added, startLast, startValidity) };
}

async function fillGaps(
  ctx: EngineContext,
  run: FolderRun,
  account: MailAccount,
  path: string,
  validity: number,
  headersOnly: boolean,
) {
  await run.examine();
  const held = new Set(await ctx.store.heldUids(account.id, path, validity));
  const missing = (await run.everythingPlain()).filter((u) => !held.has(u)).reverse();
  for (let i = 0; i < missing.length; i += ROUND_UIDS) {
    let slice = await run.client.uidFetch(missing.slice(i, i + ROUND_UIDS), "meta");
    while (slice.length > 0) {
      let chosen = pickBatch(slice);
      if (chosen.length === 0) chosen = [slice[0]];
      const fetched = await fetchChosen(run.client, chosen, headersOnly);
      await ctx.store.putFetched(account.id, path, validity, fetched);
      const taken = new Set(chosen.map((c) => c.uid));
      slice = slice.filter((s) => !taken.has(s.uid));
    }
  }
}

async function fillBodies(ctx: EngineContext, run: FolderRun, account: MailAccount, path: string, since: string | null) {
  const sinceMs = since ? Date.parse(`${since}T00:00:00Z`) : undefined;
  const rows = await ctx.store.missingBodies(account.id, path, HEADERS_ONLY_ABOVE, sinceMs, ROUND_UIDS);
  const taken: typeof rows = [];
  let total = 0;
  for (const r of rows) {
    if (taken.length > 0 && total + r.size > ROUND_BUDGET) break;
    taken.push(r);
    total += r.size;
  }
  if (taken.length === 0) return;
  await run.examine();
  const byUid = new Map(taken.map((r) => [r.uid, r.id]));
  const uids = taken.map((r) => r.uid).sort((a, b) => a - b);
  for (let i = 0; i < uids.length; i += CHUNK) {
    for (const m of await run.client.uidFetch(uids.slice(i, i + CHUNK), "whole")) {
      const id = byUid.get(m.uid);
      if (id !== undefined && m.bytes) await ctx.store.replaceBody(id, m.bytes);
    }
  }
}

const GAPS_KEY = (id: string) => `gaps:${id}`;

/**
 * Learns the server's namespace (kept for the folders made later) and moves
 * drafts saved into a Drafts folder only this computer has, outside that
 * namespace, to the server's Drafts (or to a Drafts under its prefix), so
 * their upload goes where the server takes it.
 */
async function placeLocalFolders(ctx: EngineContext, client: ImapClient, account: MailAccount): Promise<void> {
  const listed = await client.list();
  const ns = await learnNamespace(client, listed);
  await ctx.store.setAccountNamespace(account.id, ns);
  if (ns.prefix === "") return;
  const onServer = new Set(listed.map((f) => f.path));
  const prefix = ns.prefix.toUpperCase();
  const stray = (await ctx.store.folders(account.id)).filter(
    (f) => f.role === "drafts" && !onServer.has(f.path) && !f.path.toUpperCase().startsWith(prefix) && f.path.toUpperCase() !== "INBOX",
  );
  if (stray.length === 0) return;
  const target = listed.find((f) => f.role === "drafts")?.path ?? `${ns.prefix}Drafts`;
  await ctx.store.ensureFolder(account.id, target, ns.delimiter, "drafts");
  for (const f of stray) await ctx.store.rehomeLocalFolder(account.id, f.path, target);
}

/** What a pass may change here: the messages of each folder, and the folder list with its counts. */
async function snapshot(ctx: EngineContext, account: string): Promise<{ digests: Map<string, string>; folders: string }> {
  const digests = await ctx.store.folderDigests(account);
  const folders = JSON.stringify((await ctx.store.folders(account)).map((f) => [f.path, f.name, f.role, f.keep, f.unread, f.total, f.error]));
  return { digests, folders };
}

/**
 * The whole pass of one account, ending with `flush` (the account's outbox);
 * never rejects.
 */
export async function accountPass(
  ctx: EngineContext,
  account: MailAccount,
  flush: (account: MailAccount) => Promise<unknown>,
): Promise<SyncResult> {
  const result = emptyResult(account.id);
  if (account.kind === "local" || !account.imap) return result;
  const before = await snapshot(ctx, account.id).catch(() => null);
  const notices: number[] = [];
  let client: ImapClient | null = null;
  try {
    client = await ctx.openImap(account);
    await enableChanges(client);
    await placeLocalFolders(ctx, client, account);
    await pushChanges(ctx, client, account, result);
    const listed = await client.list();
    await ctx.store.applyFolders(account.id, listed);
    const onServer = new Set(listed.map((f) => f.path));
    const gaps = (await kvGet(ctx.store.sql, GAPS_KEY(account.id))) != null;
    let folderFailed = false;
    let moved = false;
    // Folders kept here that the server does not list yet have nothing to download.
    for (const f of keptInOrder((await ctx.store.folders(account.id)).filter((x) => onServer.has(x.path)))) {
      try {
        const syncedBefore = f.synced_at !== null;
        const { added, fresh } = await folderPass(ctx, client, account, f.path, gaps);
        result.added += added.length;
        if (f.role === "inbox") {
          const steps = ctx.newMail;
          const outcome = steps
            ? await steps.run({ client, account, folder: f.path, added, fresh, syncedBefore })
            : { blocked: 0, junked: 0, muted: 0, ruled: 0, removed: [], quiet: [] };
          result.blocked += outcome.blocked;
          result.junked += outcome.junked;
          result.muted += outcome.muted;
          result.ruled += outcome.ruled;
          if (outcome.blocked + outcome.junked + outcome.muted + outcome.ruled > 0) moved = true;
          const gone = new Set(outcome.removed);
          const quiet = new Set(outcome.quiet);
          const stillNew = fresh.filter((id) => !gone.has(id));
          result.newInInbox += stillNew.length;
          notices.push(...stillNew.filter((id) => !quiet.has(id)));
        }
        await ctx.store.setFolderError(account.id, f.path, null);
      } catch (e) {
        folderFailed = true;
        if (!isRecoverable(e)) throw e;
        const text = errorText(e);
        result.errors.push({ folder: f.path, error: text });
        await ctx.store.setFolderError(account.id, f.path, text).catch(logFailure("recording a folder's sync error"));
        // The connection may be broken or mid-answer; the remaining folders get a fresh one.
        await client.close();
        client = null;
        client = await ctx.openImap(account);
        await enableChanges(client);
      }
    }
    if (gaps && !folderFailed) await kvSet(ctx.store.sql, GAPS_KEY(account.id), null);
    if (moved) await pushChanges(ctx, client, account, result);
    await client.logout();
  } catch (e) {
    result.errors.push({ folder: null, error: errorText(e) });
  } finally {
    await client?.close();
  }
  try {
    await flush(account);
  } catch (e) {
    result.errors.push({ folder: null, error: errorText(e) });
  }
  const after = before && (await snapshot(ctx, account.id).catch(() => null));
  if (before && after) {
    result.changed = [...new Set([...before.digests.keys(), ...after.digests.keys()])].filter(
      (path) => before.digests.get(path) !== after.digests.get(path),
    );
    result.foldersChanged = before.folders !== after.folders;
  } else {
    result.foldersChanged = true;
  }
  if (result.newInInbox > 0 && ctx.notify && notices.length > 0) {
    const notify = ctx.notify;
    try {
      if (ctx.newMail?.notice) await ctx.newMail.notice(account, notices, notify);
      else notify(account.address, notices.length === 1 ? "1 new message" : `${notices.length} new messages`);
    } catch (e) {
      // A notice that cannot be shown changes nothing.
      logError("a new-mail notice", e);
    }
  }
  return result;
}

