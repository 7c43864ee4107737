/**
 * The server UIDs a folder holds here among those a sync pass asks about, at
 * the cost of those UIDs, not of the whole folder. As in `heldUids`, a
 * message moved or erased here whose operation is not pushed yet counts as held.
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
