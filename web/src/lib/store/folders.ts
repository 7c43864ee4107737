/** Accounts and folders of the mail store. */
import { roleByFolderName } from "../mime/ingest";
import { quietly, type StoreContext } from "./context";
import { kvGet, kvSet } from "./kv";
import { folderDirectoriesToRemove, folderDirectory, isInboxPath } from "./layout";
import type { Statement } from "./sqlApi";
import type { AccountRecord, FolderListing, FolderState, MailFolder } from "./types";

/** The built-in account "On this computer". */
export function localAccountRecord(now: number) {
  return {
    id: "local",
    kind: "local" as const,
    address: "",
    name: "",
    label: "On this computer",
    imap: null,
    smtp: null,
    pin: null,
    offline: "all" as const,
    colour: "#6b7280",
    sentCopy: false,
    every: 0,
    created: now,
  };
}

export async function accounts<A extends AccountRecord = AccountRecord>(ctx: StoreContext): Promise<A[]> {
  const rows = await ctx.sql.query<{ data: string }>("select data from accounts order by position, rowid");
  return rows.map((r) => JSON.parse(r.data) as A);
}

export async function account<A extends AccountRecord = AccountRecord>(ctx: StoreContext, id: string): Promise<A | null> {
  const rows = await ctx.sql.query<{ data: string }>("select data from accounts where id = ?", [id]);
  return rows.length === 0 ? null : (JSON.parse(rows[0].data) as A);
}

export async function saveAccount(ctx: StoreContext, record: AccountRecord): Promise<void> {
  const stored = await account(ctx, record.id);
  if (stored?.offline === "year" && record.offline !== "year") await kvSet(ctx.sql, `gaps:${record.id}`, true);
  const [{ n }] = await ctx.sql.query<{ n: number }>("select count(*) as n from accounts");
  await ctx.sql.exec(
    "insert into accounts (id, position, data) values (?, ?, ?) on conflict(id) do update set data = excluded.data",
    [record.id, record.id === "local" ? 9999 : n, JSON.stringify(record)],
  );
}

export async function ensureLocal<A extends AccountRecord = AccountRecord>(ctx: StoreContext): Promise<A> {
  const stored = await account<A>(ctx, "local");
  if (stored) return stored;
  const record = localAccountRecord(ctx.now());
  await saveAccount(ctx, record);
  return record as unknown as A;
}

export async function removeAccount(ctx: StoreContext, id: string): Promise<void> {
  await ctx.sql.batch([
    { sql: "delete from muted where account = ?", params: [id] },
    { sql: "delete from messages_fts where rowid in (select id from messages where account = ?)", params: [id] },
    { sql: "delete from messages where account = ?", params: [id] },
    { sql: "delete from folders where account = ?", params: [id] },
    { sql: "delete from pending where account = ?", params: [id] },
    { sql: "delete from outbox where account = ?", params: [id] },
    { sql: "delete from accounts where id = ?", params: [id] },
  ]);
  await quietly(() => ctx.files.delete(id));
}

export async function folders(ctx: StoreContext, accountId?: string): Promise<MailFolder[]> {
  if (accountId === undefined) return ctx.sql.query<MailFolder & Record<string, unknown>>("select * from folders order by account, path");
  return ctx.sql.query<MailFolder & Record<string, unknown>>("select * from folders where account = ? order by path", [accountId]);
}

export async function folder(ctx: StoreContext, accountId: string, path: string): Promise<MailFolder | null> {
  const rows = await ctx.sql.query<MailFolder & Record<string, unknown>>(
    "select * from folders where account = ? and path = ?",
    [accountId, path],
  );
  return rows[0] ?? null;
}

/** The statements that delete a folder's messages, search rows and queued changes, and its row when asked. */
export function folderDeletionStatements(accountId: string, path: string, withRow: boolean): Statement[] {
  const statements: Statement[] = [
    {
      sql: "delete from messages_fts where rowid in (select id from messages where account = ? and folder = ?)",
      params: [accountId, path],
    },
    { sql: "delete from messages where account = ? and folder = ?", params: [accountId, path] },
    { sql: "delete from pending where account = ? and folder = ?", params: [accountId, path] },
  ];
  if (withRow) statements.push({ sql: "delete from folders where account = ? and path = ?", params: [accountId, path] });
  return statements;
}

async function removeDirectories(ctx: StoreContext, accountId: string, f: { path: string; delimiter: string | null }) {
  for (const dir of folderDirectoriesToRemove(accountId, f.path, f.delimiter)) await quietly(() => ctx.files.delete(dir));
}

/** A folder and every folder below it (its path, then its delimiter), shortest path first. */
export async function subtree(ctx: StoreContext, accountId: string, path: string): Promise<MailFolder[]> {
  const top = await folder(ctx, accountId, path);
  if (!top) return [];
  if (!top.delimiter) return [top];
  const prefix = path + top.delimiter;
  const below = await ctx.sql.query<MailFolder & Record<string, unknown>>(
    `select * from folders where account = ? and substr(path, 1, length(?)) = ?
     order by length(path), path`,
    [accountId, prefix, prefix],
  );
  return [top, ...below];
}

