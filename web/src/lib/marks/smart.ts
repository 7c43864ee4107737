/** Smart mailboxes: saved searches, listed under the `kv` key `smart:list`. */
import { kvGet, kvSet } from "../store/kv";
import type { SqlApi } from "../store/sqlApi";

/** A saved search; its rule is a condition set of the rules module, kept as it is stored. */
export interface SmartMailbox {
  id: string;
  name: string;
  rule: unknown;
}

export async function listSmartMailboxes(sql: SqlApi): Promise<SmartMailbox[]> {
  const stored = await kvGet<SmartMailbox[]>(sql, "smart:list");
  return Array.isArray(stored) ? stored : [];
}

export async function deleteSmartMailbox(sql: SqlApi, id: string): Promise<void> {
  const list = await listSmartMailboxes(sql);
  await kvSet(
    sql,
    "smart:list",
    list.filter((box) => box.id !== id),
  );
}
