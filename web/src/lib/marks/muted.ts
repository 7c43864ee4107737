/** Muted conversations: the table `muted`. */
import type { SqlApi } from "../store/sqlApi";

/** The number of muted conversations. */
export async function mutedCount(sql: SqlApi): Promise<number> {
  const rows = await sql.query<{ n: number }>("select count(*) as n from muted");
  return rows[0]?.n ?? 0;
}

/** Unmutes every conversation. */
export async function unmuteAll(sql: SqlApi): Promise<void> {
  await sql.exec("delete from muted");
}