/** The personal namespace of an account's server, as the last pass learned it. */
export interface StoredNamespace {
  prefix: string;
  delimiter: string | null;
}

const NAMESPACE_KEY = (accountId: string) => `namespace:${accountId}`;

export async function accountNamespace(ctx: StoreContext, accountId: string): Promise<StoredNamespace | null> {
  const value = await kvGet<StoredNamespace>(ctx.sql, NAMESPACE_KEY(accountId)).catch(() => null);
  return value && typeof value.prefix === "string" ? value : null;
}

export async function setAccountNamespace(ctx: StoreContext, accountId: string, ns: StoredNamespace): Promise<void> {
  await kvSet(ctx.sql, NAMESPACE_KEY(accountId), ns);
}

/** The text a folder kept here, but not (yet) on the server, shows as its error. */
export const NOT_ON_SERVER = "This folder is not on the server yet; what it holds stays on this computer until the server has it.";

/**
 * Folders of the account that hold what the server does not have yet: rows
 * without a UID, queued drafts, targets of queued moves. (Queued changes to
 * messages the server had in a folder it no longer lists go with the folder.)
 */
async function foldersWithLocalWork(ctx: StoreContext, accountId: string): Promise<Set<string>> {
  const rows = await ctx.sql.query<{ path: string }>(
    `select folder as path from messages where account = ? and uid is null
     union select folder from pending where account = ? and kind = 'draft'
     union select target from pending where account = ? and kind = 'move' and target is not null`,
    [accountId, accountId, accountId],
  );
  return new Set(rows.map((r) => r.path));
}

/**
 * Brings the account's folders in line with the server's list. A folder the
 * server does not list is deleted here with its rows, unless it (or a folder
 * below it) still holds rows without a UID or queued changes: that one is
 * kept, marked as not on the server. Answers the paths so kept.
 */
export async function applyFolders(ctx: StoreContext, accountId: string, listed: readonly FolderListing[]): Promise<string[]> {
  // A list without an Inbox is a broken answer, not a mailbox without one: never delete the Inbox for it.
  if (!listed.some((f) => isInboxPath(f.path))) throw new Error("The server's folder list has no INBOX.");
  const stored = new Map((await folders(ctx, accountId)).map((f) => [f.path, f]));
  const statements: Statement[] = [];
  for (const f of listed) {
    const role = f.role ?? roleByFolderName(f.path);
    if (stored.has(f.path)) {
      statements.push({
        sql: "update folders set name = ?, delimiter = ?, role = ? where account = ? and path = ?",
        params: [f.name, f.delimiter, role, accountId, f.path],
      });
      stored.delete(f.path);
    } else {
      statements.push({
        sql: "insert into folders (account, path, name, delimiter, role, keep) values (?, ?, ?, ?, ?, ?)",
        params: [accountId, f.path, f.name, f.delimiter, role, role === "junk" || role === "trash" ? 0 : 1],
      });
    }
  }
  const busy = stored.size > 0 ? await foldersWithLocalWork(ctx, accountId) : new Set<string>();
  const holds = (f: MailFolder) =>
    [...busy].some((p) => p === f.path || (f.delimiter !== null && p.startsWith(f.path + f.delimiter)));
  const kept: string[] = [];
  const gone: MailFolder[] = [];
  for (const f of stored.values()) {
    if (holds(f)) {
      kept.push(f.path);
      statements.push({ sql: "update folders set error = ? where account = ? and path = ?", params: [NOT_ON_SERVER, accountId, f.path] });
    } else {
      gone.push(f);
      statements.push(...folderDeletionStatements(accountId, f.path, true));
    }
  }
  if (statements.length > 0) await ctx.sql.batch(statements);
  for (const f of gone) await removeDirectories(ctx, accountId, f);
  return kept;
}

function lastPart(path: string, delimiter: string | null): string {
  if (!delimiter) return path;
  const parts = path.split(delimiter);
  return parts[parts.length - 1];
}

export async function ensureFolder(
  ctx: StoreContext,
  accountId: string,
  path: string,
  delimiter: string | null = "/",
  role: string | null = null,
): Promise<void> {
  await ctx.sql.exec(
    "insert into folders (account, path, name, delimiter, role) values (?, ?, ?, ?, ?) on conflict(account, path) do nothing",
    [accountId, path, lastPart(path, delimiter), delimiter, role ?? roleByFolderName(path)],
  );
}

