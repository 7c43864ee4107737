/**
 * Mail rules: an ordered list under the kv key `rules`. Each has conditions
 * (over stored messages, see conditions.ts) and actions; the first rule with
 * a placing action decides where a message goes, and `stop` keeps later
 * rules from seeing it.
 */
import { kvGet, kvSet } from "../store/kv";
import type { SqlApi } from "../store/sqlApi";
import type { MessageRow } from "../store/types";
import { compileConditions, fieldInfo, RULE_FIELDS, type Condition } from "./conditions";

export type RuleAction =
  | { kind: "move"; account: string; folder: string }
  | { kind: "archive" }
  | { kind: "junk" }
  | { kind: "trash" }
  | { kind: "read" }
  | { kind: "star"; colour: number | null }
  | { kind: "tag"; key: string }
  | { kind: "forward"; to: string }
  | { kind: "quiet" };

export type ActionKind = RuleAction["kind"];

export interface MailRule {
  id: string;
  name: string;
  on: boolean;
  match: "all" | "any";
  conditions: Condition[];
  actions: RuleAction[];
  stop: boolean;
}

export interface RuleOutcome {
  id: number;
  place: RuleAction | null;
  read: boolean;
  colour: number | null;
  tags: string[];
  forward: string[];
  quiet: boolean;
  by: string[];
}

export const RULES_KEY = "rules";

export const ACTION_KINDS: readonly { kind: ActionKind; label: string; places: boolean }[] = [
  { kind: "move", label: "Move to the folder", places: true },
  { kind: "archive", label: "Archive", places: true },
  { kind: "junk", label: "Move to Junk", places: true },
  { kind: "trash", label: "Move to the Trash", places: true },
  { kind: "read", label: "Mark as read", places: false },
  { kind: "star", label: "Star in", places: false },
  { kind: "tag", label: "Tag", places: false },
  { kind: "forward", label: "Forward to", places: false },
  { kind: "quiet", label: "No notification", places: false },
];

export function actionLabel(kind: ActionKind): string {
  return ACTION_KINDS.find((a) => a.kind === kind)?.label ?? kind;
}

export function places(action: RuleAction): boolean {
  return ACTION_KINDS.some((a) => a.kind === action.kind && a.places);
}

const FORWARD_ADDRESS = /^[^\s@,;<>]+@[^\s@,;<>]+\.[^\s@,;<>]+$/;

/** The first problem of a rule as a sentence, or null. */
export function validateRule(rule: MailRule): string | null {
  if (rule.name.trim() === "") return "Give the rule a name.";
  if (rule.conditions.length === 0) return "Add at least one condition.";
  for (const c of rule.conditions) {
    const info = fieldInfo(String(c.field), RULE_FIELDS);
    if (info == null) return "One of the conditions is not one rules can use.";
    const value = c.value == null ? "" : String(c.value);
    if (info.needs === "words" && value.trim() === "") return `Say what "${info.label}" should look for.`;
    if (info.needs === "account" && value === "") return "Choose the mailbox.";
  }
  if (rule.actions.length === 0) return "Add at least one action.";
  if (rule.actions.filter(places).length > 1) return "A message can only go to one place: keep one of Move, Archive, Junk and Trash.";
  for (const a of rule.actions) {
    if (a.kind === "move" && (!a.account || !a.folder)) return "Choose the folder to move to.";
    if (a.kind === "star" && !(Number.isInteger(a.colour) && a.colour! >= 0 && a.colour! <= 6)) return "Choose a star colour.";
    if (a.kind === "tag" && !a.key) return "Choose a tag.";
    if (a.kind === "forward" && !FORWARD_ADDRESS.test(a.to.trim())) return `"${a.to}" is not an email address to forward to.`;
  }
  return null;
}

export async function listRules(sql: SqlApi): Promise<MailRule[]> {
  const stored = await kvGet<MailRule[]>(sql, RULES_KEY);
  return Array.isArray(stored) ? stored : [];
}

