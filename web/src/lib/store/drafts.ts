/** Drafts, reminders and Follow Up marks. */
import { IN_IDS, idList, quietly, type StoreContext } from "./context";
import { ensureFolder, refreshCounts } from "./folders";
import { getMany, putLocal } from "./messages";
import { setFlag } from "./changes";
import type { Statement } from "./sqlApi";
import type { MessageRow } from "./types";

export async function draftsFolder(ctx: StoreContext, accountId: string): Promise<string> {
  const rows = await ctx.sql.query<{ path: string }>(
    "select path from folders where account = ? and role = 'drafts' order by path limit 1",
    [accountId],
  );
  if (rows.length > 0) return rows[0].path;
  const delimiters = await ctx.sql.query<{ delimiter: string }>(
    "select delimiter from folders where account = ? and delimiter is not null order by path limit 1",
    [accountId],
  );
  await ensureFolder(ctx, accountId, "Drafts", delimiters[0]?.delimiter ?? "/", "drafts");
  return "Drafts";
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
