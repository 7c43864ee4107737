/** Putting messages into the store and getting them out. */
import { imapDateTime } from "../format/imapDate";
import { ingestMessage, type IngestedMessage } from "../mime/ingest";
import type { Ingest } from "../mime/ingestPool";
import { correspondentStatements } from "./correspondents";
import { IN_IDS, idList, quietly, type StoreContext } from "./context";
import { messageFolds } from "./fold";
import { flagColourFromFlags, tagKeywords, tagsColumn, tagsFromColumn } from "./keywords";
import { folderDirectory, newMessagePath } from "./layout";
import { folder, refreshCounts } from "./folders";
import { changeMarks } from "./changeMarks";
import { handedOver, handOff, roomFor } from "./handOff";
import { noteWriting, writtenStatement } from "./journal";
import {
  conversationsByCandidates, countStatement, listStatement, matchQuery, pageOf, quickFilterRows, searchByNewest, searchConditions,
  viewConditions, type Prelude, type QuickFilter,
} from "./list";
import { conversationKeySql, decodeRow } from "./rows";
import type { Row, Statement } from "./sqlApi";
import type { FetchedItem, ListQuery, LocalFlags, MailFolder, MessageRow, SqlPiece } from "./types";

/**
 * `or rollback`: a batch is undone whole at its first failure anyway, and so
 * the row needs no statement journal (which the insert trigger of the change
 * marks would ask for). Each statement journal flushes the full-text index's
 * pending rows into a segment of their own: with it, every message made one.
 */
const INSERT_MESSAGE = `insert or rollback into messages (
  account, folder, uid, uidvalidity, file, headers_only, size, date, from_name, from_addr,
  recipients, subject, snippet, message_id, in_reply_to, refs, thread_key, seen, flagged, answered,
  draft, attachments, has_attachments, invite, arrived, from_fold, to_fold, flag_colour, mdn_sent, tags
) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)`;

/**
 * The search row of a message whose row is stored, found by its folder, date
 * and file (through the folder's date index). A group's search rows go after
 * all its rows: any statement that needs a statement journal (an insert into
 * `messages` may, by its triggers and indexes) flushes the full-text index's
 * pending rows into a segment of their own, and after the last row nothing
 * does, so the group's search rows make one segment.
 */
const INSERT_SEARCH = `insert into messages_fts (rowid, subject, people, body) values (
  (select id from messages where account = ? and folder = ? and date = ? and file = ?), ?, ?, ?)`;

/** What storing one message needs besides its bytes and parse. */
interface StoreTarget {
  account: string;
  folder: string;
  directory: string;
  uidvalidity: number | null;
  uid: number | null;
  headersOnly: boolean;
  role: string | null;
  colour: number | null;
  mdnSent: boolean;
  tags: string | null;
}

const flag = (on: boolean) => (on ? 1 : 0);

/** The statements that store one message whose file is written: row and correspondents, then its search row. */
function messageStatements(
  ctx: StoreContext,
  t: StoreTarget,
  file: string,
  bytes: Uint8Array,
  m: IngestedMessage,
): { statements: Statement[]; search: Statement } {
  const row = m.row;
  const sender = { name: row.from_name, address: row.from_address };
  const folds = messageFolds(sender, row.recipients);
  const statements = [
    {
      sql: INSERT_MESSAGE,
      params: [
        t.account, t.folder, t.uid, t.uidvalidity, file, flag(t.headersOnly), row.size || bytes.length, m.date,
        row.from_name, row.from_address, JSON.stringify(row.recipients), row.subject, row.snippet, row.message_id,
        row.in_reply_to, JSON.stringify(row.references), row.thread_key, flag(row.seen), flag(row.flagged),
        flag(row.answered), flag(row.draft), JSON.stringify(row.attachments), flag(row.has_attachments),
        m.invite == null ? null : JSON.stringify(m.invite), ctx.now(), folds.from, folds.to,
        row.flagged ? t.colour : null, flag(t.mdnSent), t.tags,
      ],
    },
    ...correspondentStatements(t.role, m.date, sender, row.recipients),
  ];
  const search = { sql: INSERT_SEARCH, params: [t.account, t.folder, m.date, file, m.search.subject, m.search.people, m.search.body] };
  return { statements, search };
}

/**
 * One message ready to store: its file path, bytes, statements (the row
 * first) and search row, and how much text the statements carry.
 */
interface Planned {
  file: string;
  bytes: Uint8Array;
  statements: Statement[];
  search: Statement;
  text: number;
}

function plan(ctx: StoreContext, t: StoreTarget, bytes: Uint8Array, m: IngestedMessage): Planned {
  const file = newMessagePath(t.directory, m.date);
  const { statements, search } = messageStatements(ctx, t, file, bytes, m);
  let text = 0;
  for (const st of [...statements, search]) for (const p of st.params ?? []) if (typeof p === "string") text += p.length;
  return { file, bytes, statements, search, text };
}

const FILE_WRITES_IN_FLIGHT = 32;
/** How many messages ahead of the one being stored are being parsed. */
const PARSE_AHEAD = 32;
const MESSAGES_PER_BATCH = 100;
/**
 * The text a batch may carry before its group is closed (search text mostly):
 * the batch is made into one request on the calling thread, so a group of
 * long messages is cut smaller.
 */
const BATCH_TEXT = 2 * 1048576;

/** True when a group of planned messages is complete. */
function groupFull(group: readonly Planned[]): boolean {
  return group.length >= MESSAGES_PER_BATCH || group.reduce((n, p) => n + p.text, 0) >= BATCH_TEXT;
}

async function deleteFiles(ctx: StoreContext, list: readonly Planned[]) {
  await Promise.all(list.map((p) => quietly(() => ctx.files.delete(p.file))));
}

/** Writes the files of a group, several at a time; gives the index of the first failure and its error. */
async function writeFiles(ctx: StoreContext, group: readonly Planned[]): Promise<{ failed: number; error: unknown } | null> {
  const outcome: (unknown | true)[] = new Array(group.length);
  let next = 0;
  const worker = async () => {
    while (next < group.length) {
      const i = next++;
      try {
        await handOff(group[i].bytes.length);
        await ctx.files.put(group[i].file, group[i].bytes);
        outcome[i] = true;
      } catch (e) {
        outcome[i] = e ?? new Error("file write failed");
      }
    }
  };
  await Promise.all(Array.from({ length: Math.min(FILE_WRITES_IN_FLIGHT, group.length) }, worker));
  const failed = outcome.findIndex((o) => o !== true);
  return failed < 0 ? null : { failed, error: outcome[failed] };
}

/** A group whose files are written (up to the first write that failed), with its note. */
interface WrittenGroup {
  group: Planned[];
  /** The first failed write's error, or null. */
  failure: unknown;
  cleared: Statement;
}

