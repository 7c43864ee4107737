/**
 * Changes to stored messages: applied locally at once and, for a message on
 * a server, queued in `pending` in the same batch as the row change.
 */
import { IN_IDS, idList, queueStatement, quietly, type StoreContext } from "./context";
import { account, folder, refreshFolders } from "./folders";
import { tagsColumn, tagsFromColumn } from "./keywords";
import { baseName, folderDirectory } from "./layout";
import { get, getMany } from "./messages";
import type { Statement } from "./sqlApi";
import type { MoveRecord, PendingOperation, PendingRow } from "./types";

type Where = { account: string; folder: string };

export async function setFlag(ctx: StoreContext, ids: readonly number[], field: "seen" | "flagged", on: boolean): Promise<void> {
  if (field !== "seen" && field !== "flagged") throw new Error(`There is no flag called ${String(field)}.`);
  const touched: Where[] = [];
  try {
    for (const id of ids) {
      const row = await get(ctx, id);
      if (!row || row[field] === on) continue;
      const statements: Statement[] =
        field === "seen"
          ? [{ sql: "update messages set seen = ? where id = ?", params: [on ? 1 : 0, id] }, ...queueStatement(row, on ? "seen" : "unseen")]
          : [
              { sql: "update messages set flagged = ?, flag_colour = null where id = ?", params: [on ? 1 : 0, id] },
              ...queueStatement(row, on ? "flag" : "unflag"),
              ...(!on && row.flag_colour != null ? queueStatement(row, "colour", "0") : []),
            ];
      await ctx.sql.batch(statements);
      touched.push(row);
    }
  } finally {
    await refreshFolders(ctx, touched);
  }
}

export async function setFlagColour(ctx: StoreContext, ids: readonly number[], colour: number): Promise<void> {
  if (!Number.isInteger(colour) || colour < 0 || colour > 6) throw new Error("There is no such colour.");
  for (const id of ids) {
    const row = await get(ctx, id);
    if (!row || (row.flagged && (row.flag_colour ?? 0) === colour)) continue;
    const statements: Statement[] = [
      { sql: "update messages set flagged = 1, flag_colour = ? where id = ?", params: [colour, id] },
      ...(row.flagged ? [] : queueStatement(row, "flag")),
    ];
    if (row.uid != null) {
      // Only the newest colour matters on the server.
      statements.push({
        sql: "delete from pending where account = ? and folder = ? and uid = ? and uidvalidity is ? and kind = 'colour'",
        params: [row.account, row.folder, row.uid, row.uidvalidity],
      });
    }
    statements.push(...queueStatement(row, "colour", String(colour)));
    await ctx.sql.batch(statements);
  }
}

export async function setTag(ctx: StoreContext, ids: readonly number[], keyword: string, on: boolean): Promise<number> {
  const key = keyword.toLowerCase();
  let changed = 0;
  for (const id of ids) {
    const row = await get(ctx, id);
    if (!row) continue;
    const tags = tagsFromColumn(row.tags);
    if (tags.includes(key) === on) continue;
    const next = on ? [...tags, key] : tags.filter((t) => t !== key);
    await ctx.sql.batch([
      { sql: "update messages set tags = ? where id = ?", params: [tagsColumn(next), id] },
      ...queueStatement(row, "tag", JSON.stringify({ key: keyword, on })),
    ]);
    changed++;
  }
  return changed;
}

export async function clearTags(ctx: StoreContext, ids: readonly number[]): Promise<number> {
  let removed = 0;
  for (const id of ids) {
    const row = await get(ctx, id);
    if (!row) continue;
    for (const tag of tagsFromColumn(row.tags)) removed += await setTag(ctx, [id], tag, false);
  }
  return removed;
}

