/** VIP senders and muted conversations, each a table of their own. */
import { conversationKeyOf } from "../store/rows";
import type { SqlApi } from "../store/sqlApi";

export type Vip = {
  address: string;
  name: string | null;
};

/** Every VIP, ordered by lower-cased name, or address when there is no name. */
export function listVips(sql: SqlApi): Promise<Vip[]> {
  return sql.query<Vip>("select address, name from vips order by lower(coalesce(nullif(name, ''), address)), address");
}

export async function isVip(sql: SqlApi, address: string | null | undefined): Promise<boolean> {
  const a = (address ?? "").trim().toLowerCase();
  if (a === "") return false;
  return (await sql.query("select 1 from vips where address = ?", [a])).length > 0;
}

/** Adds (keeping a stored name unless a new one is given) or removes a VIP. */
export async function setVip(sql: SqlApi, address: string, name: string | null, on: boolean, now = Date.now()): Promise<void> {
  const a = address.trim().toLowerCase();
  if (!a.includes("@")) throw new Error("That is not an email address.");
  if (!on) {
    await sql.exec("delete from vips where address = ?", [a]);
    return;
  }
  const given = name?.trim() || null;
  await sql.exec(
    "insert into vips (address, name, added) values (?, ?, ?) on conflict(address) do update set name = coalesce(excluded.name, vips.name)",
    [a, given, now],
  );
}

/** The number of muted conversations. */
export async function mutedCount(sql: SqlApi): Promise<number> {
  const rows = await sql.query<{ n: number }>("select count(*) as n from muted");
  return rows[0]?.n ?? 0;
}

/** Unmutes every conversation. */
export async function unmuteAll(sql: SqlApi): Promise<void> {
  await sql.exec("delete from muted");
}

type Conversational = { id: number; account: string; thread_key: string | null; message_id: string | null };

/** Whether the conversation of the row is muted in its account. */
export async function isMuted(sql: SqlApi, row: Conversational): Promise<boolean> {
  return (await sql.query("select 1 from muted where account = ? and conv = ?", [row.account, conversationKeyOf(row)])).length > 0;
}

/** Mutes (keeping an existing entry) or unmutes the conversation of the row. */
export async function setMuted(sql: SqlApi, row: Conversational, on: boolean, now = Date.now()): Promise<void> {
  const key = conversationKeyOf(row);
  if (on) await sql.exec("insert into muted (account, conv, added) values (?, ?, ?) on conflict do nothing", [row.account, key, now]);
  else await sql.exec("delete from muted where account = ? and conv = ?", [row.account, key]);
}
