/** Turning stored rows into `MessageRow`s, and SQL expressions shared by the store's queries. */
import type { MessageRow } from "./types";
import type { Row } from "./sqlApi";

function parseList(value: unknown): unknown[] {
  if (typeof value !== "string" || value === "") return [];
  try {
    const parsed: unknown = JSON.parse(value);
    return Array.isArray(parsed) ? parsed : [];
  } catch {
    return [];
  }
}

function parseValue(value: unknown): unknown {
  if (typeof value !== "string" || value === "") return null;
  try {
    return JSON.parse(value);
  } catch {
    return null;
  }
}

const truthy = (value: unknown) => value === 1 || value === true;

/**
 * One `messages` row (with any computed list columns) as a `MessageRow`. The
 * row object itself becomes the `MessageRow` (its keys keep their order, new
 * ones follow): rows are fresh from a query, and a list of a thousand is not
 * copied key by key.
 */
export function decodeRow(row: Row): MessageRow {
  const out = row as Record<string, unknown>;
  out.recipients = parseList(row.recipients);
  out.refs = parseList(row.refs);
  out.attachments = parseList(row.attachments);
  out.invite = parseValue(row.invite);
  out.junk_why = parseValue(row.junk_why);
  out.seen = truthy(row.seen);
  out.flagged = truthy(row.flagged);
  out.answered = truthy(row.answered);
  out.draft = truthy(row.draft);
  out.has_attachments = truthy(row.has_attachments);
  out.muted = truthy(row._muted);
  out.vip = truthy(row._vip);
  if ("_outgoing" in row) out.outgoing = truthy(row._outgoing);
  if ("_count" in row) {
    out.count = Number(row._count);
    out.members = typeof row._members === "string" && row._members !== "" ? row._members.split(",").map(Number) : [];
    out.anyUnread = truthy(row._unread);
    out.anyFlagged = truthy(row._flagged);
  }
  return out as unknown as MessageRow;
}

/**
 * The conversation key of the row alias `a` (of bare column names without
 * one, as an index names it), as SQL: its `ref:` thread key, else `ref:` +
 * Message-ID, else `id:` + row id. The index messages_flagged_conv is made
 * on this expression, and serves a query only while the two are the same: a
 * change here needs an index of the new expression.
 */
export function conversationKeySql(a?: string): string {
  const c = (name: string) => (a === undefined ? name : `${a}.${name}`);
  return `(case when substr(${c("thread_key")}, 1, 4) = 'ref:' then ${c("thread_key")}
    when ${c("message_id")} is not null and ${c("message_id")} <> '' then 'ref:' || ${c("message_id")}
    else 'id:' || ${c("id")} end)`;
}

/** The conversation key of a row, as the SQL above computes it. */
export function conversationKeyOf(row: { id: number; thread_key: string | null; message_id: string | null }): string {
  if (row.thread_key != null && row.thread_key.startsWith("ref:")) return row.thread_key;
  if (row.message_id) return `ref:${row.message_id}`;
  return `id:${row.id}`;
}

/** SQL: the row alias `a` is in a folder of one of the roles. */
export function inRoleSql(a: string, roles: readonly string[]): string {
  return `exists (select 1 from folders fr where fr.account = ${a}.account and fr.path = ${a}.folder and fr.role in (${roles
    .map((r) => `'${r}'`)
    .join(", ")}))`;
}

/** SQL: the row alias `a` is outside Junk and Trash. */
export function outsideBinsSql(a: string): string {
  return `not ${inRoleSql(a, ["junk", "trash"])}`;
}
