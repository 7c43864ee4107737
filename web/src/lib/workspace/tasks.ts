/** Reads and writes of workspace tasks. */
import { workspaceClient } from "./client";
import { byIdChunks, PAGE_SIZE, readAllPages, rows, uniqueById, unwrap, type ServiceAnswer } from "./result";

export interface Profile {
  id: string;
  full_name: string | null;
  email: string | null;
  initials: string | null;
  color: string | null;
  avatar_url: string | null;
}

export interface TaskRow {
  id: string;
  org_id: string;
  list_id: string | null;
  parent_id: string | null;
  name: string;
  description: string | null;
  ref: number | null;
  due_date: string | null;
  start_date: string | null;
  status_id: string | null;
  state: string | null;
  priority: number | null;
  estimate_minutes: number | null;
  recur_unit: string | null;
  recur_interval: number | null;
  recur_from: string | null;
  position: number | null;
  archived: boolean;
  created_at: string;
  updated_at: string;
  [column: string]: unknown;
}

export interface StatusRow {
  id: string;
  name: string;
  color: string | null;
  kind: string | null;
  type: string | null;
  [column: string]: unknown;
}

export interface TagRow {
  id: string;
  name: string;
  color: string | null;
}

export interface Task extends TaskRow {
  status: StatusRow | null;
  assignees: Profile[];
  managers: Profile[];
  tags: TagRow[];
  custom: Record<string, unknown>;
}

const PROFILE = "id, full_name, email, initials, color, avatar_url";
/** Tasks with status, assignees and managers. */
export const TASK_SHORT = `*, status:statuses(*), task_assignees(user_id, profile:profiles(${PROFILE})), task_managers(user_id, profile:profiles(${PROFILE}))`;
/** The short shape plus tags and custom values. */
export const TASK_FULL = `${TASK_SHORT}, task_tags(tag_id, tags(id, name, color)), custom_field_values(field_id, value)`;

/** The most dated tasks the calendar reads. */
export const CALENDAR_TASK_LIMIT = 50_000;

interface RawTask extends Partial<TaskRow> {
  id: string;
  status?: StatusRow | null;
  task_assignees?: { user_id: string; profile: Profile | null }[] | null;
  task_managers?: { user_id: string; profile: Profile | null }[] | null;
  task_tags?: { tag_id: string; tags: TagRow | null }[] | null;
  custom_field_values?: { field_id: string; value: unknown }[] | null;
}

/** The keys a raw row may carry that are read by name below; every other key is copied as it is. */
const READ_KEYS = new Set([
  "id", "org_id", "list_id", "parent_id", "name", "description", "ref", "due_date", "start_date", "status_id",
  "state", "priority", "estimate_minutes", "recur_unit", "recur_interval", "recur_from", "position", "archived",
  "created_at", "updated_at", "status", "task_assignees", "task_managers", "task_tags", "custom_field_values",
]);

function profilesOf(links: readonly ({ profile: Profile | null } | null)[] | null | undefined): Profile[] {
  const out: Profile[] = [];
  if (links) for (const link of links) if (link?.profile != null) out.push(link.profile);
  return out;
}

/**
 * A task row with its joins turned into `status`, `assignees`, `managers`,
 * `tags` and `custom`. The result is built as one literal of the known
 * columns: a copy by spread that then gains fields costs ten times as much
 * per task (each object ends up with a shape of its own), which tells at
 * 50,000 calendar tasks.
 */
export function normalizeTask(raw: RawTask): Task {
  const tags: TagRow[] = [];
  for (const t of raw.task_tags ?? []) if (t?.tags != null) tags.push(t.tags);
  const custom: Record<string, unknown> = {};
  for (const v of raw.custom_field_values ?? []) if (v && typeof v.field_id === "string") custom[v.field_id] = v.value;
  const task: Task = {
    id: raw.id,
    org_id: raw.org_id!,
    list_id: raw.list_id!,
    parent_id: raw.parent_id!,
    name: raw.name!,
    description: raw.description!,
    ref: raw.ref!,
    due_date: raw.due_date!,
    start_date: raw.start_date!,
    status_id: raw.status_id!,
    state: raw.state!,
    priority: raw.priority!,
    estimate_minutes: raw.estimate_minutes!,
    recur_unit: raw.recur_unit!,
    recur_interval: raw.recur_interval!,
    recur_from: raw.recur_from!,
    position: raw.position!,
    archived: raw.archived!,
    created_at: raw.created_at!,
    updated_at: raw.updated_at!,
    status: raw.status ?? null,
    assignees: profilesOf(raw.task_assignees),
    managers: profilesOf(raw.task_managers),
    tags,
    custom,
  };
  for (const key in raw) if (!READ_KEYS.has(key)) task[key] = (raw as Record<string, unknown>)[key];
  return task;
}