/** Notes the group's files, then writes them; files after a failed write are deleted again. */
async function writeGroup(ctx: StoreContext, planned: readonly Planned[]): Promise<WrittenGroup> {
  // Noted before the first byte is written, cleared with the rows: see journal.ts.
  const cleared = writtenStatement(await noteWriting(ctx, planned.map((p) => p.file)));
  let group = [...planned];
  const written = await writeFiles(ctx, group);
  let failure: unknown = null;
  if (written) {
    await deleteFiles(ctx, group.slice(written.failed + 1));
    failure = written.error;
    group = group.slice(0, written.failed);
  }
  return { group, failure, cleared };
}

/** A written group that will not be stored: its files go, then its note. */
async function discardGroup(ctx: StoreContext, w: WrittenGroup): Promise<void> {
  await deleteFiles(ctx, w.group);
  await quietly(() => ctx.sql.batch([w.cleared]));
}

/**
 * Stores the rows of a written group in one batch, or, when that fails, one
 * batch each, so that every message before a failing one stays stored; the
 * files of messages not stored are deleted. Pushes the new ids in order;
 * rejects with the first failure (a row's, else the group's failed write).
 */
async function commitGroup(ctx: StoreContext, w: WrittenGroup, ids: number[]): Promise<void> {
  const { group } = w;
  try {
    const results = await ctx.sql.batch([...group.flatMap((p) => p.statements), ...group.map((p) => p.search), w.cleared]);
    let at = 0;
    for (const p of group) {
      ids.push(results[at].lastId);
      at += p.statements.length;
    }
  } catch {
    for (let i = 0; i < group.length; i++) {
      try {
        ids.push((await ctx.sql.batch([...group[i].statements, group[i].search]))[0].lastId);
      } catch (e) {
        // Nothing of these messages was stored: their files must not stay behind.
        await discardGroup(ctx, { ...w, group: group.slice(i) });
        throw e;
      }
    }
    await quietly(() => ctx.sql.batch([w.cleared]));
  }
  if (w.failure !== null) throw w.failure;
}

/**
 * Stores messages in order, each file before its row, in groups that share
 * one batch (as if each message had its own transaction: see commitGroup).
 * A failure rejects; files of messages not stored are deleted. Returns the
 * new ids in order.
 */
async function storeAll(ctx: StoreContext, planned: readonly Planned[], ids: number[] = []): Promise<number[]> {
  for (let start = 0, end = 1; start < planned.length; start = end, end = start + 1) {
    while (end < planned.length && !groupFull(planned.slice(start, end))) end++;
    await commitGroup(ctx, await writeGroup(ctx, planned.slice(start, end)), ids);
  }
  return ids;
}

/** A group is stored once it holds this many bytes, even with fewer than MESSAGES_PER_BATCH messages. */
const BYTES_PER_BATCH = 16 * 1024 * 1024;

/**
 * Groups under way while the next one is planned: one commits while the next
 * one's files are written. A group's files are written once the group two
 * before it is stored, so planning, writing and committing overlap instead of
 * planning waiting for each commit.
 */
const GROUPS_AHEAD = 2;

/**
 * Stores planned messages in groups as they come: the files of a group are
 * written while the group before it commits and the next one is planned, and
 * groups commit in order, so the ids keep the order of the messages. Once a
 * group fails, every later group's files are deleted instead, and the failure
 * rejects a later `add`, or `end`.
 */
class GroupPipeline {
  private planned: Planned[] = [];
  private bytes = 0;
  private storing: Promise<unknown> = Promise.resolve();
  /** The groups under way, oldest first. */
  private underWay: Promise<unknown>[] = [];

  /** `ids` receives the new ids in order; `committed` is told after each group's commit (also a failed one). */
  constructor(
    private readonly ctx: StoreContext,
    readonly ids: number[],
    private readonly committed?: () => void,
  ) {}

  async add(p: Planned): Promise<void> {
    this.planned.push(p);
    this.bytes += p.bytes.length;
    if (groupFull(this.planned) || this.bytes >= BYTES_PER_BATCH) await this.flush();
  }

  /** Stores what is planned; resolves when every group is stored, rejects with the first failure. */
  async end(): Promise<void> {
    await this.flush();
    await this.storing;
  }

  /** Waits for the groups under way, whatever their outcome. */
  async settled(): Promise<void> {
    await this.storing.catch(() => undefined);
  }

  private async flush(): Promise<void> {
    const group = this.planned;
    this.planned = [];
    this.bytes = 0;
    if (group.length === 0) return;
    const { ctx } = this;
    // A failure ends the planning here.
    while (this.underWay.length >= GROUPS_AHEAD) await this.underWay.shift();
    const before = this.storing;
    const written = writeGroup(ctx, group);
    this.storing = (async () => {
      const w = await written;
      try {
        await before;
      } catch (e) {
        await discardGroup(ctx, w);
        throw e;
      }
      try {
        await commitGroup(ctx, w, this.ids);
      } finally {
        this.committed?.();
      }
    })();
    this.storing.catch(() => undefined);
    this.underWay.push(this.storing);
  }
}

function itemBytes(item: FetchedItem): Uint8Array {
  if (item.bytes) return item.bytes;
  if (item.raw !== undefined) return new TextEncoder().encode(item.raw);
  return new Uint8Array(0);
}

export async function heldUids(ctx: StoreContext, accountId: string, path: string, uidvalidity: number | null): Promise<number[]> {
  // A message moved or erased here is still in the folder on the server until its pending
  // operation is pushed: it counts as held, so that a sync does not fetch it in again.
  const rows = await ctx.sql.query<{ uid: number }>(
    `select uid from messages where account = ? and folder = ? and uidvalidity is ? and uid is not null
     union select uid from pending where account = ? and folder = ? and uidvalidity is ? order by uid`,
    [accountId, path, uidvalidity, accountId, path, uidvalidity],
  );
  return rows.map((r) => r.uid);
}

/** A row without a UID, as the matching of fetched messages reads it. */
interface UidLess {
  id: number;
  size: number;
  file: string | null;
}

/** The id of a row without a UID whose size and bytes are the fetched message's (taken out of `loose`), or undefined. */
async function sameBytes(ctx: StoreContext, loose: UidLess[], item: FetchedItem, bytes: Uint8Array): Promise<number | undefined> {
  if (loose.length === 0 || item.headersOnly) return undefined;
  const size = item.size || bytes.length;
  for (let i = 0; i < loose.length; i++) {
    const r = loose[i];
    if (r.size !== size || !r.file) continue;
    const stored = await ctx.files.get(r.file).catch(() => null);
    if (!stored || stored.length !== bytes.length || !stored.every((b, j) => b === bytes[j])) continue;
    loose.splice(i, 1);
    return r.id;
  }
  return undefined;
}

