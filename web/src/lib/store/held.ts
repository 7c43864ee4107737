/**
 * The server UIDs a folder holds here, read in parts that cost what a sync
 * pass asks for, not the whole folder. As in `heldUids`, a message moved or
 * erased here whose operation is not pushed yet still counts as held.
 */
import type { StoreContext } from "./context";

/** Of `uids`, those the folder holds under `uidvalidity` (null matching null), ascending. */
export async function heldAmong(
  ctx: StoreContext,
  account: string,
  path: string,
  uidvalidity: number | null,
  uids: readonly number[],
): Promise<number[]> {
  if (uids.length === 0) return [];
  const list = JSON.stringify(uids.filter((u) => Number.isInteger(u)));
  const rows = await ctx.sql.query<{ uid: number }>(
    `select uid from messages where account = ? and folder = ? and uidvalidity is ? and uid in (select value from json_each(?))
     union select uid from pending where account = ? and folder = ? and uidvalidity is ? and uid in (select value from json_each(?))
     order by uid`,
    [account, path, uidvalidity, list, account, path, uidvalidity, list],
  );
  return rows.map((r) => r.uid);
}

/** How many distinct UIDs the folder holds under `uidvalidity`, counted on the UID index. */
export async function heldCount(ctx: StoreContext, account: string, path: string, uidvalidity: number | null): Promise<number> {
  const [row] = await ctx.sql.query<{ n: number }>(
    `select (select count(*) from messages where account = ? and folder = ? and uidvalidity is ? and uid is not null)
          + (select count(distinct p.uid) from pending p where p.account = ? and p.folder = ? and p.uidvalidity is ? and p.uid is not null
               and not exists (select 1 from messages m where m.account = p.account and m.folder = p.folder
                                 and m.uidvalidity is p.uidvalidity and m.uid = p.uid)) as n`,
    [account, path, uidvalidity, account, path, uidvalidity],
  );
  return Number(row?.n ?? 0);
}

/** The highest `limit` UIDs the folder holds under `uidvalidity`, ascending. */
export async function newestHeld(
  ctx: StoreContext,
  account: string,
  path: string,
  uidvalidity: number | null,
  limit: number,
): Promise<number[]> {
  const rows = await ctx.sql.query<{ uid: number }>(
    `select uid from (
       select uid from (select uid from messages where account = ? and folder = ? and uidvalidity is ? and uid is not null
                        order by uid desc limit ?)
       union select uid from (select uid from pending where account = ? and folder = ? and uidvalidity is ? and uid is not null
                        order by uid desc limit ?))
     order by uid desc limit ?`,
    [account, path, uidvalidity, limit, account, path, uidvalidity, limit, limit],
  );
  return rows.map((r) => r.uid).reverse();
}
