/** The outbox table: messages waiting to be sent, with their attempts and schedule. */
import type { StoreContext } from "./context";
import type { OutboxRow } from "./types";

/** Queues a message's data (JSON) to go at `sendAt`, or as soon as possible; answers its id. */
export async function queueOutgoing(ctx: StoreContext, account: string, data: string, sendAt: number | null): Promise<number> {
  const r = await ctx.sql.exec("insert into outbox (account, data, created, next_try, send_at) values (?, ?, ?, ?, ?)", [
    account,
    data,
    ctx.now(),
    sendAt ?? 0,
    sendAt,
  ]);
  return r.lastId;
}

/** The outbox rows of one account, or of all, oldest first. */
export function outgoing(ctx: StoreContext, account?: string): Promise<OutboxRow[]> {
  return account
    ? ctx.sql.query<OutboxRow & Record<string, unknown>>("select * from outbox where account = ? order by id", [account])
    : ctx.sql.query<OutboxRow & Record<string, unknown>>("select * from outbox order by id");
}

/** One outbox row as it stands now, or null. */
export async function outgoingItem(ctx: StoreContext, id: number): Promise<OutboxRow | null> {
  const [row] = await ctx.sql.query<OutboxRow & Record<string, unknown>>("select * from outbox where id = ?", [id]);
  return row ?? null;
}

/** Sets when an item goes (null: as soon as possible) and clears its failed mark. */
export async function rescheduleOutgoing(ctx: StoreContext, id: number, at: number | null): Promise<void> {
  await ctx.sql.exec("update outbox set send_at = ?, next_try = ?, failed = 0 where id = ?", [at, at ?? 0, id]);
}

/** Sends a failed or scheduled item again at the next flush. */
export async function retryOutgoing(ctx: StoreContext, id: number): Promise<void> {
  await ctx.sql.exec("update outbox set failed = 0, next_try = 0, send_at = null where id = ?", [id]);
}

/** Records a failed attempt: its text, whether to give up, and when to try next. */
export async function outgoingFailed(ctx: StoreContext, id: number, error: string, gaveUp: boolean, nextTry: number): Promise<void> {
  await ctx.sql.exec("update outbox set attempts = attempts + 1, error = ?, failed = ?, next_try = ? where id = ?", [
    error,
    gaveUp ? 1 : 0,
    nextTry,
    id,
  ]);
}

/** Removes an item's row (its attachment files are the caller's). */
export async function deleteOutgoing(ctx: StoreContext, id: number): Promise<void> {
  await ctx.sql.exec("delete from outbox where id = ?", [id]);
}