export async function putFetched(
  ctx: StoreContext,
  accountId: string,
  path: string,
  uidvalidity: number | null,
  items: readonly FetchedItem[],
): Promise<number[]> {
  if (items.length === 0) return [];
  const f = await folder(ctx, accountId, path);
  const directory = folderDirectory(accountId, path, f ? f.delimiter : null);
  // Only the items' own UIDs are looked up, so the cost does not grow with the folder. A message
  // moved or erased here whose operation is not pushed yet is held too (see heldUids).
  const uids = JSON.stringify(items.map((i) => i.uid));
  const held = new Set(
    (
      await ctx.sql.query<{ uid: number }>(
        `select uid from messages where account = ? and folder = ? and uidvalidity is ? and uid in (select value from json_each(?))
         union select uid from pending where account = ? and folder = ? and uidvalidity is ? and uid in (select value from json_each(?))`,
        [accountId, path, uidvalidity, uids, accountId, path, uidvalidity, uids],
      )
    ).map((r) => r.uid),
  );
  const refusesKeywords = f?.keywords === 0;
  // Copies this computer put there itself (appends, moves) wait without a UID, found again by their
  // Message-ID, or, without one, by their size and bytes.
  const own = new Map<string, number>();
  const loose: UidLess[] = [];
  for (const r of await ctx.sql.query<UidLess & { message_id: string | null } & Record<string, unknown>>(
    "select id, message_id, size, file from messages where account = ? and folder = ? and uid is null order by id desc",
    [accountId, path],
  )) {
    if (r.message_id !== null) own.set(r.message_id, r.id);
    else loose.push(r);
  }
  const updates: Statement[] = [];
  const added: number[] = [];
  const groups = new GroupPipeline(ctx, added);
  // Messages are parsed ahead of the one being planned (in the ingest workers when the store has them), in item order.
  const ingest = ctx.ingest ?? ingestMessage;
  const parsing: (Promise<IngestedMessage | null> | undefined)[] = new Array(items.length);
  let ahead = 0;
  const parseAhead = (at: number) => {
    for (; ahead < Math.min(at + PARSE_AHEAD, items.length); ahead++) {
      const i = ahead;
      const item = items[i];
      if (held.has(item.uid)) continue;
      const raw = itemBytes(item);
      // A worker gets a copy: the message being stored goes now, those after it while this task has room.
      if (i > at && !roomFor(raw.length)) break;
      handedOver(raw.length);
      const meta = { uid: item.uid, flags: item.flags, internalDate: item.internalDate, size: item.size, headersOnly: item.headersOnly };
      parsing[i] = ingest(raw, meta).catch(() => null);
    }
  };
  try {
    for (let at = 0; at < items.length; at++) {
      const item = items[at];
      parseAhead(at);
      const flags = item.flags.map((x) => x.toLowerCase());
      const has = (name: string) => flags.includes(name);
      const colour = flagColourFromFlags(flags);
      const mdn = has("$mdnsent");
      const tags = tagsColumn(tagKeywords(flags));
      if (held.has(item.uid)) {
        updates.push({
          sql: `update messages set seen = ?, flagged = ?, answered = ?, draft = ?, flag_colour = ?,
              mdn_sent = case when ? then 1 else mdn_sent end${refusesKeywords ? "" : ", tags = ?"}
            where account = ? and folder = ? and uid = ? and uidvalidity is ?`,
          params: [
            flag(has("\\seen")), flag(has("\\flagged")), flag(has("\\answered")), flag(has("\\draft")), colour, flag(mdn),
            ...(refusesKeywords ? [] : [tags]),
            accountId, path, item.uid, uidvalidity,
          ],
        });
        continue;
      }
      const bytes = itemBytes(item);
      const parsed = await parsing[at];
      parsing[at] = undefined;
      if (!parsed) continue;
      held.add(item.uid);
      const mine = parsed.row.message_id ? own.get(parsed.row.message_id) : await sameBytes(ctx, loose, item, bytes);
      if (mine !== undefined) {
        own.delete(parsed.row.message_id!);
        updates.push({ sql: "update messages set uid = ?, uidvalidity = ? where id = ?", params: [item.uid, uidvalidity, mine] });
        continue;
      }
      await groups.add(
        plan(
          ctx,
          {
            account: accountId, folder: path, directory, uidvalidity, uid: item.uid, headersOnly: item.headersOnly,
            role: f?.role ?? null, colour, mdnSent: mdn, tags,
          },
          bytes,
          parsed,
        ),
      );
    }
    await groups.end();
    for (let i = 0; i < updates.length; i += 500) await ctx.sql.batch(updates.slice(i, i + 500));
  } finally {
    await groups.settled();
    await refreshCounts(ctx, accountId, path);
  }
  return added;
}

async function localPlanned(
  ctx: StoreContext,
  accountId: string,
  path: string,
  f: MailFolder | null,
  bytes: Uint8Array,
  flags: LocalFlags,
  date: number | undefined,
  ingest: Ingest = ingestMessage,
): Promise<Planned> {
  const imapFlags = (
    [
      ["seen", "\\Seen"],
      ["flagged", "\\Flagged"],
      ["answered", "\\Answered"],
      ["draft", "\\Draft"],
    ] as const
  )
    .filter(([key]) => flags[key] === true)
    .map(([, name]) => name);
  const parsed = await ingest(bytes, {
    uid: 0,
    flags: imapFlags,
    internalDate: date === undefined ? null : imapDateTime(date),
    size: bytes.length,
    headersOnly: false,
  });
  if (date !== undefined) parsed.date = date;
  const keys = typeof flags.tags === "string" ? tagsFromColumn(flags.tags) : (flags.tags ?? []);
  const target: StoreTarget = {
    account: accountId, folder: path, directory: folderDirectory(accountId, path, f ? f.delimiter : "/"),
    uidvalidity: null, uid: null, headersOnly: false, role: f?.role ?? null, colour: null, mdnSent: false,
    tags: tagsColumn(keys),
  };
  return plan(ctx, target, bytes, parsed);
}

export async function putLocal(
  ctx: StoreContext,
  accountId: string,
  path: string,
  bytes: Uint8Array,
  flags: LocalFlags = {},
  date?: number,
): Promise<number> {
  const f = await folder(ctx, accountId, path);
  const [id] = await storeAll(ctx, [await localPlanned(ctx, accountId, path, f, bytes, flags, date)]);
  return id;
}

/** One message to store in a folder of this computer. */
export interface LocalItem {
  bytes: Uint8Array;
  flags?: LocalFlags;
  date?: number;
}

/**
 * Stores messages into one folder of this computer as they come from
 * `items`, in order, in shared batches: while the messages ahead are parsed
 * (by the ingest workers where there are some), the groups before them are
 * written and committed. The ids of those stored are pushed to `ids` (also
 * when a later one, or the sequence itself, fails and this rejects);
 * `stored` is told the running count after each group. What was read before
 * a failure of the sequence is stored first; the folder is recounted at the end.
 */