export async function renameFolder(ctx: StoreContext, accountId: string, from: string, to: string): Promise<void> {
  const tree = await subtree(ctx, accountId, from);
  if (tree.length === 0) throw new Error(`There is no folder called ${from}.`);
  if (await folder(ctx, accountId, to)) throw new Error("There is a folder with that name already.");
  const delimiter = tree[0].delimiter;
  for (const f of tree) {
    const path = to + f.path.slice(from.length);
    const oldDir = folderDirectory(accountId, f.path, delimiter);
    const newDir = folderDirectory(accountId, path, delimiter);
    const moved = oldDir !== newDir && (await quietly(() => ctx.files.rename(oldDir, newDir)));
    const statements: Statement[] = [
      f.path === from
        ? {
            sql: "update folders set path = ?, name = ? where account = ? and path = ?",
            params: [path, lastPart(to, delimiter), accountId, f.path],
          }
        : { sql: "update folders set path = ? where account = ? and path = ?", params: [path, accountId, f.path] },
    ];
    if (moved) {
      const oldPrefix = `${oldDir}/`;
      const newPrefix = `${newDir}/`;
      statements.push({
        sql: `update messages set folder = ?,
          file = case when substr(file, 1, length(?)) = ? then ? || substr(file, length(?) + 1) else file end
          where account = ? and folder = ?`,
        params: [path, oldPrefix, oldPrefix, newPrefix, oldPrefix, accountId, f.path],
      });
    } else {
      // The files stayed where they were (no directory, or it could not be moved): keep their paths.
      statements.push({ sql: "update messages set folder = ? where account = ? and folder = ?", params: [path, accountId, f.path] });
    }
    statements.push(
      { sql: "update pending set folder = ? where account = ? and folder = ?", params: [path, accountId, f.path] },
      {
        sql: "update pending set target = ? where account = ? and kind = 'move' and target = ?",
        params: [path, accountId, f.path],
      },
    );
    try {
      await ctx.sql.batch(statements);
    } catch (e) {
      if (moved) await quietly(() => ctx.files.rename(newDir, oldDir));
      throw e;
    }
  }
}

export async function removeFolder(ctx: StoreContext, accountId: string, path: string): Promise<void> {
  const tree = await subtree(ctx, accountId, path);
  for (const f of tree.reverse()) {
    await ctx.sql.batch([
      ...folderDeletionStatements(accountId, f.path, true),
      { sql: "delete from pending where account = ? and kind = 'move' and target = ?", params: [accountId, f.path] },
    ]);
    await removeDirectories(ctx, accountId, f);
  }
}

export async function setKeep(ctx: StoreContext, accountId: string, path: string, keep: boolean): Promise<void> {
  await ctx.sql.exec("update folders set keep = ? where account = ? and path = ?", [keep ? 1 : 0, accountId, path]);
}

export async function setFolderState(ctx: StoreContext, accountId: string, path: string, state: FolderState): Promise<void> {
  await ctx.sql.exec(
    `update folders set uidvalidity = ?, last_seen_uid = ?, backfill_uid = ?, backfill_done = ?, synced_at = ?, error = null
     where account = ? and path = ?`,
    [state.uidvalidity ?? null, state.lastSeenUid ?? null, state.backfillUid ?? null, state.backfillDone ? 1 : 0, Date.now(), accountId, path],
  );
}

export async function setFolderError(ctx: StoreContext, accountId: string, path: string, text: string | null): Promise<void> {
  await ctx.sql.exec("update folders set error = ? where account = ? and path = ?", [text, accountId, path]);
}

export async function setFolderKeywords(ctx: StoreContext, accountId: string, path: string, on: boolean): Promise<void> {
  await ctx.sql.exec("update folders set keywords = ? where account = ? and path = ?", [on ? 1 : 0, accountId, path]);
}

export async function refreshCounts(ctx: StoreContext, accountId: string, path?: string): Promise<void> {
  const counts = `update folders set
    total = (select count(*) from messages m where m.account = folders.account and m.folder = folders.path),
    unread = (select count(*) from messages m where m.account = folders.account and m.folder = folders.path and m.seen = 0)
    where account = ?`;
  if (path === undefined) await ctx.sql.exec(counts, [accountId]);
  else await ctx.sql.exec(`${counts} and path = ?`, [accountId, path]);
}

export async function counts(ctx: StoreContext): Promise<{ messages: number; unread: number }> {
  const [row] = await ctx.sql.query<{ messages: number; unread: number }>(
    `select count(*) as messages, coalesce(sum(m.seen = 0), 0) as unread from messages m
     join folders f on f.account = m.account and f.path = m.folder where f.role = 'inbox'`,
  );
  return { messages: row?.messages ?? 0, unread: row?.unread ?? 0 };
}

/** Recounts each distinct folder once. */
export async function refreshFolders(ctx: StoreContext, touched: Iterable<{ account: string; folder: string }>): Promise<void> {
  const seen = new Set<string>();
  for (const t of touched) {
    const key = JSON.stringify([t.account, t.folder]);
    if (seen.has(key)) continue;
    seen.add(key);
    await refreshCounts(ctx, t.account, t.folder);
  }
}