/** Stores a valid rule in place of the one with its id, or at the end. */
export async function saveRule(sql: SqlApi, rule: MailRule): Promise<void> {
  const problem = validateRule(rule);
  if (problem) throw new Error(problem);
  const clean: MailRule = {
    ...rule,
    name: rule.name.trim(),
    actions: rule.actions.map((a) => (a.kind === "forward" ? { ...a, to: a.to.trim().toLowerCase() } : a)),
  };
  const list = await listRules(sql);
  const at = list.findIndex((r) => r.id === rule.id);
  if (at >= 0) list[at] = clean;
  else list.push(clean);
  await kvSet(sql, RULES_KEY, list);
}

export async function deleteRule(sql: SqlApi, id: string): Promise<void> {
  await kvSet(
    sql,
    RULES_KEY,
    (await listRules(sql)).filter((r) => r.id !== id),
  );
}

export async function setRuleOn(sql: SqlApi, id: string, on: boolean): Promise<void> {
  await kvSet(
    sql,
    RULES_KEY,
    (await listRules(sql)).map((r) => (r.id === id ? { ...r, on } : r)),
  );
}

/** Swaps the rule with its neighbour above (-1) or below (+1), when there is one. */
export async function moveRule(sql: SqlApi, id: string, step: -1 | 1): Promise<void> {
  const list = await listRules(sql);
  const at = list.findIndex((r) => r.id === id);
  const to = at + step;
  if (at < 0 || to < 0 || to >= list.length) return;
  [list[at], list[to]] = [list[to]!, list[at]!];
  await kvSet(sql, RULES_KEY, list);
}

/** A new rule for mail from this message's sender, with no actions yet. */
export function ruleFromMessage(row: Pick<MessageRow, "from_name" | "from_addr">, id: string): MailRule {
  return {
    id,
    name: row.from_name?.trim() || row.from_addr?.trim() || "New rule",
    on: true,
    match: "all",
    conditions: [{ field: "from", value: row.from_addr ?? "" }],
    actions: [],
    stop: false,
  };
}

/** The ids among `ids` that the rule's conditions match. */
export async function ruleMatches(sql: SqlApi, rule: Pick<MailRule, "match" | "conditions">, ids: readonly number[], now: number): Promise<Set<number>> {
  if (ids.length === 0) return new Set();
  const where = compileConditions({ match: rule.match, conditions: rule.conditions, withTrash: true }, now);
  const rows = await sql.query<{ id: number }>(
    `select m.id as id from messages m where m.id in (${ids.map(() => "?").join(", ")}) and ${where.sql}`,
    [...ids, ...where.params],
  );
  return new Set(rows.map((r) => r.id));
}

/** What the rules do to each message, in list order; only the messages some rule matched. */
export async function evaluateRules(
  sql: SqlApi,
  rules: readonly MailRule[],
  messages: readonly { id: number; account: string }[],
  now: number,
): Promise<RuleOutcome[]> {
  const outcomes = new Map<number, RuleOutcome>(
    messages.map((m) => [m.id, { id: m.id, place: null, read: false, colour: null, tags: [], forward: [], quiet: false, by: [] }]),
  );
  const accountOf = new Map(messages.map((m) => [m.id, m.account]));
  const remaining = new Set(messages.map((m) => m.id));
  for (const rule of rules) {
    if (!rule.on || remaining.size === 0) continue;
    for (const id of await ruleMatches(sql, rule, [...remaining], now)) {
      const out = outcomes.get(id)!;
      out.by.push(rule.name);
      for (const action of rule.actions) {
        if (action.kind === "read") out.read = true;
        else if (action.kind === "star") out.colour = action.colour;
        else if (action.kind === "tag") {
          if (!out.tags.includes(action.key)) out.tags.push(action.key);
        } else if (action.kind === "forward") {
          if (!out.forward.includes(action.to)) out.forward.push(action.to);
        } else if (action.kind === "quiet") out.quiet = true;
        else if (out.place == null && (action.kind !== "move" || action.account === accountOf.get(id))) out.place = action;
      }
      if (out.place != null || rule.stop) remaining.delete(id);
    }
  }
  return [...outcomes.values()].filter((o) => o.by.length > 0);
}
