/**
 * Reading the list's window: the first `limit` rows of a query, read in
 * pages the store accepts (at most its cap per call), each page starting
 * where the one before ended. Time orders page with the key cursor (`before`
 * the last row's time and id), so rows that arrive meanwhile cannot shift a
 * page; the other orders (and Remind Me, sorted by its reminder times) page
 * with an offset.
 */
import { MAX_LIMIT } from "../lib/store/list";
import type { ListQuery, MessageRow } from "../lib/store/types";

export type ListFn = (query: ListQuery) => Promise<MessageRow[]>;

/** Whether a query pages by the time cursor (else by offset). */
export function pagesByTime(query: ListQuery): boolean {
  const by = query.sort?.by;
  return (by === undefined || by === "date") && !query.reminders;
}

/** The first `limit` rows of `query`, each once, in the list's order. */
export async function readWindow(list: ListFn, query: ListQuery, limit: number): Promise<MessageRow[]> {
  const { before: _before, offset: _offset, limit: _limit, ...base } = query;
  const byTime = pagesByTime(base);
  const rows: MessageRow[] = [];
  const seen = new Set<number>();
  let cursor: Pick<ListQuery, "before" | "offset"> = {};
  let read = 0;
  while (rows.length < limit) {
    const want = Math.min(MAX_LIMIT, limit - rows.length);
    const page = await list({ ...base, ...cursor, limit: want });
    const before = rows.length;
    for (const row of page) {
      if (seen.has(row.id)) continue;
      seen.add(row.id);
      rows.push(row);
    }
    read += page.length;
    // A short page is the end; a page of nothing new would only repeat.
    if (page.length < want || rows.length === before) break;
    const last = page[page.length - 1];
    cursor = byTime ? { before: { date: Number(last._when ?? last.date), id: last.id } } : { offset: read };
  }
  return rows.length > limit ? rows.slice(0, limit) : rows;
}