export async function putLocalStream(
  ctx: StoreContext,
  accountId: string,
  path: string,
  items: Iterable<LocalItem> | AsyncIterable<LocalItem>,
  ids: number[] = [],
  stored?: (count: number) => void,
): Promise<number[]> {
  const f = await folder(ctx, accountId, path);
  const groups = new GroupPipeline(ctx, ids, () => stored?.(ids.length));
  const parsing: Promise<Planned>[] = [];
  const source = Symbol.asyncIterator in items ? items[Symbol.asyncIterator]() : (async function* () { yield* items; })();
  let readFailure: { error: unknown } | null = null;
  try {
    for (;;) {
      let next: IteratorResult<LocalItem>;
      try {
        next = await source.next();
      } catch (e) {
        readFailure = { error: e };
        break;
      }
      if (next.done) break;
      const item = next.value;
      const p = localPlanned(ctx, accountId, path, f, item.bytes, item.flags ?? {}, item.date, ctx.ingest);
      p.catch(() => undefined);
      parsing.push(p);
      if (parsing.length >= PARSE_AHEAD) await groups.add(await parsing.shift()!);
    }
    while (parsing.length > 0) await groups.add(await parsing.shift()!);
    await groups.end();
  } finally {
    if (!readFailure) await source.return?.();
    await groups.settled();
    await refreshCounts(ctx, accountId, path);
  }
  if (readFailure) throw readFailure.error;
  return ids;
}

export async function putLocalMany(
  ctx: StoreContext,
  accountId: string,
  path: string,
  items: readonly LocalItem[],
  ids: number[] = [],
): Promise<number[]> {
  return putLocalStream(ctx, accountId, path, items, ids);
}

export async function get(ctx: StoreContext, id: number): Promise<MessageRow | null> {
  const rows = await ctx.sql.query("select * from messages where id = ?", [id]);
  return rows.length === 0 ? null : decodeRow(rows[0]);
}

/**
 * Every row of a folder after `afterId`, in id order, a page at a time: also
 * those a pending reminder keeps out of the listings (exports and copies take
 * the whole folder).
 */
export async function folderPage(ctx: StoreContext, account: string, folder: string, afterId: number, limit: number): Promise<MessageRow[]> {
  const rows = await ctx.sql.query("select * from messages where account = ? and folder = ? and id > ? order by id limit ?", [
    account,
    folder,
    afterId,
    limit,
  ]);
  return rows.map(decodeRow);
}

/** How many messages of these folders are kept only as headers. */
export async function headersOnlyCount(ctx: StoreContext, account: string, folders: readonly string[]): Promise<number> {
  if (folders.length === 0) return 0;
  const rows = await ctx.sql.query<{ n: number }>(
    `select count(*) as n from messages where account = ? and headers_only = 1 and folder in (${folders.map(() => "?").join(", ")})`,
    [account, ...folders],
  );
  return Number(rows[0]?.n ?? 0);
}

/** Rows of the given ids that exist, in id order. */
export async function getMany(ctx: StoreContext, ids: readonly number[]): Promise<MessageRow[]> {
  if (ids.length === 0) return [];
  const rows = await ctx.sql.query(`select * from messages where ${IN_IDS("id")} order by id`, [JSON.stringify(ids)]);
  return rows.map(decodeRow);
}

export async function replaceBody(ctx: StoreContext, id: number, bytes: Uint8Array): Promise<void> {
  const row = await get(ctx, id);
  if (!row) return;
  const parsed = await ingestMessage(bytes, {
    uid: row.uid ?? 0,
    flags: [],
    internalDate: imapDateTime(row.date),
    size: bytes.length,
    headersOnly: false,
  });
  // Keep the old bytes so that a failed batch can put them back: row and file stay as they were.
  let previous: Uint8Array | null = null;
  if (row.file) {
    previous = await ctx.files.get(row.file).catch(() => null);
    await ctx.files.put(row.file, bytes);
  }
  const p = parsed.row;
  try {
    await ctx.sql.batch([
      {
        sql: `update messages set headers_only = 0, size = ?, snippet = ?, attachments = ?, has_attachments = ?, invite = ?
              where id = ?`,
        params: [
          p.size || bytes.length, p.snippet, JSON.stringify(p.attachments), flag(p.has_attachments),
          parsed.invite == null ? null : JSON.stringify(parsed.invite), id,
        ],
      },
      { sql: "delete from messages_fts where rowid = ?", params: [id] },
      {
        sql: "insert into messages_fts (rowid, subject, people, body) values (?, ?, ?, ?)",
        params: [id, parsed.search.subject, parsed.search.people, parsed.search.body],
      },
    ]);
  } catch (e) {
    if (row.file && previous !== null) {
      const file = row.file;
      const old = previous;
      await quietly(() => ctx.files.put(file, old));
    }
    throw e;
  }
}

export async function missingBodies(
  ctx: StoreContext,
  accountId: string,
  path: string,
  largest: number,
  since: number | undefined,
  limit: number,
): Promise<{ id: number; uid: number; size: number }[]> {
  return ctx.sql.query<{ id: number; uid: number; size: number }>(
    `select id, uid, size from messages where account = ? and folder = ? and headers_only = 1 and uid is not null
     and size <= ? and date >= ? order by date desc, id desc limit ?`,
    [accountId, path, largest, since ?? 0, limit],
  );
}

export async function raw(ctx: StoreContext, id: number): Promise<Uint8Array | null> {
  try {
    const rows = await ctx.sql.query<{ file: string | null }>("select file from messages where id = ?", [id]);
    const file = rows[0]?.file;
    if (!file) return null;
    return await ctx.files.get(file);
  } catch {
    return null;
  }
}

const CANDIDATE_PAGE = 500;
const truthy = (v: unknown) => v === 1 || v === true;

/**
 * The conversations that can be among the first `count` of a conversation list
 * in time order: those of the newest rows, walked by date until `count`
 * conversations were seen, and those holding a message whose reminder fired
 * after its date. A conversation outside both has no message newer than the
 * walk's last row, so each walked conversation comes before it.
 */
async function candidateConversations(ctx: StoreContext, query: ListQuery, count: number): Promise<[string, string][]> {
  const view = viewConditions(query);
  const key = conversationKeySql("m");
  const seen = new Map<string, [string, string]>();
  const note = (r: { a: string; k: string }) => seen.set(JSON.stringify([r.a, r.k]), [r.a, r.k]);
  // Asked at once, beside the walk: its answer is added after the walked ones.
  const reminded = reminderConversations(ctx, view);
  reminded.catch(() => undefined);
  // Conversations are mostly short: twice as many rows as conversations usually suffice.
  for (let offset = 0, size = Math.max(50, count * 2); seen.size < count; offset += size, size = CANDIDATE_PAGE) {
    const page = await ctx.sql.query<{ a: string; k: string }>(
      `select m.account as a, ${key} as k from messages m where ${view.sql} order by m.date desc, m.id desc limit ${size} offset ${offset}`,
      view.params,
    );
    for (const r of page) {
      if (seen.size >= count) break;
      note(r);
    }
    if (page.length < size) break;
  }
  for (const r of await reminded) note(r);
  return [...seen.values()];
}

