/** Remind Me: the number of messages with a reminder set. */
import type { SqlApi } from "../store/sqlApi";

export async function reminderCount(sql: SqlApi): Promise<number> {
  const rows = await sql.query<{ n: number }>("select count(*) as n from messages where remind_at is not null");
  return rows[0]?.n ?? 0;
}
