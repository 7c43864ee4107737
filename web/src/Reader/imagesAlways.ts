/**
 * The senders whose remote pictures load by themselves: kv `images:always`,
 * a sorted list of lower-case addresses and "@domain" entries.
 */
import { kvGet, kvSet } from "../lib/store/kv";
import type { SqlApi } from "../lib/store/sqlApi";

export const IMAGES_ALWAYS_KEY = "images:always";
export const NOT_AN_ENTRY = "That is not an address or a domain.";

const ENTRY = /^[^\s@]*@[^\s@]*\.[^\s@]*$/;

/** The entry as stored, or the error for text that is neither an address nor "@domain". */
export function imagesEntry(text: string): string {
  const entry = text.trim().toLowerCase();
  if (!ENTRY.test(entry)) throw new Error(NOT_AN_ENTRY);
  return entry;
}

/** The stored list; an unreadable value counts as empty. */
export async function readImagesAlways(sql: SqlApi): Promise<string[]> {
  const value = await kvGet<unknown>(sql, IMAGES_ALWAYS_KEY).catch(() => null);
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : [];
}

export async function addImagesAlways(sql: SqlApi, text: string): Promise<string[]> {
  const entry = imagesEntry(text);
  const list = (await readImagesAlways(sql)).filter((e) => e !== entry);
  list.push(entry);
  list.sort();
  await kvSet(sql, IMAGES_ALWAYS_KEY, list);
  return list;
}

export async function removeImagesAlways(sql: SqlApi, text: string): Promise<string[]> {
  const entry = text.trim().toLowerCase();
  const list = (await readImagesAlways(sql)).filter((e) => e !== entry);
  await kvSet(sql, IMAGES_ALWAYS_KEY, list);
  return list;
}

/** The entry of the list that lets this sender's pictures load: the address, else its "@domain"; null for none. */
export function imagesMatch(list: readonly string[], sender: string | null | undefined): string | null {
  const address = (sender ?? "").trim().toLowerCase();
  const at = address.indexOf("@");
  if (at < 0) return null;
  if (list.includes(address)) return address;
  const domain = `@${address.slice(at + 1)}`;
  return list.includes(domain) ? domain : null;
}

/** How an entry is named to the user: the address, or "everyone at <domain>". */
export function entryWho(entry: string): string {
  return entry.startsWith("@") ? `everyone at ${entry.slice(1)}` : entry;
}