/** The conversations of the view holding a message whose reminder fired after its date: they sort by that later time. */
function reminderConversations(ctx: StoreContext, view: SqlPiece): Promise<{ a: string; k: string }[]> {
  return ctx.sql.query<{ a: string; k: string }>(
    `select distinct m.account as a, ${conversationKeySql("m")} as k from messages m indexed by messages_reminded
     where m.reminded is not null and m.reminded > m.date and ${view.sql}`,
    view.params,
  );
}

/**
 * A page of a conversation list in time order after a cursor ("Show more"),
 * without reading the whole view. Rows at or before the cursor's time are
 * walked newest first, in growing pages, and the list is computed over the
 * conversations walked (plus those whose reminder fired after a message's
 * date) until it fills the page or the walk ends. A walked conversation may
 * still have a message after the cursor and so belong to an earlier page; the
 * list leaves it out. One not walked has no message after the last row walked
 * (or fired reminder), so every walked conversation that is listed comes
 * before it.
 */
async function conversationsAfter(ctx: StoreContext, query: ListQuery, before: { date: number; id: number }): Promise<Row[]> {
  const view = viewConditions(query);
  const key = conversationKeySql("m");
  const { limit, wanted } = pageOf(query);
  const seen = new Map<string, [string, string]>();
  const note = (r: { a: string; k: string }) => seen.set(JSON.stringify([r.a, r.k]), [r.a, r.k]);
  for (const r of await reminderConversations(ctx, view)) note(r);
  for (let offset = 0, size = Math.max(CANDIDATE_PAGE, wanted * 2); ; offset += size, size *= 2) {
    const page = await ctx.sql.query<{ a: string; k: string }>(
      `select m.account as a, ${key} as k from messages m where ${view.sql} and m.date <= ?
       order by m.date desc, m.id desc limit ${size} offset ${offset}`,
      [...view.params, before.date],
    );
    for (const r of page) note(r);
    const statement = listStatement(query, [...seen.values()])!;
    const rows = await ctx.sql.query<Row>(statement.sql, statement.params);
    if (rows.length >= limit || page.length < size) return rows;
  }
}

/**
 * The conversations among `pairs` ([account, key]) that hold a row of the view
 * passing `filter`, each looked up by its key through an index (thread key,
 * Message-ID, id), so the cost grows with the pairs, not the folder.
 */
async function passingConversations(
  ctx: StoreContext,
  view: SqlPiece,
  filter: QuickFilter,
  pairs: readonly [string, string][],
): Promise<[string, string][]> {
  if (pairs.length === 0) return [];
  const passes = passingRow(view, filter, "p.a", "p.k");
  const rows = await ctx.sql.query<{ a: string; k: string }>(
    `select p.a, p.k from (select json_extract(value, '$[0]') as a, json_extract(value, '$[1]') as k from json_each(?)) p
     where ${passes.sql}`,
    [JSON.stringify(pairs), ...passes.params],
  );
  return rows.map((r) => [r.a, r.k]);
}

/**
 * SQL: the conversation of account `a` and key `k` (expressions) holds a row
 * of the view passing `filter`, looked up by its key through an index: of the
 * flagged rows by conversation key when only flagged rows pass, else of
 * thread key, Message-ID and id.
 */
function passingRow(view: SqlPiece, filter: QuickFilter, a: string, k: string): SqlPiece {
  const key = conversationKeySql("m");
  if (filter.flagged) {
    return {
      sql: `exists (select 1 from messages m indexed by messages_flagged_conv
        where m.account = ${a} and ${key} = ${k} and m.flagged = 1 and (${view.sql}) and (${filter.sql}))`,
      params: [...view.params, ...filter.params],
    };
  }
  // Each way names its index: left to itself, SQLite reads the folder's passing rows through a partial index.
  const rowOf = (index: string, way: string) =>
    `exists (select 1 from messages m ${index} where ${way} and (${view.sql}) and (${filter.sql}) and ${key} = ${k})`;
  const params = [...view.params, ...filter.params];
  return {
    sql: `(${rowOf("indexed by messages_thread", `m.account = ${a} and m.thread_key = ${k}`)}
       or (substr(${k}, 1, 4) = 'ref:' and ${rowOf("indexed by messages_msgid", `m.message_id = substr(${k}, 5) and m.account = ${a}`)})
       or (substr(${k}, 1, 3) = 'id:' and ${rowOf("not indexed", `m.id = cast(substr(${k}, 4) as integer) and m.account = ${a}`)}))`,
    params: [...params, ...params, ...params],
  };
}

/**
 * The first pass of `filteredConversations` as one statement: the walk of
 * passing rows, the date bound, the conversations around it that hold a
 * passing row, and the list over them. Null when that pass cannot know the
 * list (the caller then walks further), or when the answer has no rows.
 */
async function filteredConversationsAtOnce(ctx: StoreContext, query: ListQuery, filter: QuickFilter): Promise<Row[] | null> {
  const view = viewConditions(query);
  const key = conversationKeySql("m");
  const { limit, wanted } = pageOf(query);
  // The walk finds the bound; with flagged rows it need not find the passing conversations too, as
  // asking the index of flagged rows costs less than reading more rows of the walk.
  const walk = filter.flagged ? Math.max(200, wanted * 2) : Math.max(CANDIDATE_PAGE, wanted * 2);
  const passes = passingRow(view, filter, "r.a", "r.k");
  const prelude: Prelude = {
    with: `q_walk as materialized (select m.account as a, ${key} as k, m.date as d from messages m where ${view.sql} and ${filter.sql}
          order by m.date desc, m.id desc limit ${walk}),
      q_pass as materialized (select a, k, max(d) as d from q_walk group by a, k),
      q_out(x) as materialized (select (select count(*) from q_walk) < ${walk}),
      q_bound(d) as materialized (select d from q_pass order by d desc limit 1 offset ${wanted - 1}),
      q_around as materialized (
        select m.account as a, ${key} as k from messages m where ${view.sql} and m.date >= (select d from q_bound)
        union all
        select m.account, ${key} from messages m indexed by messages_reminded
          where m.reminded is not null and m.reminded > m.date and ${view.sql}),
      q_cand(a, k) as (
        select a, k from q_pass where (select x from q_out)
        union
        select r.a, r.k from q_around r where not (select x from q_out)
          and (${filter.flagged ? "" : "exists (select 1 from q_pass p where p.a = r.a and p.k = r.k) or "}${passes.sql}))`,
    params: [...view.params, ...filter.params, ...view.params, ...view.params, ...passes.params],
    select: "select a, k from q_cand",
    column: "(select x from q_out) as _out, (select d from q_bound) as _bound",
  };
  const statement = listStatement(query, prelude)!;
  const rows = await ctx.sql.query<Row>(statement.sql, statement.params);
  const last = rows[rows.length - 1];
  if (last === undefined) return null;
  // As the walk of filteredConversations decides: the walk ran out, or a full page reaches no further than the bound.
  // (As a condition of the statement this costs more than the rows' keys dropped here: it makes SQLite keep the page.)
  const known = truthy(last._out) || (last._bound != null && rows.length >= limit && Number(last._when) >= Number(last._bound));
  if (!known) return null;
  for (const r of rows) {
    delete r._out;
    delete r._bound;
  }
  return rows;
}

