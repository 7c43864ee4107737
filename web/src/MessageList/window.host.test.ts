import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startStoreHost, type StoreHost } from "../lib/store/testing/storeHost";
import type { ListQuery, MessageRow } from "../lib/store/types";
import { readWindow } from "./window";

let h: StoreHost;
const a = "win-1";
const N = 12000;
beforeAll(async () => {
  h = await startStoreHost();
  await h.store.init();
  await h.store.applyFolders(a, [{ path: "INBOX", name: "INBOX", delimiter: "/", role: "inbox" }]);
  // Rows only. Dates and sizes repeat, so every cursor must break ties; conversations of up to three; a quarter wait for a reminder.
  await h.sql.exec(
    `with recursive n(i) as (select 1 union all select i + 1 from n where i < ?)
     insert into messages (account, folder, date, subject, from_addr, size, seen, message_id, thread_key, remind_at)
     select ?, 'INBOX', 1000000 + (i / 3), 'S' || (i % 17), 'p' || (i % 11) || '@ex.org', i % 50, i % 2, 'w' || i,
       'ref:t' || (i / 3), case when i % 4 = 0 then 5000000 - i % 7 end from n`,
    [N, a],
  );
  // Reminders that fired after a message's date move its conversation up to that time.
  await h.sql.exec("update messages set reminded = date + 2000 where account = ? and remind_at is null and id % 37 = 1", [a]);
  await h.sql.exec(
    "insert into messages_fts (rowid, subject, people, body) select id, 'common', '', '' from messages where account = ?",
    [a],
  );
});
afterAll(async () => {
  await h?.stop();
});

/** Counts the store's calls, so a window that stops early or reads past its end shows. */
function counted() {
  const calls: ListQuery[] = [];
  return { calls, list: (q: ListQuery): Promise<MessageRow[]> => (calls.push(q), h.store.list(q)) };
}

type Order = (x: MessageRow, y: MessageRow) => number;
const num = (v: unknown) => Number(v);
const text = (v: unknown) => String(v ?? "");
const cmp = (a: number | string, b: number | string) => (a < b ? -1 : a > b ? 1 : 0);
/** The list's order from the sort columns the rows carry: the key, then newest, then highest id. */
const byKey = (key: (r: MessageRow) => number | string, dir: 1 | -1): Order => (x, y) =>
  dir * cmp(key(x), key(y)) || num(y._when) - num(x._when) || y.id - x.id;
const byTime = (dir: 1 | -1): Order => (x, y) => dir * (num(x._when) - num(y._when) || x.id - y.id);

const plainCount = "select count(*) as n from messages where account = ? and remind_at is null";
const cases: { name: string; query: ListQuery; order: Order; count: string; cursor: "before" | "offset" }[] = [
  { name: "newest first", query: { account: a, folder: "INBOX" }, order: byTime(-1), count: plainCount, cursor: "before" },
  { name: "oldest first", query: { account: a, folder: "INBOX", sort: { dir: "asc" } }, order: byTime(1), count: plainCount, cursor: "before" },
  { name: "largest first", query: { account: a, folder: "INBOX", sort: { by: "size", dir: "desc" } }, order: byKey((r) => r.size, -1), count: plainCount, cursor: "offset" },
  { name: "by sender", query: { account: a, folder: "INBOX", sort: { by: "from", dir: "asc" } }, order: byKey((r) => text(r._person), 1), count: plainCount, cursor: "offset" },
  {
    name: "conversations",
    query: { account: a, folder: "INBOX", conversations: true },
    order: byTime(-1),
    count: "select count(distinct thread_key) as n from messages where account = ? and remind_at is null",
    cursor: "before",
  },
  {
    name: "conversations by subject",
    query: { account: a, folder: "INBOX", conversations: true, sort: { by: "subject", dir: "desc" } },
    order: byKey((r) => text(r._subject), -1),
    count: "select count(distinct thread_key) as n from messages where account = ? and remind_at is null",
    cursor: "offset",
  },
  { name: "a search", query: { search: "common" }, order: byTime(-1), count: "select count(*) as n from messages where account = ?", cursor: "before" },
  {
    name: "reminders",
    query: { reminders: true },
    order: (x, y) => num(x.remind_at) - num(y.remind_at) || x.id - y.id,
    count: "select count(*) as n from messages where account = ? and remind_at is not null",
    cursor: "offset",
  },
];

describe("reading the list's window page by page", () => {
  it.each(cases)("$name: every row once, in order, paged by $cursor", async ({ query, order, count, cursor }) => {
    const [{ n }] = await h.sql.query<{ n: number }>(count, [a]);
    expect(n).toBeGreaterThanOrEqual(1000);
    const { calls, list } = counted();
    const rows = await readWindow(list, query, 20000);
    expect(rows).toHaveLength(n);
    expect(new Set(rows.map((r) => r.id)).size).toBe(n);
    expect(rows.map((r) => r.id)).toEqual([...rows].sort(order).map((r) => r.id));
    expect(calls.length).toBeGreaterThan(1);
    // Pages after the first start where the one before ended, by the cursor of their order.
    expect(calls.slice(1).map((c) => (c.before ? "before" : c.offset ? "offset" : "none"))).toEqual(calls.slice(1).map(() => cursor));
    expect(calls.every((c) => (c.limit ?? 0) <= 1000)).toBe(true);

    // A window smaller than the list is its head, read in as few calls as the cap allows.
    const few = counted();
    const head = await readWindow(few.list, query, 250);
    expect(head.map((r) => r.id)).toEqual(rows.slice(0, 250).map((r) => r.id));
    expect(few.calls.map((c) => c.limit)).toEqual([250]);

    // Going on from rows read before ("Show more") reads only what follows them.
    const more = counted();
    const rest = await readWindow(more.list, query, 20000, rows.slice(0, 700));
    expect(rest.map((r) => r.id)).toEqual(rows.map((r) => r.id));
    expect(more.calls[0][cursor]).toBeDefined();
    expect(more.calls.reduce((sum, c) => sum + (c.limit ?? 0), 0)).toBeLessThanOrEqual(20000 - 700);
  });
});
