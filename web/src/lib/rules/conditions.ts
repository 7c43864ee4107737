/**
 * Conditions over stored messages, shared by rules and smart mailboxes: each
 * becomes a piece of SQL over the row alias `m` of `messages`, so a rule sees
 * exactly what the list and search see.
 */
import { foldText } from "../store/fold";
import { matchQuery } from "../store/list";
import type { SqlPiece } from "../store/types";

export type ConditionField = "from" | "to" | "subject" | "text" | "unread" | "flagged" | "attachments" | "vip" | "tag" | "days" | "account";

export interface Condition {
  field: ConditionField | string;
  /** Words, a tag key, an account id, a number of days, a star colour index; absent for fields that need none. */
  value?: string | number | null;
}

export interface ConditionSet {
  match: "all" | "any";
  conditions: Condition[];
  withTrash: boolean;
}

/** What kind of value a field needs. */
export type ValueKind = "words" | "nothing" | "tag" | "account" | "days" | "colour";

export interface FieldInfo {
  field: ConditionField;
  label: string;
  needs: ValueKind;
}

const FIELDS: Record<ConditionField, FieldInfo> = {
  from: { field: "from", label: "From contains", needs: "words" },
  to: { field: "to", label: "To or Cc contains", needs: "words" },
  subject: { field: "subject", label: "Subject has the words", needs: "words" },
  text: { field: "text", label: "Anywhere has the words", needs: "words" },
  unread: { field: "unread", label: "Is unread", needs: "nothing" },
  flagged: { field: "flagged", label: "Is starred", needs: "colour" },
  attachments: { field: "attachments", label: "Has attachments", needs: "nothing" },
  vip: { field: "vip", label: "Is from a VIP", needs: "nothing" },
  tag: { field: "tag", label: "Has the tag", needs: "tag" },
  days: { field: "days", label: "Arrived in the last … days", needs: "days" },
  account: { field: "account", label: "Is in the mailbox", needs: "account" },
};

/** The fields of rules, in the editor's order; the account field is worded for arriving mail. */
export const RULE_FIELDS: readonly FieldInfo[] = [
  FIELDS.from,
  FIELDS.to,
  FIELDS.subject,
  FIELDS.text,
  FIELDS.attachments,
  FIELDS.vip,
  FIELDS.tag,
  { ...FIELDS.account, label: "Arrives in the mailbox" },
];

/** The fields of smart mailboxes, in the editor's order. */
export const SMART_FIELDS: readonly FieldInfo[] = [
  FIELDS.from,
  FIELDS.to,
  FIELDS.subject,
  FIELDS.text,
  FIELDS.unread,
  FIELDS.flagged,
  FIELDS.tag,
  FIELDS.attachments,
  FIELDS.vip,
  FIELDS.days,
  FIELDS.account,
];

export function fieldInfo(field: string, fields: readonly FieldInfo[] = SMART_FIELDS): FieldInfo | null {
  return fields.find((f) => f.field === field) ?? null;
}

const DAY_MS = 86400000;

function fts(words: string, column: string | null): SqlPiece | null {
  const query = matchQuery(words);
  if (query == null) return null;
  const expression = column == null ? query : query.split(" ").map((term) => `${column} : ${term}`).join(" AND ");
  return { sql: "m.id in (select rowid from messages_fts where messages_fts match ?)", params: [expression] };
}

/** The SQL of one condition, or null when it gives none (empty words, no value). */
export function conditionSql(condition: Condition, now: number): SqlPiece | null {
  const text = typeof condition.value === "string" ? condition.value : condition.value == null ? "" : String(condition.value);
  const folded = foldText(text).trim();
  switch (condition.field) {
    case "from":
      return folded === "" ? null : { sql: "instr(coalesce(m.from_fold, ''), ?) > 0", params: [folded] };
    case "to":
      return folded === "" ? null : { sql: "instr(coalesce(m.to_fold, ''), ?) > 0", params: [folded] };
    case "subject":
      return fts(text, "subject");
    case "text":
      return fts(text, null);
    case "unread":
      return { sql: "m.seen = 0", params: [] };
    case "flagged": {
      const colour = condition.value;
      return typeof colour === "number" && Number.isInteger(colour) && colour >= 0 && colour <= 6
        ? { sql: "m.flagged = 1 and coalesce(m.flag_colour, 0) = ?", params: [colour] }
        : { sql: "m.flagged = 1", params: [] };
    }
    case "attachments":
      return { sql: "m.has_attachments = 1", params: [] };
    case "vip":
      return { sql: "lower(m.from_addr) in (select address from vips)", params: [] };
    case "days": {
      const days = Number(condition.value);
      return Number.isFinite(days) && days > 0 ? { sql: "m.date >= ?", params: [now - days * DAY_MS] } : null;
    }
    case "account":
      return text === "" ? null : { sql: "m.account = ?", params: [text] };
    case "tag":
      return text === "" ? null : { sql: "instr(m.tags, ?) > 0", params: [` ${text.toLowerCase()} `] };
    default:
      return null;
  }
}

/** One condition for a whole set: all or any of its pieces, outside Junk and the Trash unless `withTrash`. */
export function compileConditions(set: ConditionSet, now: number): SqlPiece {
  const pieces = set.conditions.map((c) => conditionSql(c, now));
  let body: SqlPiece;
  if (pieces.length === 0) body = { sql: "0", params: [] };
  else if (set.match === "all") {
    body = pieces.some((p) => p == null)
      ? { sql: "0", params: [] }
      : { sql: pieces.map((p) => `(${p!.sql})`).join(" and "), params: pieces.flatMap((p) => p!.params) };
  } else {
    const present = pieces.filter((p): p is SqlPiece => p != null);
    body = present.length === 0 ? { sql: "0", params: [] } : { sql: present.map((p) => `(${p.sql})`).join(" or "), params: present.flatMap((p) => p.params) };
  }
  if (set.withTrash) return { sql: `(${body.sql})`, params: body.params };
  return {
    sql: `(${body.sql}) and not exists (select 1 from folders fo where fo.account = m.account and fo.path = m.folder and fo.role in ('junk', 'trash'))`,
    params: body.params,
  };
}