/**
 * A conversation list with a quick filter (unread, flagged, a colour). A
 * conversation passes only when one of its rows passes `filter`. The passing
 * rows are walked newest first (through the partial indexes) until `wanted`
 * conversations are seen; the date `d` of the row that made them `wanted` is a
 * bound: at least `wanted` passing conversations have a message at or after
 * it. Any conversation that can be among the first `wanted` has a message at or
 * after `d` (or a reminder that fired after its date), so the candidates are
 * the conversations of the view's rows from `d` on, kept when they hold a
 * passing row. When the page comes out short or reaches before `d` (a filter
 * that holds for the conversation, not for each row passing `filter`), the
 * walk goes on with twice as many; when the passing rows run out, their
 * conversations are all the candidates.
 */
async function filteredConversations(ctx: StoreContext, query: ListQuery, filter: QuickFilter): Promise<Row[]> {
  const atOnce = await filteredConversationsAtOnce(ctx, query, filter);
  if (atOnce !== null) return atOnce;
  const view = viewConditions(query);
  const key = conversationKeySql("m");
  const page = pageOf(query);
  const limit = page.limit;
  let wanted = page.wanted;
  const run = async (candidates: [string, string][]) => {
    const statement = listStatement(query, candidates)!;
    return ctx.sql.query<Row>(statement.sql, statement.params);
  };
  // Every conversation of the rows walked, in the order first seen, with the date it was first seen at.
  const passing = new Map<string, [string, string]>();
  const firstSeen: number[] = [];
  let walked = 0;
  for (;;) {
    let exhausted = false;
    while (!exhausted && passing.size < wanted) {
      const size = Math.max(CANDIDATE_PAGE, wanted * 2, walked);
      const page = await ctx.sql.query<{ a: string; k: string; d: number }>(
        `select m.account as a, ${key} as k, m.date as d from messages m where ${view.sql} and ${filter.sql}
         order by m.date desc, m.id desc limit ${size} offset ${walked}`,
        [...view.params, ...filter.params],
      );
      walked += page.length;
      for (const r of page) {
        const id = JSON.stringify([r.a, r.k]);
        if (passing.has(id)) continue;
        passing.set(id, [r.a, r.k]);
        firstSeen.push(r.d);
      }
      exhausted = page.length < size;
    }
    // Every passing conversation has a passing row, so when they run out, the walk has them all.
    if (exhausted) return run([...passing.values()]);
    const bound = firstSeen[wanted - 1];
    const around = new Map<string, [string, string]>();
    const note = (r: { a: string; k: string }) => around.set(JSON.stringify([r.a, r.k]), [r.a, r.k]);
    const [fromBound, reminded] = await Promise.all([
      ctx.sql.query<{ a: string; k: string }>(
        `select distinct m.account as a, ${key} as k from messages m where ${view.sql} and m.date >= ?`,
        [...view.params, bound],
      ),
      reminderConversations(ctx, view),
    ]);
    for (const r of [...fromBound, ...reminded]) note(r);
    const known = [...around.entries()].filter(([id]) => passing.has(id)).map(([, pair]) => pair);
    const unknown = [...around.entries()].filter(([id]) => !passing.has(id)).map(([, pair]) => pair);
    const rows = await run([...known, ...(await passingConversations(ctx, view, filter, unknown))]);
    if (rows.length >= limit && Number(rows[rows.length - 1]._when) >= bound) return rows;
    wanted *= 2;
  }
}

/** How many of the newest rows a search first walks for its newest matches, at the least. */
const SEARCH_WALK = 2000;
/** Up to how many matches a search reads all of them by id at once instead of walking the newest rows. */
const FEW_MATCHES = 500;

/**
 * A search list newest first as one statement, or, when that cannot know
 * the list, how many rows it walked and how many of them matched, for a
 * longer walk. The rows from the date of the `walk`-th newest row on are
 * taken from a date index alone (it holds the id), and the full-text index is
 * asked only for ids between the least and the greatest of them (the one time
 * it is asked, when the walk finds enough); the rows of those matches are
 * read. When at least limit + offset of them pass the view, they are the
 * first by date, as every other row is older. Otherwise the full-text index
 * is asked for up to `FEW_MATCHES` + 1 matches: no more than `FEW_MATCHES`
 * are all the rows there can be (a rare word, several words). Rows whose
 * reminder fired after their date sort by that time: they are added
 * wherever they are. The ids found go straight into the list's own query.
 */
async function searchNewest(
  ctx: StoreContext,
  query: ListQuery,
  match: string,
  walk: number,
): Promise<{ rows: Row[] } | { walked: number; hits: number }> {
  const view = searchConditions(query);
  const { wanted } = pageOf(query);
  // A folder's rows come in date order from its own index; others from the date index of all rows.
  const inFolder = query.account !== undefined && query.folder !== undefined;
  const dated = inFolder ? "messages m indexed by messages_folder where m.account = ? and m.folder = ?" : "messages m indexed by messages_date where 1";
  const datedParams = inFolder ? [query.account, query.folder] : [];
  // A limit is worked out once, before any row is read (a condition would be checked on every row):
  // the full-text index is not asked for the few matches when the walk found enough.
  const prelude: Prelude = {
    with: `s_edge as materialized (select m.date from ${dated} order by m.date desc limit 1 offset ${walk - 1}),
      s_walk as materialized (
        select m.id from ${dated} and m.date >= coalesce((select date from s_edge), -9223372036854775808)
        union
        select m.id from messages m indexed by messages_reminded where m.reminded is not null and m.reminded > m.date),
      s_range(lo, hi) as materialized (select coalesce(min(id), 0), coalesce(max(id), -1) from s_walk),
      s_hits as materialized (select m.id, m.reminded is not null and m.reminded > m.date as late
        from s_walk w cross join messages m on m.id = w.id
        where w.id in (select rowid from messages_fts where messages_fts match ?
            and rowid >= (select lo from s_range) and rowid <= (select hi from s_range))
          and ${view.sql}),
      s_enough(x) as materialized (select (select date from s_edge) is null or (select count(*) from s_hits where not late) >= ${wanted}),
      s_few as materialized (select rowid as id from messages_fts where messages_fts match ?
        limit case when (select x from s_enough) then 0 else ${FEW_MATCHES + 1} end),
      s_found(id) as (select id from s_hits where (select x from s_enough)
        union all select id from s_few where (select count(*) from s_few) <= ${FEW_MATCHES}
        union all select * from (select id from s_walk limit case when (select x from s_enough) or (select count(*) from s_few) <= ${FEW_MATCHES} then 0 else 1 end))`,
    params: [...datedParams, ...datedParams, match, ...view.params, match],
    select: "select id from s_found",
    column: `((select x from s_enough) or (select count(*) from s_few) <= ${FEW_MATCHES}) as _complete,
      (select count(*) from s_walk) as _walked, (select count(*) from s_hits where not late) as _hits`,
  };
  const statement = listStatement(query, undefined, prelude)!;
  const rows = await ctx.sql.query<Row>(statement.sql, statement.params);
  // No rows carry no answer of the walk: it is asked for alone.
  const first = rows[0] ?? (await ctx.sql.query<Row>(`with ${prelude.with} select ${prelude.column}`, prelude.params))[0];
  if (!truthy(first._complete)) return { walked: Number(first._walked), hits: Number(first._hits) };
  for (const r of rows) {
    delete r._complete;
    delete r._walked;
    delete r._hits;
  }
  return { rows };
}