export async function move(ctx: StoreContext, ids: readonly number[], target: string): Promise<MoveRecord[]> {
  const records: MoveRecord[] = [];
  const touched: Where[] = [];
  try {
    for (const id of ids) {
      const row = await get(ctx, id);
      if (!row || row.folder === target) continue;
      const to = await folder(ctx, row.account, target);
      if (!to) throw new Error(`There is no folder called ${target}.`);
      let file = row.file;
      let renamed = false;
      if (row.file) {
        const next = `${folderDirectory(row.account, target, to.delimiter)}/cur/${baseName(row.file)}`;
        if (next !== row.file && (await quietly(() => ctx.files.rename(row.file!, next)))) {
          file = next;
          renamed = true;
        }
      }
      const now = ctx.now();
      const statements: Statement[] = [];
      const queued = row.pending_id == null ? [] : await ctx.sql.query<PendingRow & Record<string, unknown>>(
        "select * from pending where id = ? and kind = 'move'",
        [row.pending_id],
      );
      if (row.uid != null) {
        const queue = queueStatement(row, "move", target);
        statements.push(...queue, {
          sql: `update messages set folder = ?, file = ?, arrived = ?, uid = null, uidvalidity = null,
                pending_id = ${queue.length > 0 ? "last_insert_rowid()" : "null"} where id = ?`,
          params: [target, file, now, id],
        });
      } else if (queued.length > 0 && queued[0].folder === target) {
        // Back where the server still has it: the queued move is cancelled and the UID comes back.
        statements.push(
          { sql: "delete from pending where id = ?", params: [queued[0].id] },
          {
            sql: "update messages set folder = ?, file = ?, arrived = ?, uid = ?, uidvalidity = ?, pending_id = null where id = ?",
            params: [target, file, now, queued[0].uid, queued[0].uidvalidity, id],
          },
        );
      } else if (queued.length > 0) {
        statements.push(
          { sql: "update pending set target = ? where id = ?", params: [target, queued[0].id] },
          { sql: "update messages set folder = ?, file = ?, arrived = ? where id = ?", params: [target, file, now, id] },
        );
      } else {
        statements.push({
          sql: "update messages set folder = ?, file = ?, arrived = ?, pending_id = null where id = ?",
          params: [target, file, now, id],
        });
      }
      try {
        await ctx.sql.batch(statements);
      } catch (e) {
        if (renamed) await quietly(() => ctx.files.rename(file!, row.file!));
        throw e;
      }
      records.push({ id, account: row.account, from: row.folder, to: target, uid: row.uid, uidvalidity: row.uidvalidity, file: row.file });
      touched.push(row, { account: row.account, folder: target });
    }
  } finally {
    await refreshFolders(ctx, touched);
  }
  return records;
}

export async function needUids(ctx: StoreContext, ids: readonly number[]): Promise<number[]> {
  if (ids.length === 0) return [];
  const rows = await ctx.sql.query<{ id: number }>(
    `select m.id from messages m where ${IN_IDS("m.id")} and m.uid is null and m.account <> 'local'
     and (m.pending_id is null or not exists (select 1 from pending p where p.id = m.pending_id)) order by m.id`,
    [idList(ids)],
  );
  return rows.map((r) => r.id);
}

export async function undoMoves(ctx: StoreContext, records: readonly MoveRecord[]): Promise<number[]> {
  const waiting = new Set(await needUids(ctx, records.map((r) => r.id)));
  for (const record of records) {
    const row = await get(ctx, record.id);
    if (!row || row.folder !== record.to) continue;
    if (waiting.has(record.id) && record.uid != null) continue;
    await move(ctx, [record.id], record.from);
  }
  return records.filter((r) => waiting.has(r.id) && r.uid != null).map((r) => r.id);
}

/** The first folder of each role among an account's folders. */
async function rolePaths(ctx: StoreContext, accountId: string): Promise<Map<string, string>> {
  const rows = await ctx.sql.query<{ role: string; path: string }>(
    "select role, path from folders where account = ? and role is not null order by path",
    [accountId],
  );
  const out = new Map<string, string>();
  for (const r of rows) if (!out.has(r.role)) out.set(r.role, r.path);
  return out;
}

