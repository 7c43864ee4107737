/** Blocked senders: addresses and "@domain" entries whose new mail goes to the Trash (kv `blocked`). */
import { kvGet, kvSet } from "../store/kv";
import type { SqlApi } from "../store/sqlApi";

export const BLOCKED_KEY = "blocked";

const DOMAIN_ENTRY = /^@[^\s@]+\.[^\s@]+$/;
const ADDRESS_ENTRY = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

export async function listBlocked(sql: SqlApi): Promise<string[]> {
  const stored = await kvGet<unknown>(sql, BLOCKED_KEY);
  return Array.isArray(stored) ? stored.filter((e): e is string => typeof e === "string") : [];
}

/** The entry a typed text stands for, or null: trimmed, lower-cased, one pair of angle brackets taken off. */
export function normaliseBlockEntry(text: string): string | null {
  let entry = text.trim().toLowerCase();
  if (entry.startsWith("<")) entry = entry.slice(1);
  if (entry.endsWith(">")) entry = entry.slice(0, -1);
  return DOMAIN_ENTRY.test(entry) || ADDRESS_ENTRY.test(entry) ? entry : null;
}

/** Adds the entry (kept sorted, once); false for text that is no entry. */
export async function blockSender(sql: SqlApi, text: string): Promise<boolean> {
  const entry = normaliseBlockEntry(text);
  if (entry == null) return false;
  const list = await listBlocked(sql);
  if (!list.includes(entry)) {
    list.push(entry);
    list.sort();
    await kvSet(sql, BLOCKED_KEY, list);
  }
  return true;
}

export async function unblockSender(sql: SqlApi, entry: string): Promise<void> {
  const list = await listBlocked(sql);
  await kvSet(
    sql,
    BLOCKED_KEY,
    list.filter((e) => e !== entry),
  );
}

/** Whether an address is blocked: by its own entry, or by "@" and exactly its domain. */
export function isBlocked(list: readonly string[], address: string | null | undefined): boolean {
  const a = (address ?? "").trim().toLowerCase();
  if (a === "") return false;
  return list.some((entry) => (entry.startsWith("@") ? a.endsWith(entry) : entry === a));
}