/**
 * A search list newest first as one statement that asks the full-text index
 * once, for its matches of the highest ids, or, when those cannot show the
 * list, how many of the newest rows a walk should take to meet enough. When there are fewer than it asked for, they are all the rows
 * there can be. Otherwise the rows of the highest of them are read, and the
 * (limit + offset)-th newest of those in the view is a bound: a match not
 * read has a lower id, so it can only come before the bound when it is a row
 * of a lower id dated at or after the bound (from the date index alone; mostly none, as
 * ids grow with time) or a row whose reminder fired after its date; those
 * few are checked against the full-text index in the same statement.
 */
async function searchByIds(ctx: StoreContext, query: ListQuery, match: string): Promise<{ rows: Row[] } | { walk: number }> {
  const view = searchConditions(query);
  const { wanted } = pageOf(query);
  const asked = Math.max(FEW_MATCHES, wanted * 2) + 1;
  // Rows read for the bound: the matches of the highest ids, twice as many as the list wants, or all
  // that were asked for when a quick filter lets only some of them pass.
  const quick = query.unread === true || query.flagged === true || query.colour !== undefined;
  const near = quick ? asked : Math.min(asked, Math.max(200, wanted * 2));
  const complete = `((select n from i_low) < ${asked} or exists (select 1 from i_bound))`;
  const whenAll = (all: boolean) => `limit case when (select n from i_low) < ${asked} then ${all ? -1 : 0} else ${all ? 0 : -1} end`;
  const prelude: Prelude = {
    with: `i_top as materialized (select rowid as id from messages_fts where messages_fts match ? order by rowid desc limit ${asked}),
      i_low(n) as materialized (select count(*) from i_top),
      i_near as materialized (select id from i_top order by id desc limit ${near}),
      i_lo(lo) as materialized (select min(id) from i_near),
      i_rows as materialized (select m.id, m.date, m.reminded is not null and m.reminded > m.date as late
        from i_near f cross join messages m on m.id = f.id where ${view.sql}),
      i_bound as materialized (select date from i_rows where not late order by date desc, id desc limit 1 offset ${wanted - 1}),
      i_strays as materialized (
        select m.id from messages m indexed by messages_date where m.date >= (select date from i_bound) and m.id < (select lo from i_lo)
        union
        select m.id from messages m indexed by messages_reminded where m.reminded is not null and m.reminded > m.date
          and m.id < (select lo from i_lo)),
      i_found(id) as (select * from (select id from i_top ${whenAll(true)})
        union
        select * from (select * from (select id from i_rows where not late order by date desc, id desc limit ${wanted}) ${whenAll(false)})
        union
        select * from (select id from i_rows where late ${whenAll(false)})
        union
        select * from (select w.id from i_strays w where w.id in (select rowid from messages_fts where messages_fts match ?
          and rowid >= (select min(id) from i_strays) and rowid < (select lo from i_lo)) ${whenAll(false)}))`,
    params: [match, ...view.params, match],
    // Without the list, one row still carries the answer of the bound.
    select: `select id from i_found limit case when ${complete} then -1 else 1 end`,
    column: `${complete} as _complete, (select count(*) from i_rows where not late) as _passed,
      (select max(id) - min(id) + 1 from i_near) as _span`,
  };
  const statement = listStatement(query, undefined, prelude)!;
  const rows = await ctx.sql.query<Row>(statement.sql, statement.params);
  const first = rows[0] ?? (await ctx.sql.query<Row>(`with ${prelude.with} select ${prelude.column}`, prelude.params))[0];
  if (!truthy(first._complete)) {
    // The rows read held `passed` rows of the view among `span` ids: a walk of the newest rows that should meet enough.
    const passed = Number(first._passed);
    const span = Number(first._span ?? 0);
    return { walk: passed > 0 ? Math.ceil((span * wanted * 1.5) / passed) : span * 16 };
  }
  for (const r of rows) {
    delete r._complete;
    delete r._passed;
    delete r._span;
  }
  return { rows };
}

/**
 * A search list newest first: walks the newest rows, longer each time the
 * walk held too few matches (as far as the matches found so far suggest is
 * enough), so a search reads the rows of its newest matches, not of all of
 * them.
 */
async function searchByWalking(ctx: StoreContext, query: ListQuery, match: string): Promise<Row[]> {
  const { wanted } = pageOf(query);
  const byIds = await searchByIds(ctx, query, match);
  if ("rows" in byIds) return byIds.rows;
  for (let walk = Math.max(SEARCH_WALK, wanted * 4, byIds.walk); ; ) {
    const got = await searchNewest(ctx, query, match, walk);
    if ("rows" in got) return got.rows;
    const guess = got.hits > 0 ? Math.ceil((got.walked * wanted * 1.5) / got.hits) : got.walked * 16;
    walk = Math.max(walk * 2, guess);
  }
}

/**
 * A conversation list in time order as one statement, or null when the walk
 * of the view's newest rows met too few conversations (the statement then
 * answers no rows; so it does for an empty view, which tells nothing). The
 * candidates are every conversation of the newest `walk` rows and those
 * holding a message whose reminder fired after its date; when the walk met
 * `count` conversations or every row of the view, a conversation outside
 * them has no message newer than the walk's last row, so `count` walked
 * conversations come before it. When the walk is short of conversations (long
 * ones), a walk eight times as long runs in the same statement; otherwise its
 * limit is 0, worked out before it reads a row.
 */