export async function remove(
  ctx: StoreContext,
  ids: readonly number[],
): Promise<{ to: "trash" | "archive" | "deleted"; moved: MoveRecord[] }> {
  const rows = await getMany(ctx, ids);
  const byAccount = new Map<string, typeof rows>();
  for (const r of rows) byAccount.set(r.account, [...(byAccount.get(r.account) ?? []), r]);
  const moved: MoveRecord[] = [];
  let archived = false;
  let erased = 0;
  for (const [accountId, list] of byAccount) {
    const roles = await rolePaths(ctx, accountId);
    const deleteTo = (await account(ctx, accountId))?.deleteTo ?? "trash";
    const trash = roles.get("trash");
    const archive = roles.get("archive");
    for (const row of list) {
      if (deleteTo === "archive" && archive !== undefined && row.folder !== archive && row.folder !== trash) {
        moved.push(...(await move(ctx, [row.id], archive)));
        archived = true;
      } else if (trash !== undefined && row.folder !== trash) {
        moved.push(...(await move(ctx, [row.id], trash)));
      } else {
        erased += await erase(ctx, [row.id]);
      }
    }
  }
  return { to: archived ? "archive" : erased > 0 && moved.length === 0 ? "deleted" : "trash", moved };
}

export async function moveToRole(
  ctx: StoreContext,
  ids: readonly number[],
  role: string,
): Promise<{ moved: MoveRecord[]; missing: number }> {
  const rows = await getMany(ctx, ids);
  const moved: MoveRecord[] = [];
  let missing = 0;
  const paths = new Map<string, string | undefined>();
  for (const row of rows) {
    if (!paths.has(row.account)) paths.set(row.account, (await rolePaths(ctx, row.account)).get(role));
    const path = paths.get(row.account);
    if (path === undefined) missing++;
    else moved.push(...(await move(ctx, [row.id], path)));
  }
  return { moved, missing };
}

export async function erase(ctx: StoreContext, ids: readonly number[]): Promise<number> {
  let erased = 0;
  const touched: Where[] = [];
  try {
    for (const id of ids) {
      const row = await get(ctx, id);
      if (!row) continue;
      const statements: Statement[] = [
        { sql: "delete from messages_fts where rowid = ?", params: [id] },
        { sql: "delete from messages where id = ?", params: [id] },
        ...queueStatement(row, "expunge"),
      ];
      if (row.uid == null && row.pending_id != null) {
        // Moved but not yet pushed: the server still has it where the queued move starts, so erase it there.
        statements.push({
          sql: "update pending set kind = 'expunge', target = null where id = ? and kind = 'move'",
          params: [row.pending_id],
        });
      }
      await ctx.sql.batch(statements);
      if (row.file) await quietly(() => ctx.files.delete(row.file!));
      touched.push(row);
      erased++;
    }
  } finally {
    await refreshFolders(ctx, touched);
  }
  return erased;
}

export async function emptyFolder(ctx: StoreContext, accountId: string, path: string): Promise<number> {
  const rows = await ctx.sql.query<{ id: number }>("select id from messages where account = ? and folder = ? order by id", [accountId, path]);
  return erase(ctx, rows.map((r) => r.id));
}

const FORGET_CHUNK = 500;

export async function forgetUids(
  ctx: StoreContext,
  accountId: string,
  path: string,
  uidvalidity: number | null,
  uids: readonly number[],
): Promise<void> {
  if (uids.length === 0) return;
  for (let i = 0; i < uids.length; i += FORGET_CHUNK) {
    const rows = await ctx.sql.query<{ id: number; file: string | null }>(
      `select id, file from messages where account = ? and folder = ? and uidvalidity is ? and ${IN_IDS("uid")}`,
      [accountId, path, uidvalidity, idList(uids.slice(i, i + FORGET_CHUNK))],
    );
    if (rows.length === 0) continue;
    const list = idList(rows.map((r) => r.id));
    await ctx.sql.batch([
      { sql: `delete from messages_fts where ${IN_IDS("rowid")}`, params: [list] },
      { sql: `delete from messages where ${IN_IDS("id")}`, params: [list] },
    ]);
    for (const r of rows) if (r.file) await quietly(() => ctx.files.delete(r.file!));
  }
  await refreshFolders(ctx, [{ account: accountId, folder: path }]);
}

