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

function cursorAfter(rows: readonly MessageRow[], byTime: boolean): Pick<ListQuery, "before" | "offset"> {
  const last = rows[rows.length - 1];
  if (!last) return {};
  return byTime ? { before: { date: Number(last._when ?? last.date), id: last.id } } : { offset: rows.length };
}

/**
 * The first `limit` rows of `query`, each once, in the list's order. `head`
 * are rows already read of the same list, unchanged since: reading goes on
 * after them.
 */
export async function readWindow(list: ListFn, query: ListQuery, limit: number, head: readonly MessageRow[] = []): Promise<MessageRow[]> {
  const { before: _before, offset: _offset, limit: _limit, ...base } = query;
  const byTime = pagesByTime(base);
  const rows: MessageRow[] = [...head];
  const seen = new Set<number>(rows.map((r) => r.id));
  let cursor = cursorAfter(rows, byTime);
  while (rows.length < limit) {
    const want = Math.min(MAX_LIMIT, limit - rows.length);
    const page = await list({ ...base, ...cursor, limit: want });
    const before = rows.length;
    for (const row of page) {
      if (seen.has(row.id)) continue;
      seen.add(row.id);
      rows.push(row);
    }
    // A short page is the end; a page of nothing new would only repeat.
    if (page.length < want || rows.length === before) break;
    cursor = byTime ? cursorAfter(rows, true) : { offset: (cursor.offset ?? 0) + page.length };
  }
  return rows.length > limit ? rows.slice(0, limit) : rows;
}
