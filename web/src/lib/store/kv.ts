/** The key-value settings table `kv`: JSON values under text keys. */
import type { SqlApi } from "./sqlApi";

/** The parsed value stored under `key`, or null when there is none. Throws when the stored text is not JSON. */
export async function kvGet<T = unknown>(sql: SqlApi, key: string): Promise<T | null> {
  const rows = await sql.query<{ value: string }>("select value from kv where key = ?", [key]);
  if (rows.length === 0) return null;
  return JSON.parse(rows[0].value) as T;
}

/** Stores the JSON text of `value` under `key`, replacing an earlier value. */
export async function kvSet(sql: SqlApi, key: string, value: unknown): Promise<void> {
  await sql.exec(
    "insert into kv (key, value) values (?, ?) on conflict(key) do update set value = excluded.value",
    [key, JSON.stringify(value ?? null)],
  );
}