/**
 * Drops the folder's rows that carry a server UID, with their files, queued
 * operations and search text, and clears its state. Rows without a UID yet
 * (unsent drafts, a local Sent copy, moved-in rows waiting for their UID) and
 * their queued operations stay.
 */
export async function resetFolder(ctx: StoreContext, accountId: string, path: string): Promise<void> {
  const rows = await ctx.sql.query<{ id: number; file: string | null }>(
    "select id, file from messages where account = ? and folder = ? and uid is not null",
    [accountId, path],
  );
  const list = idList(rows.map((r) => r.id));
  await ctx.sql.batch([
    { sql: `delete from messages_fts where ${IN_IDS("rowid")}`, params: [list] },
    { sql: `delete from messages where ${IN_IDS("id")}`, params: [list] },
    { sql: "delete from pending where account = ? and folder = ? and uidvalidity is not null", params: [accountId, path] },
    {
      sql: `update folders set uidvalidity = null, last_seen_uid = null, backfill_uid = null, backfill_done = 0
            where account = ? and path = ?`,
      params: [accountId, path],
    },
  ]);
  for (const r of rows) if (r.file) await quietly(() => ctx.files.delete(r.file!));
  await refreshFolders(ctx, [{ account: accountId, folder: path }]);
}

const WITHOUT_TARGET = new Set<string>(["seen", "unseen", "flag", "unflag", "answered", "expunge", "junk", "notjunk", "mdnsent"]);
const WITH_TARGET = new Set<string>(["move", "colour", "tag", "draft"]);

/**
 * A stored row as the operation it queues, or null for a row no module can
 * push (a kind this version does not know, a move or draft without its
 * target): such a row is dropped.
 */
export function pendingOperation(row: PendingRow): PendingOperation | null {
  if (WITHOUT_TARGET.has(row.kind)) return { ...row, target: null } as PendingOperation;
  if (WITH_TARGET.has(row.kind) && (row.target || row.kind === "colour")) {
    return { ...row, target: row.target ?? "0" } as PendingOperation;
  }
  return null;
}

export async function pending(ctx: StoreContext, accountId: string): Promise<PendingRow[]> {
  return ctx.sql.query<PendingRow & Record<string, unknown>>("select * from pending where account = ? order by id", [accountId]);
}

export async function pendingDone(ctx: StoreContext, ids: readonly number[]): Promise<void> {
  if (ids.length === 0) return;
  await ctx.sql.exec(`delete from pending where ${IN_IDS("id")}`, [idList(ids)]);
}

/** How a change that can never reach the server was undone here: put back in a folder, or its flag reverted. */
export type PendingUndone = { moved: string } | { reverted: true } | null;

// The local column a refused flag change set, and its value before.
const FLAG_BEFORE: Partial<Record<string, string>> = {
  seen: "seen = 0",
  unseen: "seen = 1",
  flag: "flagged = 0, flag_colour = null",
  unflag: "flagged = 1",
  answered: "answered = 0",
};

/**
 * Records a failed push of a queued operation. A failure worth retrying
 * counts an attempt. One that can never work removes the operation and
 * undoes its local change, so the window never shows a state the server
 * does not have: a refused move puts the message back in the folder the
 * server still has it in, with its UID; a refused flag change sets the flag
 * back. Answers what was undone.
 */
