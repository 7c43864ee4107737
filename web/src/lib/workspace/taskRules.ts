/**
 * The rules the task drawer mirrors from the service, so that it offers only
 * what will be accepted: the user's access, status changes a task may not
 * make, and the checks of custom field values.
 */
import { RE2JS } from "re2js";
import { accessRank } from "./lists";

export interface ShareRow {
  level?: string | null;
  space_id?: string | null;
  folder_id?: string | null;
  list_id?: string | null;
  task_id?: string | null;
}

export interface ListPlace {
  id: string;
  space_id?: string | null;
  folder_id?: string | null;
}

export interface AccessInput {
  role: string | null | undefined;
  superAdmin: boolean;
  shares: readonly ShareRow[];
  spaceIds: ReadonlySet<string>;
  features: ReadonlySet<string>;
  listById: (id: string) => ListPlace | undefined;
}

export interface TaskAccess {
  owner: boolean;
  admin: boolean;
  staff: boolean;
  guest: boolean;
  listLevel: (listId: string | null | undefined) => number;
  taskLevel: (task: { id: string; list_id?: string | null; parent_id?: string | null }) => number;
  mayComment: (level: number) => boolean;
  mayEdit: (level: number) => boolean;
  mayCreate: (level: number) => boolean;
  mayUseFeature: (feature: string) => boolean;
}

export const LEVEL = { view: 1, comment: 2, edit: 3, create: 4 } as const;

/** What the signed-in user may do in the selected workspace. */
export function taskAccess(input: AccessInput): TaskAccess {
  const { role, superAdmin, shares, spaceIds, features, listById } = input;
  const owner = role === "owner" || superAdmin;
  const admin = owner || role === "admin";
  const staff = admin || role === "member";
  const guest = role === "guest";
  const best = (match: (s: ShareRow) => boolean) =>
    shares.reduce((top, s) => (match(s) ? Math.max(top, accessRank(s.level)) : top), 0);
  const listLevel = (listId: string | null | undefined): number => {
    if (superAdmin) return LEVEL.create;
    if (!listId) return staff ? LEVEL.create : 0;
    const list = listById(listId);
    if (list?.space_id && spaceIds.has(list.space_id)) return LEVEL.create;
    return best(
      (s) =>
        !s.task_id &&
        (s.list_id === listId ||
        (!!list?.folder_id && s.folder_id === list.folder_id && !s.list_id) ||
        (!!list?.space_id && s.space_id === list.space_id && !s.folder_id && !s.list_id)),
    );
  };
  const taskLevel = (task: { id: string; list_id?: string | null; parent_id?: string | null }) =>
    Math.max(listLevel(task.list_id), best((s) => !!s.task_id && (s.task_id === task.id || s.task_id === task.parent_id)));
  return {
    owner,
    admin,
    staff,
    guest,
    listLevel,
    taskLevel,
    mayComment: (level) => level >= LEVEL.comment,
    mayEdit: (level) => level >= LEVEL.edit,
    mayCreate: (level) => level >= LEVEL.create,
    mayUseFeature: (feature) => superAdmin || features.has(feature) || (feature === "grant_import" && owner),
  };
}

export interface StatusLike {
  id: string;
  name: string;
  kind?: string | null;
  type?: string | null;
}

/** A status of kind start; a status without a kind counts as one. */
export function isStartStatus(status: Pick<StatusLike, "kind"> | null | undefined): boolean {
  return !status?.kind || status.kind === "start";
}

export interface StatusChange {
  task: { name: string };
  to: StatusLike;
  /** The parent task and its status, for a subtask. */
  parent?: { name: string; status: StatusLike | null } | null;
  /** The task's own subtasks with their statuses. */
  subtasks?: readonly { name: string; status: StatusLike | null }[];
}

/** Why the status may not be set, or null when it may. */
export function statusChangeBlock({ task, to, parent, subtasks = [] }: StatusChange): string | null {
  if (parent && !isStartStatus(to) && isStartStatus(parent.status)) {
    return (
      `“${task.name}” cannot be moved to ${to.name} because its parent task “${parent.name}” is still ` +
      `${parent.status?.name ?? "not started"}. Start the parent task first.`
    );
  }
  if (isStartStatus(to)) {
    const busy = subtasks.filter((s) => !isStartStatus(s.status));
    if (busy.length > 0) {
      return (
        `“${task.name}” cannot go back to ${to.name} while its subtasks are under way: ` +
        `${busy.map((s) => `${s.name} (${s.status?.name ?? ""})`).join(", ")}. Move those back first.`
      );
    }
  }
  return null;
}

/** The longest value a field's pattern is run on; longer ones skip the format check. */
export const PATTERN_VALUE_LIMIT = 1000;

const NUMBER_TYPES = new Set(["number", "money", "currency", "percent"]);
/** Types whose values are not text; every other type is edited, and checked, as text. */
const NOT_TEXT_TYPES = new Set([
  "checkbox",
  "date",
  "datetime",
  "dropdown",
  "label",
  "multi_select",
  "user",
  "people",
  "multi_user",
  "rating",
  "progress",
  "color",
  "file",
  "formula",
]);

const compiled = new Map<string, RE2JS | null>();

/**
 * The service's pattern compiled by a linear-time engine, so a hostile one
 * cannot stall the page; null when it does not compile (no format check).
 */
export function fieldPattern(source: string): RE2JS | null {
  if (compiled.has(source)) return compiled.get(source)!;
  let re: RE2JS | null = null;
  try {
    re = RE2JS.compile(source);
  } catch {
    re = null;
  }
  if (compiled.size > 200) compiled.clear();
  compiled.set(source, re);
  return re;
}

function num(v: unknown): number | null {
  if (typeof v === "number" && Number.isFinite(v)) return v;
  if (typeof v === "string" && v.trim() !== "" && Number.isFinite(Number(v))) return Number(v);
  return null;
}

export interface FieldDefinition {
  type?: string | null;
  validation?: unknown;
}

/** The message shown under a custom field for this value, or null; the value is saved either way. */
export function customValueProblem(field: FieldDefinition, value: unknown): string | null {
  const rules = field.validation && typeof field.validation === "object" ? (field.validation as Record<string, unknown>) : null;
  if (!rules || value == null || value === "") return null;
  const type = field.type ?? "text";
  if (NUMBER_TYPES.has(type)) {
    const n = num(value);
    const min = num(rules.min);
    const max = num(rules.max);
    if (n == null) return null;
    if (min != null && n < min) return `Must be at least ${min}`;
    if (max != null && n > max) return `Must be at most ${max}`;
    return null;
  }
  if (NOT_TEXT_TYPES.has(type) || typeof value !== "string") return null;
  const text = String(value);
  const minLen = num(rules.minLen ?? rules.min_length);
  const maxLen = num(rules.maxLen ?? rules.max_length);
  if (minLen != null && text.length < minLen) return `At least ${minLen} characters`;
  if (maxLen != null && text.length > maxLen) return `At most ${maxLen} characters`;
  const source = rules.pattern ?? rules.regex;
  if (typeof source === "string" && source !== "" && text.length <= PATTERN_VALUE_LIMIT) {
    const re = fieldPattern(source);
    if (re && !re.matcher(text).find()) return "Invalid format";
  }
  return null;
}