/** One normalised task per id, the first of each. */
export function normalizeTasks(list: readonly RawTask[]): Task[] {
  return uniqueById(list).map(normalizeTask);
}

const tasks = () => workspaceClient().from("tasks");

/** Every dated, top-level, live task of the workspace, up to 50,000. */
export async function calendarTasks(orgId: string): Promise<Task[]> {
  const page = (from: number, to: number, count: boolean) =>
    tasks()
      .select(TASK_SHORT, count ? { count: "exact" } : undefined)
      .eq("org_id", orgId)
      .eq("archived", false)
      .not("due_date", "is", null)
      .is("parent_id", null)
      .order("due_date", { ascending: true })
      .order("id", { ascending: true })
      .range(from, to) as PromiseLike<ServiceAnswer<RawTask[]>>;
  const first = await page(0, PAGE_SIZE - 1, true);
  const firstRows = rows(first);
  const total = Math.min(first.count ?? firstRows.length, CALENDAR_TASK_LIMIT);
  const rest: Promise<RawTask[]>[] = [];
  for (let from = PAGE_SIZE; from < total; from += PAGE_SIZE) {
    rest.push(Promise.resolve(page(from, from + PAGE_SIZE - 1, false)).then(rows));
  }
  const more = await Promise.all(rest);
  return normalizeTasks([...firstRows, ...more.flat()].slice(0, CALENDAR_TASK_LIMIT));
}

/** The ids of the tasks the user is assigned to in the workspace, each once. */
async function assignedTaskIds(orgId: string, userId: string): Promise<string[]> {
  const links = await readAllPages(
    (from, to) =>
      workspaceClient()
        .from("task_assignees")
        .select("task_id")
        .eq("org_id", orgId)
        .eq("user_id", userId)
        .order("task_id", { ascending: true })
        .range(from, to) as PromiseLike<ServiceAnswer<{ task_id: string }[]>>,
  );
  return [...new Set(links.map((l) => l.task_id))];
}

/** The user's dated live tasks. */
export async function myDeadlines(orgId: string, userId: string): Promise<Task[]> {
  const ids = await assignedTaskIds(orgId, userId);
  const found = await byIdChunks(
    ids,
    100,
    (chunk) =>
      tasks().select(TASK_SHORT).in("id", chunk).eq("archived", false).not("due_date", "is", null) as PromiseLike<
        ServiceAnswer<RawTask[]>
      >,
  );
  return normalizeTasks(found);
}

function dueTime(task: Task): number {
  const t = task.due_date ? Date.parse(task.due_date) : NaN;
  return Number.isNaN(t) ? Infinity : t;
}

/** The user's live tasks, by due time, undated last. */
export async function myTasks(orgId: string, userId: string): Promise<Task[]> {
  const ids = await assignedTaskIds(orgId, userId);
  const found = await byIdChunks(
    ids,
    200,
    (chunk) => tasks().select(TASK_FULL).in("id", chunk).eq("archived", false) as PromiseLike<ServiceAnswer<RawTask[]>>,
  );
  return normalizeTasks(found).sort((a, b) => {
    const d = dueTime(a) - dueTime(b);
    return Number.isNaN(d) ? 0 : d;
  });
}

export async function getTask(id: string): Promise<Task> {
  return normalizeTask(unwrap((await tasks().select(TASK_FULL).eq("id", id).single()) as ServiceAnswer<RawTask>));
}