export async function pendingFailed(ctx: StoreContext, id: number, error: string, permanent: boolean): Promise<PendingUndone> {
  if (!permanent) {
    await ctx.sql.exec("update pending set attempts = attempts + 1, error = ? where id = ?", [error, id]);
    return null;
  }
  const [op] = await ctx.sql.query<PendingRow & Record<string, unknown>>("select * from pending where id = ?", [id]);
  let undone: PendingUndone = null;
  if (op?.kind === "move") {
    const moved = await ctx.sql.query<{ id: number }>("select id from messages where pending_id = ? and account = ?", [id, op.account]);
    for (const m of moved) {
      // Moving it back to where the queued move starts cancels the move and restores the UID.
      if (await quietly(() => move(ctx, [m.id], op.folder))) undone = { moved: op.folder };
    }
  }
  const before = op ? FLAG_BEFORE[op.kind] : undefined;
  if (op && before) {
    const done = await ctx.sql.exec(
      `update messages set ${before} where account = ? and folder = ? and uid = ? and uidvalidity is ?`,
      [op.account, op.folder, op.uid, op.uidvalidity],
    );
    if (done.changes > 0) undone = { reverted: true };
  }
  await ctx.sql.exec("delete from pending where id = ?", [id]);
  if (op && before) await refreshFolders(ctx, [{ account: op.account, folder: op.folder }]);
  return undone;
}

export async function queueJunkMark(ctx: StoreContext, ids: readonly number[], junk: boolean): Promise<void> {
  for (const row of await getMany(ctx, ids)) {
    const statements = queueStatement(row, junk ? "junk" : "notjunk");
    if (statements.length > 0) await ctx.sql.batch(statements);
  }
}

export async function markMdnSent(ctx: StoreContext, id: number): Promise<void> {
  const row = await get(ctx, id);
  if (!row || row.mdn_sent === 1) return;
  await ctx.sql.batch([{ sql: "update messages set mdn_sent = 1 where id = ?", params: [id] }, ...queueStatement(row, "mdnsent")]);
}

export async function setJunkWhy(ctx: StoreContext, id: number, reason: unknown): Promise<void> {
  await ctx.sql.exec("update messages set junk_why = ? where id = ?", [reason == null ? null : JSON.stringify(reason), id]);
}

export async function setTrained(ctx: StoreContext, id: number, value: 1 | 2 | null): Promise<void> {
  if (value !== 1 && value !== 2 && value !== null) throw new Error("A training mark is 1 (not junk), 2 (junk) or none.");
  await ctx.sql.exec("update messages set trained = ? where id = ?", [value, id]);
}

/** Records a UID learned for a row that had none (a later UID already learned wins nothing). */
export async function learnedUid(ctx: StoreContext, id: number, uid: number, uidvalidity: number | null): Promise<void> {
  await ctx.sql.exec("update messages set uid = ?, uidvalidity = ? where id = ? and uid is null", [uid, uidvalidity, id]);
}

export async function movedUids(
  ctx: StoreContext,
  accountId: string,
  target: string,
  uidvalidity: number,
  byOperation: ReadonlyMap<number, number>,
): Promise<void> {
  const statements: Statement[] = [...byOperation].map(([operation, uid]) => ({
    sql: `update messages set uid = ?, uidvalidity = ?, pending_id = null
          where account = ? and folder = ? and pending_id = ? and uid is null
          and not exists (select 1 from messages o where o.account = ? and o.folder = ? and o.uidvalidity = ? and o.uid = ?)`,
    params: [uid, uidvalidity, accountId, target, operation, accountId, target, uidvalidity, uid],
  }));
  for (let i = 0; i < statements.length; i += 500) await ctx.sql.batch(statements.slice(i, i + 500));
}

/**
 * Marks the message replied to as answered: the message of `id`, else those
 * of the account whose Message-ID is `messageId`. The mark is queued as an
 * \Answered STORE as well, so the next flag refresh keeps it.
 */
export async function markAnswered(ctx: StoreContext, target: { id: number } | { account: string; messageId: string }): Promise<void> {
  const rows =
    "id" in target
      ? await ctx.sql.query<Located>("select id, account, folder, uid, uidvalidity from messages where id = ?", [target.id])
      : await ctx.sql.query<Located>("select id, account, folder, uid, uidvalidity from messages where account = ? and message_id = ?", [
          target.account,
          target.messageId,
        ]);
  for (const r of rows) {
    await ctx.sql.batch([{ sql: "update messages set answered = 1 where id = ?", params: [r.id] }, ...queueStatement(r, "answered")]);
  }
}

type Located = { id: number; account: string; folder: string; uid: number | null; uidvalidity: number | null } & Record<string, unknown>;
