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

/** Stores a smart mailbox in place of the one with its id, or at the end; refuses one without a name or a condition. */
export async function saveSmartMailbox(sql: SqlApi, box: SmartMailbox & { rule: { conditions: unknown[] } }): Promise<void> {
  const name = box.name.trim();
  if (name === "") throw new Error("Give it a name.");
  if (!Array.isArray(box.rule?.conditions) || box.rule.conditions.length === 0) throw new Error("Add at least one condition.");
  const list = await listSmartMailboxes(sql);
  const stored = { ...box, name };
  const at = list.findIndex((b) => b.id === box.id);
  if (at >= 0) list[at] = stored;
  else list.push(stored);
  await kvSet(sql, "smart:list", list);
}
