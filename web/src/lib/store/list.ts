/** Listing messages: filters, sort orders, conversations, cursors, and the full-text search expression. */
import { foldText } from "./fold";
import type { ListQuery, SortDirection, SortKey, SqlPiece } from "./types";
import { conversationKeySql, inRoleSql, outsideBinsSql } from "./rows";

const MAX_TERMS = 12;
const TOKEN = /[\p{L}\p{N}][\p{L}\p{N}._@'-]*/gu;

/** The FTS5 expression of a search text: up to 12 quoted prefix terms, all required; null when there is no word. */
export function matchQuery(text: string): string | null {
  const tokens = foldText(text).match(TOKEN);
  if (!tokens) return null;
  return tokens
    .slice(0, MAX_TERMS)
    .map((t) => `"${t.replace(/"/g, "")}"*`)
    .join(" ");
}

export const DEFAULT_LIMIT = 100;
export const MAX_LIMIT = 1000;

const SORT_KEYS: readonly SortKey[] = ["date", "from", "subject", "size"];
const DIRECTIONS: readonly SortDirection[] = ["asc", "desc"];

const person = (a: string) => `lower(case when ${a}.draft = 1 or ${inRoleSql(a, ["sent"])}
    then coalesce(
      nullif(case when json_valid(${a}.recipients) then json_extract(${a}.recipients, '$[0].name') end, ''),
      nullif(case when json_valid(${a}.recipients) then json_extract(${a}.recipients, '$[0].address') end, ''),
      '')
    else coalesce(nullif(${a}.from_name, ''), nullif(${a}.from_addr, ''), '') end)`;

const subject = (a: string) => `lower(trim(case
    when lower(substr(${a}.subject, 1, 3)) in ('re:', 'aw:', 'fw:', 'σχ:') then substr(${a}.subject, 4)
    when lower(substr(${a}.subject, 1, 4)) = 'fwd:' or lower(substr(${a}.subject, 1, 5)) = 'προς:'
      then substr(${a}.subject, instr(${a}.subject, ':') + 1)
    else coalesce(${a}.subject, '') end))`;

/** 1 for rows whose correspondent is the recipient: drafts and rows of a folder whose role is sent. */
const outgoing = (a: string) => `(${a}.draft = 1 or ${inRoleSql(a, ["sent"])})`;

const when = (a: string) => `max(${a}.date, coalesce(${a}.reminded, ${a}.date))`;
const MUTED = (a: string, key: string) =>
  `exists (select 1 from muted mu where mu.account = ${a}.account and mu.conv = ${key})`;
const VIP = (a: string) => `exists (select 1 from vips v where v.address = lower(${a}.from_addr))`;

// Limits and offsets are written into a statement's text as the checked whole numbers they are, not
// bound: SQLite plans a statement by the value of a bound limit, so each new binding of one makes
// it prepare the statement again.
function checkedLimit(limit: number | undefined): number {
  if (limit === undefined) return DEFAULT_LIMIT;
  if (!Number.isFinite(limit) || limit < 0) throw new Error("A list limit must be a number of rows.");
  return Math.min(Math.floor(limit), MAX_LIMIT);
}

function checkedOffset(offset: number | undefined): number {
  if (offset === undefined) return 0;
  if (!Number.isSafeInteger(offset) || offset < 0) throw new Error("A list offset must be a whole number of rows.");
  return offset;
}

function checkedSort(query: ListQuery): { by: SortKey | undefined; dir: SortDirection } {
  const by = query.sort?.by;
  const dir = query.sort?.dir ?? "desc";
  if (by !== undefined && !SORT_KEYS.includes(by)) throw new Error(`There is no sort order called ${String(by)}.`);
  if (!DIRECTIONS.includes(dir)) throw new Error(`There is no sort direction called ${String(dir)}.`);
  return { by, dir };
}

function checkedColour(colour: number | undefined): number | undefined {
  if (colour === undefined) return undefined;
  if (!Number.isInteger(colour) || colour < 0 || colour > 6) throw new Error("There is no such colour.");
  return colour;
}

/** The checked page of a list: how many rows it wants, and how many it skips. */
export function pageOf(query: ListQuery): { limit: number; offset: number; wanted: number } {
  const limit = checkedLimit(query.limit);
  const offset = checkedOffset(query.offset);
  return { limit, offset, wanted: limit + offset };
}

class Conditions {
  readonly parts: string[] = [];
  readonly params: unknown[] = [];
  add(sql: string, ...params: unknown[]) {
    this.parts.push(sql);
    this.params.push(...params);
  }
  get sql(): string {
    return this.parts.length === 0 ? "1" : this.parts.map((p) => `(${p})`).join(" and ");
  }
}

/** The quick conditions (unread, flagged, a colour) on single rows, as a plain list applies them. */
function rowQuickConditions(query: ListQuery): Conditions {
  const c = new Conditions();
  const colour = checkedColour(query.colour);
  if (query.unread) c.add("m.seen = 0");
  if (query.flagged) c.add("m.flagged = 1");
  if (colour !== undefined) c.add("m.flagged = 1 and coalesce(m.flag_colour, 0) = ?", colour);
  return c;
}

/** The row conditions (step 2 of a list): what decides which messages belong to the view. */
function rowConditions(query: ListQuery, searching: boolean): Conditions {
  const c = new Conditions();
  if (query.account !== undefined) c.add("m.account = ?", query.account);
  if (query.folder !== undefined) c.add("m.folder = ?", query.folder);
  if (query.role !== undefined) {
    c.add(
      "m.account <> 'local' and exists (select 1 from folders fo where fo.account = m.account and fo.path = m.folder and fo.role = ?)",
      query.role,
    );
  }
  if (query.attachments) c.add("m.has_attachments = 1");
  if (query.tag !== undefined) {
    c.add(`instr(coalesce(m.tags, ''), ?) > 0 and ${outsideBinsSql("m")}`, ` ${query.tag.toLowerCase()} `);
  }
  if (query.vip === true) c.add(`${VIP("m")} and ${outsideBinsSql("m")}`);
  else if (typeof query.vip === "string") c.add(`lower(m.from_addr) = ? and ${outsideBinsSql("m")}`, query.vip.toLowerCase());
  if (query.smart !== undefined) c.add(query.smart.sql, ...query.smart.params);
  if (query.followUp !== undefined) {
    c.add(
      `m.draft = 0 and m.asks = 1 and coalesce(m.follow_done, 0) = 0 and m.date >= ? and m.date < ?
       and ${inRoleSql("m", ["sent"])}
       and not exists (select 1 from messages r where r.account = m.account and r.draft = 0 and r.id <> m.id
         and r.thread_key = ${conversationKeySql("m")} and r.date > m.date)`,
      query.followUp.from,
      query.followUp.to,
    );
  }
  if (query.reminders) c.add("m.remind_at is not null");
  else if (!searching) c.add("m.remind_at is null");
  return c;
}

function cursorSql(when: string, id: string, dir: SortDirection): string {
  const cmp = dir === "asc" ? ">" : "<";
  return `${when} ${cmp} ? or (${when} = ? and ${id} ${cmp} ?)`;
}

/**
 * ORDER BY terms of a sort; `col` names a sort column (`_person`, `_subject`, `size`, `_when`, `id`)
 * where the query has it.
 */
function orderSql(col: (name: string) => string, by: SortKey | undefined, dir: SortDirection): string {
  const d = dir === "asc" ? "asc" : "desc";
  const column = by === "from" ? "_person" : by === "subject" ? "_subject" : by === "size" ? "size" : undefined;
  if (column === undefined) return `${col("_when")} ${d}, ${col("id")} ${d}`;
  return `${col(column)} ${d}, ${col("_when")} desc, ${col("id")} desc`;
}

const on = (alias: string) => (name: string) => `${alias}.${name}`;
/** Inside the id query: computed keys by their bare names, table columns through `m`. */
const innerColumn = (name: string) => (name.startsWith("_") ? name : `m.${name}`);

/**
 * Rows found by common table expressions that stand before a list's own
 * query, so that finding them and listing them is one statement: `with`
 * holds the expressions (without the word WITH) and `params` their
 * parameters; `select` names what they found (ids of matches, or `a`, `k`
 * pairs of conversations); `column`, when given, is one more result column
 * of every row, for the caller to read and drop; `only`, when given, is a
 * condition on what they found, worked out once: while it does not hold, a
 * conversation list answers no rows, so nothing is dropped from the rows it
 * does answer.
 */
export interface Prelude {
  with: string;
  params: unknown[];
  select: string;
  column?: string;
  only?: string;
}

const withPrelude = (prelude: Prelude | undefined, sql: string) => (prelude ? `with ${prelude.with}\n${sql}` : sql);
const preludeColumn = (prelude: Prelude | undefined) => (prelude?.column ? `, ${prelude.column}` : "");

/** The SQL and parameters of one list call, or null when the search has no word to look for. */
export function listStatement(
  query: ListQuery,
  onlyConversations?: readonly [string, string][] | Prelude,
  onlyMatches?: readonly number[] | Prelude,
): SqlPiece | null {
  const limit = checkedLimit(query.limit);
  const offset = checkedOffset(query.offset);
  const { by, dir } = checkedSort(query);
  const colour = checkedColour(query.colour);
  const timeOrder = by === undefined || by === "date";
  if (query.before !== undefined && (!timeOrder || query.reminders)) {
    throw new Error("A date cursor pages only the time order; use an offset for the others.");
  }

  let from = "messages m";
  const fromParams: unknown[] = [];
  if (query.search !== undefined) {
    const match = matchQuery(query.search);
    if (match === null) return null;
    if (onlyMatches !== undefined) {
      // Rows known to match (see `newestMatches` in messages.ts), read by id: the full-text index is
      // not read again. CROSS JOIN keeps SQLite from reading the whole account instead.
      if (Array.isArray(onlyMatches)) {
        from = "json_each(?) j cross join messages m on m.id = j.value";
        fromParams.push(JSON.stringify(onlyMatches));
      } else {
        from = `(${(onlyMatches as Prelude).select}) j cross join messages m on m.id = j.id`;
      }
    } else {
      from = "messages_fts f join messages m on m.id = f.rowid";
      fromParams.push(match);
    }
  }
  // The search's parameter goes first: it stands in `from` (the id list) or first in the conditions (the match).
  const searchCondition = query.search === undefined ? [] : [onlyMatches !== undefined ? "1" : "messages_fts match ?"];
  const rows = rowConditions(query, query.search !== undefined);
  const prelude =
    onlyMatches !== undefined && !Array.isArray(onlyMatches) ? (onlyMatches as Prelude)
    : onlyConversations !== undefined && !Array.isArray(onlyConversations) ? (onlyConversations as Prelude)
    : undefined;
  const preludeParams = prelude?.params ?? [];

  if (!query.conversations || query.reminders || query.followUp !== undefined) {
    // The view's conditions; `cursor` adds the time cursor in the form given.
    const view = (cursor: ((b: { date: number; id: number }) => [string, ...unknown[]]) | null) => {
      const c = new Conditions();
      for (const s of searchCondition) c.add(s, ...fromParams);
      c.add(rows.sql, ...rows.params);
      if (query.before !== undefined && cursor) c.add(...cursor(query.before));
      const quick = rowQuickConditions(query);
      if (quick.parts.length > 0) c.add(quick.sql, ...quick.params);
      return c;
    };
    const full = (ids: string, params: unknown[], order: (col: (name: string) => string) => string): SqlPiece => ({
      sql: withPrelude(prelude, `select m.*, ${person("m")} as _person, ${subject("m")} as _subject, ${when("m")} as _when,
        ${outgoing("m")} as _outgoing, ${MUTED("m", conversationKeySql("m"))} as _muted, ${VIP("m")} as _vip${preludeColumn(prelude)}
        from (${ids}) k join messages m on m.id = k.id
        order by ${order(on("k"))}`),
      params: [...preludeParams, ...params],
    });

    if (timeOrder && !query.reminders && query.search === undefined) {
      // A row's time is its date unless a reminder fired later. The rows without a later reminder
      // come in date order from the folder's index (so only the first limit + offset are read);
      // the few with one are added by the index on `reminded`; the union is sorted by time. (A search
      // reads its matches from the full-text index instead, in the query below.)
      const d = dir === "asc" ? "asc" : "desc";
      const cmp = dir === "asc" ? ">" : "<";
      const byDate = view((b) => [
        `(m.date ${cmp} ? or (m.date = ? and m.id ${cmp} ?)) and m.date ${cmp}= ?`,
        b.date, b.date, b.id, b.date,
      ]);
      byDate.add("m.reminded is null or m.reminded <= m.date");
      const byReminder = view((b) => [cursorSql("m.reminded", "m.id", dir), b.date, b.date, b.id]);
      byReminder.add("m.reminded is not null and m.reminded > m.date");
      const ids = `select id, _when from (
          select * from (select m.id as id, m.date as _when from ${from} where ${byDate.sql}
            order by m.date ${d}, m.id ${d} limit ${limit + offset})
          union all
          select m.id as id, m.reminded as _when
            from messages m indexed by messages_reminded where ${byReminder.sql}
        ) order by _when ${d}, id ${d} limit ${limit} offset ${offset}`;
      return full(ids, [...byDate.params, ...byReminder.params], (col) => orderSql(col, by, dir));
    }

    // Other orders, and searches in any order: the inner query sorts only ids and sort keys; full
    // rows and their computed columns are made for the rows kept. A search in time order pages
    // with the time cursor like any other list.
    const c = view(timeOrder && !query.reminders ? (b) => [cursorSql(when("m"), "m.id", dir), b.date, b.date, b.id] : null);
    const keys = [
      `${when("m")} as _when`,
      ...(by === "from" ? [`${person("m")} as _person`] : []),
      ...(by === "subject" ? [`${subject("m")} as _subject`] : []),
      ...(by === "size" ? ["m.size as size"] : []),
      ...(query.reminders ? ["m.remind_at as remind_at"] : []),
    ];
    const order = (col: (name: string) => string) =>
      query.reminders ? `${col("remind_at")} asc, ${col("id")} asc` : orderSql(col, by, dir);
    const ids = `select m.id as id, ${keys.join(", ")} from ${from} where ${c.sql}
      order by ${order(innerColumn)} limit ${limit} offset ${offset}`;
    return full(ids, c.params, order);
  }

  // Conversations: every row of the view, grouped by its conversation (see below).
  const inner = new Conditions();
  for (const s of searchCondition) inner.add(s, ...fromParams);
  inner.add(rows.sql, ...rows.params);
  let viewFrom = from;
  const viewParams: unknown[] = [];
  if (onlyConversations !== undefined) {
    // The rows of these conversations ([account, key] pairs), found by thread key, by Message-ID
    // or by id (the three ways to a key, each through an index), then checked by the key itself.
    // CROSS JOIN keeps SQLite from reading the whole folder (or all rows) instead.
    const given = Array.isArray(onlyConversations);
    const pairs = given ? "select json_extract(value, '$[0]') as a, json_extract(value, '$[1]') as k from json_each(?)" : (onlyConversations as Prelude).select;
    const pairParams = given ? [JSON.stringify(onlyConversations)] : [];
    viewFrom = `(
         select t.id from (${pairs}) j cross join messages t on t.account = j.a and t.thread_key = j.k
         union
         select t.id from (${pairs}) j cross join messages t on t.message_id = substr(j.k, 5) where substr(j.k, 1, 4) = 'ref:'
         union
         select cast(substr(j.k, 4) as integer) from (${pairs}) j where substr(j.k, 1, 3) = 'id:'
       ) cand cross join messages m on m.id = cand.id`;
    viewParams.push(...pairParams, ...pairParams, ...pairParams);
    inner.add(`m.account || char(0) || ${conversationKeySql("m")} in (select a || char(0) || k from (${pairs}))`, ...pairParams);
  }
  // Parameters in the order of the text: the view's conditions, then the colour of the aggregates.
  const innerParams: unknown[] = [...viewParams, ...inner.params];
  let colourColumn = "";
  if (colour !== undefined) {
    colourColumn = ", max(v.flagged = 1 and coalesce(v.flag_colour, 0) = ?) as _colour";
    innerParams.push(colour);
  }

  const outer = new Conditions();
  if (query.unread) outer.add("c._unread = 1");
  if (query.flagged) outer.add("c._flagged = 1");
  if (colour !== undefined) outer.add("c._colour = 1");
  if (query.before !== undefined) outer.add(cursorSql("c._when", "c.id", dir), query.before.date, query.before.date, query.before.id);

  // One group per conversation over a narrow projection of its rows: the members newest first, so the
  // first is the conversation's head. The heads are sorted and cut by the limit, and full rows are read
  // only for the heads kept.
  const headRow = by === "from" || by === "subject" || by === "size";
  const headColumn = (name: string) => (name.startsWith("_") ? name : name === "size" ? "m.size" : `c.${name}`);
  const sql = `with ${prelude ? `${prelude.with},\n` : ""}v as (
      select m.id, m.account, m.date, m.seen, m.flagged, m.flag_colour, ${when("m")} as w,
        ${conversationKeySql("m")} as _conv
      from ${viewFrom} where ${inner.sql}
    ), g as (
      select v._conv,
        max(v.w) as _when,
        count(*) as _count,
        max(v.seen = 0) as _unread,
        max(v.flagged = 1) as _flagged${colourColumn},
        group_concat(v.id, ',' order by v.date desc, v.id desc) as _members
      from v
      group by v.account, v._conv
    ), c as (
      select cast(substr(g._members, 1, instr(g._members || ',', ',') - 1) as integer) as id, g.* from g
    ), k as (
      select c.id, c._conv, c._when, c._count, c._unread, c._flagged, c._members
        ${by === "size" ? ", m.size as size" : ""}${by === "from" ? `, ${person("m")} as _person` : ""}${by === "subject" ? `, ${subject("m")} as _subject` : ""}
      from c${headRow ? " join messages m on m.id = c.id" : ""}
      where ${outer.sql}
      order by ${orderSql(headColumn, by, dir)} limit ${limit} offset ${offset}
    )
    select m.*, k._conv, k._when, k._count, k._unread, k._flagged, k._members,
      ${person("m")} as _person, ${subject("m")} as _subject, ${outgoing("m")} as _outgoing,
      ${MUTED("m", "k._conv")} as _muted, ${VIP("m")} as _vip${preludeColumn(prelude)}
    from k join messages m on m.id = k.id${prelude?.only ? `\n    where ${prelude.only}` : ""}
    order by ${orderSql(on("k"), by, dir)}`;
  return { sql, params: [...preludeParams, ...innerParams, ...outer.params] };
}

/**
 * True when a search list can be read from the newest matching rows: not a
 * conversation list, newest first in time order, without a cursor.
 */
export function searchByNewest(query: ListQuery): boolean {
  const by = query.sort?.by;
  return (
    query.search !== undefined && !query.conversations && !query.reminders && query.followUp === undefined &&
    query.before === undefined && (by === undefined || by === "date") && (query.sort?.dir ?? "desc") === "desc"
  );
}

/**
 * The conditions a row of a plain search list passes (no reminder condition;
 * the quick filters on the row itself), for the queries that find its newest
 * matches.
 */
export function searchConditions(query: ListQuery): SqlPiece {
  const rows = rowConditions(query, true);
  const quick = rowQuickConditions(query);
  if (quick.parts.length > 0) rows.add(quick.sql, ...quick.params);
  return { sql: rows.sql, params: rows.params };
}

/** The conditions of a view as one piece, for the queries that find a conversation list's candidates. */
export function viewConditions(query: ListQuery): SqlPiece {
  const rows = rowConditions(query, false);
  return { sql: rows.sql, params: rows.params };
}

/**
 * How many messages a plain list of `query` holds over all its pages: one
 * row per message, no search; the quick filters apply.
 */
export function countStatement(query: ListQuery): SqlPiece {
  if (query.search !== undefined || (query.conversations && !query.reminders && query.followUp === undefined)) {
    throw new Error("Only a plain list of messages can be counted.");
  }
  const c = rowConditions(query, false);
  const quick = rowQuickConditions(query);
  if (quick.parts.length > 0) c.add(quick.sql, ...quick.params);
  return { sql: `select count(*) as n from messages m where ${c.sql}`, params: c.params };
}

/** True when a query has one of the quick filters (unread, flagged, a colour). */
function quickFiltered(query: ListQuery): boolean {
  return !!query.unread || !!query.flagged || query.colour !== undefined;
}

/**
 * True when a conversation list can be computed over candidate conversations
 * only: newest first in time order, no search. With a quick filter (and no
 * cursor) the candidates are found by `quickFilterRows` (see
 * `filteredConversations` in messages.ts); otherwise by walking the newest
 * rows, from the cursor when there is one.
 */
export function conversationsByCandidates(query: ListQuery): boolean {
  const by = query.sort?.by;
  return (
    query.conversations === true && !query.reminders && query.followUp === undefined && query.search === undefined &&
    (by === undefined || by === "date") && (query.sort?.dir ?? "desc") === "desc" &&
    (query.before === undefined || !quickFiltered(query))
  );
}

/**
 * A condition on single rows of the view that every conversation passing the
 * quick filters has a row for: the star (with its colour) when one is asked
 * for, else unread. (Each filter may be met by another row of the
 * conversation, so the filters cannot be joined on one row.) Null without a
 * quick filter. The conditions name `seen` and `flagged` as the partial
 * indexes messages_unread and messages_flagged are made, so that they serve it.
 */
export function quickFilterRows(query: ListQuery): QuickFilter | null {
  if (!quickFiltered(query)) return null;
  const colour = checkedColour(query.colour);
  if (colour !== undefined) return { sql: "m.flagged = 1 and coalesce(m.flag_colour, 0) = ?", params: [colour], flagged: true };
  if (query.flagged) return { sql: "m.flagged = 1", params: [], flagged: true };
  return { sql: "m.seen = 0", params: [], flagged: false };
}

/** The condition of `quickFilterRows`; `flagged` when only flagged rows pass it. */
export interface QuickFilter extends SqlPiece {
  flagged: boolean;
}