async function newestConversations(ctx: StoreContext, query: ListQuery, count: number): Promise<Row[] | null> {
  const view = viewConditions(query);
  const key = conversationKeySql("m");
  // Conversations are mostly short: twice as many rows as conversations usually suffice.
  const walk = Math.max(50, count * 2);
  const further = walk * 8;
  const walked = (name: string, limit: string) =>
    `${name} as materialized (select m.account as a, ${key} as k from messages m where ${view.sql}
          order by m.date desc, m.id desc limit ${limit})`;
  const prelude: Prelude = {
    with: `${walked("c_walk", String(walk))},
      c_seen as materialized (select distinct a, k from c_walk),
      c_short(x) as materialized (select (select count(*) from c_walk) = ${walk} and (select count(*) from c_seen) < ${count}),
      ${walked("c_further", `case when (select x from c_short) then ${further} else 0 end`)},
      c_conv as materialized (select a, k from c_seen where not (select x from c_short)
        union
        select distinct a, k from c_further
        union
        select m.account, ${key} from messages m indexed by messages_reminded
          where m.reminded is not null and m.reminded > m.date and ${view.sql})`,
    params: [...view.params, ...view.params, ...view.params],
    select: "select a, k from c_conv",
    only: `(not (select x from c_short) or (select count(*) from c_further) < ${further}
      or (select count(*) from (select distinct a, k from c_further)) >= ${count})`,
  };
  const statement = listStatement(query, prelude)!;
  const rows = await ctx.sql.query<Row>(statement.sql, statement.params);
  return rows.length === 0 ? null : rows;
}

export async function list(ctx: StoreContext, query: ListQuery): Promise<MessageRow[]> {
  let statement = listStatement(query);
  if (statement === null) return [];
  if (searchByNewest(query)) {
    return (await searchByWalking(ctx, query, matchQuery(query.search!)!)).map(decodeRow);
  }
  if (conversationsByCandidates(query)) {
    if (query.before !== undefined) return (await conversationsAfter(ctx, query, query.before)).map(decodeRow);
    const filter = quickFilterRows(query);
    if (filter !== null) return (await filteredConversations(ctx, query, filter)).map(decodeRow);
    const count = pageOf(query).wanted;
    const rows = await newestConversations(ctx, query, count);
    if (rows !== null) return rows.map(decodeRow);
    statement = listStatement(query, await candidateConversations(ctx, query, count))!;
  }
  const rows = await ctx.sql.query<Row>(statement.sql, statement.params);
  return rows.map(decodeRow);
}

/** The number of messages of a plain list (see countStatement), without reading them. */
export async function count(ctx: StoreContext, query: ListQuery): Promise<number> {
  const piece = countStatement(query);
  const rows = await ctx.sql.query<{ n: number }>(piece.sql, piece.params);
  return rows[0]?.n ?? 0;
}

export async function thread(
  ctx: StoreContext,
  row: { id: number; account: string; thread_key: string | null; message_id: string | null },
): Promise<MessageRow[]> {
  const keys = [row.thread_key, row.message_id ? `ref:${row.message_id}` : null].filter((k): k is string => !!k);
  if (keys.length === 0) {
    const self = await get(ctx, row.id);
    return self ? [self] : [];
  }
  const parent = row.thread_key?.startsWith("ref:") ? row.thread_key.slice(4) : null;
  const rows = await ctx.sql.query(
    `select * from messages where account = ? and (thread_key in (select value from json_each(?))${
      parent !== null ? " or message_id = ?" : ""
    }) order by date, id limit 200`,
    [row.account, JSON.stringify(keys), ...(parent !== null ? [parent] : [])],
  );
  return rows.map(decodeRow);
}

export async function wroteTo(ctx: StoreContext, address: string): Promise<boolean> {
  const [row] = await ctx.sql.query<{ x: number }>(
    `select exists (select 1 from messages m join folders f on f.account = m.account and f.path = m.folder
      where f.role = 'sent' and instr(lower(m.recipients), ?) > 0) as x`,
    // The recipients JSON is written by this store: match the address member exactly, not a name.
    [`"address":${JSON.stringify(address.trim().toLowerCase())}`],
  );
  return row?.x === 1;
}

const OUTSIDE_BINS = `not exists (select 1 from folders fo where fo.account = m.account and fo.path = m.folder
  and fo.role in ('junk', 'trash'))`;

export async function colourCounts(ctx: StoreContext): Promise<{ colour: number; n: number }[]> {
  return ctx.sql.query<{ colour: number; n: number }>(
    `select coalesce(m.flag_colour, 0) as colour, count(*) as n from messages m
     where m.flagged = 1 and m.remind_at is null and ${OUTSIDE_BINS} group by 1 order by 1`,
  );
}

export async function tagCounts(ctx: StoreContext): Promise<Record<string, number>> {
  const rows = await ctx.sql.query<{ tags: string }>(
    `select m.tags from messages m where m.tags is not null and m.remind_at is null and ${OUTSIDE_BINS}`,
  );
  const out = Object.create(null) as Record<string, number>;
  for (const r of rows) for (const key of new Set(tagsFromColumn(r.tags))) out[key] = (out[key] ?? 0) + 1;
  return out;
}

/** The rows of `ids` whose UID lies above `above` under the numbering `uidvalidity`, by id. */
export async function idsAboveUid(ctx: StoreContext, ids: readonly number[], above: number, uidvalidity: number): Promise<number[]> {
  const rows = await ctx.sql.query<{ id: number }>(
    `select id from messages where ${IN_IDS("id")} and uid > ? and uidvalidity = ? order by id`,
    [idList(ids), above, uidvalidity],
  );
  return rows.map((r) => r.id);
}

/** The messages of a folder that arrived before `before` (an unknown arrival counts as 0), by id. */
export async function arrivedBefore(ctx: StoreContext, account: string, folder: string, before: number): Promise<number[]> {
  const rows = await ctx.sql.query<{ id: number }>(
    "select id from messages where account = ? and folder = ? and coalesce(arrived, 0) < ? order by id",
    [account, folder, before],
  );
  return rows.map((r) => r.id);
}

/**
 * A fingerprint of every folder's messages of an account (its change counter,
 * else count, flags, tags and the highest id), by path: a folder whose
 * fingerprint moved has changed.
 */
export async function folderDigests(ctx: StoreContext, account: string): Promise<Map<string, string>> {
  // The database's own change counters, where they are set up, cost one row per folder.
  const marks = await changeMarks(ctx.sql, account);
  if (marks) return marks;
  const rows = await ctx.sql.query<{ folder: string; digest: string }>(
    `select folder, count(*) || ':' || total(seen) || ':' || total(flagged) || ':' || total(answered) || ':' ||
            total(coalesce(flag_colour, 0)) || ':' || total(length(coalesce(tags, ''))) || ':' || max(id) || ':' ||
            total(coalesce(remind_at, 0)) as digest
     from messages where account = ? group by folder`,
    [account],
  );
  return new Map(rows.map((r) => [r.folder, r.digest]));
}