export async function createTask(row: Partial<TaskRow>): Promise<Task> {
  return normalizeTask(unwrap((await tasks().insert(row).select(TASK_FULL).single()) as ServiceAnswer<RawTask>));
}

/** Changes a task's own columns; the joined fields of a normalised task are left out of the patch. */
export async function updateTask(id: string, patch: Partial<Task>): Promise<Task> {
  const { status: _s, assignees: _a, managers: _m, tags: _t, custom: _c, ...columns } = patch;
  return normalizeTask(
    unwrap((await tasks().update(columns).eq("id", id).select(TASK_FULL).single()) as ServiceAnswer<RawTask>),
  );
}

/** The live subtasks of one or more parents. */
export async function subtasks(parentIds: string | readonly string[]): Promise<Task[]> {
  const ids = [...new Set(typeof parentIds === "string" ? [parentIds] : parentIds)];
  const found = await byIdChunks(
    ids,
    200,
    (chunk) =>
      tasks()
        .select(TASK_FULL)
        .in("parent_id", chunk)
        .eq("archived", false)
        .order("position", { ascending: true })
        .order("created_at", { ascending: true })
        .order("id", { ascending: true }) as PromiseLike<ServiceAnswer<RawTask[]>>,
  );
  return normalizeTasks(found);
}

function inGivenOrder<T extends { id: string }>(ids: readonly string[], found: readonly T[]): T[] {
  const byId = new Map<string, T>();
  for (const row of found) if (!byId.has(row.id)) byId.set(row.id, row);
  const seen = new Set<string>();
  const out: T[] = [];
  for (const id of ids) {
    const row = byId.get(id);
    if (row && !seen.has(id)) {
      seen.add(id);
      out.push(row);
    }
  }
  return out;
}

/** The tasks with these ids, in the order given. */
export async function tasksByIds(ids: readonly string[]): Promise<Task[]> {
  const unique = [...new Set(ids)];
  const found = await byIdChunks(
    unique,
    200,
    (chunk) => tasks().select(TASK_FULL).in("id", chunk) as PromiseLike<ServiceAnswer<RawTask[]>>,
  );
  return inGivenOrder(unique, found.map(normalizeTask));
}

export interface TaskName {
  id: string;
  name: string;
  ref: number | null;
}

/** The names and numbers of these tasks, in the order given. */
export async function taskNames(ids: readonly string[]): Promise<TaskName[]> {
  const unique = [...new Set(ids)];
  const found = await byIdChunks(
    unique,
    200,
    (chunk) => tasks().select("id, name, ref").in("id", chunk) as PromiseLike<ServiceAnswer<TaskName[]>>,
  );
  return inGivenOrder(unique, found);
}

async function call(fn: string, args: Record<string, unknown>): Promise<unknown> {
  return unwrap((await workspaceClient().rpc(fn, args)) as ServiceAnswer<unknown>);
}

export async function deleteTask(id: string): Promise<void> {
  await call("soft_delete", { p_table: "tasks", p_id: id });
}

export async function restoreItem(table: string, id: string): Promise<void> {
  await call("restore_item", { p_table: table, p_id: id });
}

export async function setTaskState(taskId: string, state: string, reason?: string | null): Promise<void> {
  await call("set_task_state", { p_task: taskId, p_state: state, p_reason: reason ?? null });
}

/** The state keys allowed in the task's current status. */
export async function allowedTaskStates(taskId: string): Promise<string[]> {
  const got = await call("get_allowed_task_states", { p_task: taskId });
  return Array.isArray(got) ? got.map((s) => (typeof s === "string" ? s : String((s as { key?: unknown })?.key ?? s))) : [];
}

export async function moveTask(taskId: string, listId: string): Promise<void> {
  await call("move_task", { p_task: taskId, p_list: listId });
}

export async function setTaskParent(taskId: string, parentId: string | null): Promise<void> {
  await call("set_task_parent", { p_task: taskId, p_parent: parentId });
}

export async function moveAmongSiblings(taskId: string, delta: number): Promise<void> {
  await call("move_task_among_siblings", { p_task: taskId, p_delta: delta });
}

export { call as workspaceRpc };
