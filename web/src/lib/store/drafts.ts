/** Drafts, reminders and Follow Up marks. */
import { IN_IDS, idList, quietly, type StoreContext } from "./context";
import { accountNamespace, ensureFolder, folder, refreshCounts, removeFolder } from "./folders";
import { folderDirectory } from "./layout";
import { getMany, putLocal } from "./messages";
import { move, setFlag } from "./changes";
import type { Statement } from "./sqlApi";
import type { MessageRow } from "./types";

export async function draftsFolder(ctx: StoreContext, accountId: string): Promise<string> {
  const rows = await ctx.sql.query<{ path: string }>(
    "select path from folders where account = ? and role = 'drafts' order by path limit 1",
    [accountId],
  );
  if (rows.length > 0) return rows[0].path;
  // Made where the server keeps one's own folders: under its namespace's prefix, when the last pass learned one.
  const ns = await accountNamespace(ctx, accountId);
  const delimiters = await ctx.sql.query<{ delimiter: string }>(
    "select delimiter from folders where account = ? and delimiter is not null order by path limit 1",
    [accountId],
  );
  const path = `${ns?.prefix ?? ""}Drafts`;
  await ensureFolder(ctx, accountId, path, ns?.delimiter ?? delimiters[0]?.delimiter ?? "/", "drafts");
  return path;
}

/**
 * Moves the rows of a folder that is only here into `to` (files and queued
 * drafts with them) and removes the folder; answers how many rows moved.
 */
export async function rehomeLocalFolder(ctx: StoreContext, accountId: string, from: string, to: string): Promise<number> {
  const rows = await ctx.sql.query<{ id: number }>(
    "select id from messages where account = ? and folder = ? and uid is null order by id",
    [accountId, from],
  );
  if (rows.length > 0) await move(ctx, rows.map((r) => r.id), to);
  await ctx.sql.exec("update pending set folder = ? where account = ? and folder = ? and kind = 'draft'", [to, accountId, from]);
  const dir = `${folderDirectory(accountId, from, (await folder(ctx, accountId, from))?.delimiter ?? null)}/`;
  // Never removed while a row or a queued change is still there, or a file that could not be moved still lies in its directory.
  const [{ n }] = await ctx.sql.query<{ n: number }>(
    `select (select count(*) from messages where account = ? and (folder = ? or substr(file, 1, length(?)) = ?))
       + (select count(*) from pending where account = ? and folder = ?) as n`,
    [accountId, from, dir, dir, accountId, from],
  );
  if (n === 0) await removeFolder(ctx, accountId, from);
  await refreshCounts(ctx, accountId, to);
  return rows.length;
}

/** The statements that erase rows locally (search rows and rows, nothing queued), and their files. */
async function rowsOfKey(ctx: StoreContext, accountId: string, path: string, key: string) {
  return ctx.sql.query<{ id: number; file: string | null }>(
    "select id, file from messages where account = ? and folder = ? and message_id = ? order by id",
    [accountId, path, key],
  );
}

function localErase(ids: readonly number[]): Statement[] {
  if (ids.length === 0) return [];
  const list = idList(ids);
  return [
    { sql: `delete from messages_fts where ${IN_IDS("rowid")}`, params: [list] },
    { sql: `delete from messages where ${IN_IDS("id")}`, params: [list] },
  ];
}

function replaceQueuedDraft(accountId: string, path: string, key: string, uid: number): Statement[] {
  if (accountId === "local") return [];
  return [
    { sql: "delete from pending where account = ? and kind = 'draft' and target = ?", params: [accountId, key] },
    {
      sql: "insert into pending (account, folder, uidvalidity, uid, kind, target, created) values (?, ?, null, ?, 'draft', ?, ?)",
      params: [accountId, path, uid, key, Date.now()],
    },
  ];
}

/**
 * Stores a draft under its key. The new row is stored first; only then are
 * the older rows of the key erased, so a failure never loses the draft.
 */
export async function saveDraft(ctx: StoreContext, accountId: string, bytes: Uint8Array, key: string): Promise<number> {
  const path = await draftsFolder(ctx, accountId);
  const older = await rowsOfKey(ctx, accountId, path, key);
  const id = await putLocal(ctx, accountId, path, bytes, { seen: true, draft: true }, ctx.now());
  try {
    await ctx.sql.batch([...localErase(older.map((r) => r.id)), ...replaceQueuedDraft(accountId, path, key, id)]);
    for (const r of older) if (r.file) await quietly(() => ctx.files.delete(r.file!));
  } finally {
    await refreshCounts(ctx, accountId, path);
  }
  return id;
}

export async function discardDraft(ctx: StoreContext, accountId: string, key: string): Promise<void> {
  const path = await draftsFolder(ctx, accountId);
  const rows = await rowsOfKey(ctx, accountId, path, key);
  const statements = [...localErase(rows.map((r) => r.id)), ...replaceQueuedDraft(accountId, path, key, 0)];
  if (statements.length > 0) await ctx.sql.batch(statements);
  for (const r of rows) if (r.file) await quietly(() => ctx.files.delete(r.file!));
  await refreshCounts(ctx, accountId, path);
}

export async function setRemind(ctx: StoreContext, ids: readonly number[], time: number | null): Promise<void> {
  if (ids.length === 0) return;
  await ctx.sql.exec(`update messages set remind_at = ? where ${IN_IDS("id")}`, [time, idList(ids)]);
}

export async function takeDueReminders(ctx: StoreContext, now: number = ctx.now()): Promise<MessageRow[]> {
  const due = await ctx.sql.query<{ id: number; bin: number }>(
    `select m.id, exists (select 1 from folders fo where fo.account = m.account and fo.path = m.folder
       and fo.role in ('junk', 'trash')) as bin
     from messages m where m.remind_at is not null and m.remind_at <= ? order by m.remind_at, m.id`,
    [now],
  );
  if (due.length === 0) return [];
  const fired = due.filter((r) => r.bin !== 1).map((r) => r.id);
  await ctx.sql.batch([
    { sql: `update messages set remind_at = null where ${IN_IDS("id")}`, params: [idList(due.map((r) => r.id))] },
    { sql: `update messages set reminded = ? where ${IN_IDS("id")}`, params: [now, idList(fired)] },
  ]);
  await setFlag(ctx, fired, "seen", false);
  const rows = await getMany(ctx, fired);
  const order = new Map(fired.map((id, i) => [id, i]));
  return rows.sort((a, b) => order.get(a.id)! - order.get(b.id)!);
}

export async function unaskedSent(ctx: StoreContext, from: number, to: number): Promise<{ id: number }[]> {
  return ctx.sql.query<{ id: number }>(
    `select m.id from messages m where m.draft = 0 and m.asks is null and m.date >= ? and m.date < ?
     and exists (select 1 from folders fo where fo.account = m.account and fo.path = m.folder and fo.role = 'sent')
     order by m.date desc, m.id desc limit 200`,
    [from, to],
  );
}

export async function setAsks(ctx: StoreContext, id: number, asks: boolean): Promise<void> {
  await ctx.sql.exec("update messages set asks = ? where id = ?", [asks ? 1 : 0, id]);
}

export async function dismissFollowUp(ctx: StoreContext, ids: readonly number[]): Promise<void> {
  if (ids.length === 0) return;
  await ctx.sql.exec(`update messages set follow_done = 1 where ${IN_IDS("id")}`, [idList(ids)]);
}
