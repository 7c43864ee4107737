/** Search, filters, access grants, time and leave calls of the workspace. */
import { workspaceClient } from "./client";
import { rows, unwrap, type ServiceAnswer } from "./result";
import { workspaceRpc as call } from "./tasks";

export type ScopeKind = "workspace" | "space" | "folder" | "list";

export interface FilterOptions {
  logic?: "and" | "or";
  q?: string | null;
  includeClosed?: boolean;
  includeArchived?: boolean;
  limit?: number;
  offset?: number;
  sort?: string;
}

export async function filterTasks(
  orgId: string,
  scope: { kind: ScopeKind; id?: string | null } | null,
  filters: unknown,
  options: FilterOptions = {},
): Promise<Record<string, unknown>[]> {
  const kind = scope?.kind ?? "workspace";
  const q = options.q?.trim();
  const got = await call("filter_tasks", {
    p_org: orgId,
    p_scope_kind: kind,
    p_scope_id: kind === "workspace" ? null : (scope?.id ?? null),
    p_filters: filters,
    p_logic: options.logic ?? "and",
    p_q: q ? q : null,
    p_include_closed: options.includeClosed ?? true,
    p_include_archived: options.includeArchived ?? false,
    p_limit: options.limit ?? 200,
    p_offset: options.offset ?? 0,
    p_sort: options.sort ?? "updated",
  });
  return (got as Record<string, unknown>[] | null) ?? [];
}

export async function searchTasks(orgId: string, text: string): Promise<Record<string, unknown>[]> {
  return ((await call("search_tasks", { p_org: orgId, p_query: text })) as Record<string, unknown>[] | null) ?? [];
}

export async function searchEverything(
  orgId: string,
  text: string,
  kinds: readonly string[] | null = null,
  limit = 30,
  scope: { kind: ScopeKind; id: string } | null = null,
): Promise<Record<string, unknown>[]> {
  const at = (k: ScopeKind) => (scope?.kind === k ? scope.id : null);
  const got = await call("search_everything", {
    p_org: orgId,
    p_query: text,
    p_kinds: kinds && kinds.length > 0 ? [...kinds] : null,
    p_limit: limit,
    p_space: at("space"),
    p_folder: at("folder"),
    p_list: at("list"),
  });
  return (got as Record<string, unknown>[] | null) ?? [];
}

export interface AccessTarget {
  space?: string | null;
  folder?: string | null;
  list?: string | null;
  document?: string | null;
  task?: string | null;
}

export async function grantAccess(orgId: string, userId: string, level: string, target: AccessTarget): Promise<void> {
  await call("grant_access", {
    p_org: orgId,
    p_user: userId,
    p_level: level,
    p_space: target.space ?? null,
    p_folder: target.folder ?? null,
    p_list: target.list ?? null,
    p_document: target.document ?? null,
    p_task: target.task ?? null,
  });
}

export async function setAllSpaceAccess(orgId: string, userId: string, level: string): Promise<void> {
  await call("set_all_space_access", { p_org: orgId, p_user: userId, p_level: level });
}

/** Asks for access to a list; true when an administrator was asked. */
export async function requestListAccess(personId: string, listId: string, taskId?: string | null, level = "edit"): Promise<boolean> {
  return (await call("request_list_access", { p_person: personId, p_list: listId, p_task: taskId ?? null, p_level: level })) === true;
}

/** The person's access level number on the task; 0 for none. */
export async function personTaskLevel(personId: string, taskId: string): Promise<number> {
  const got = await call("person_task_level", { p_person: personId, p_task: taskId });
  return typeof got === "number" && Number.isFinite(got) ? got : 0;
}

export async function logTime(
  orgId: string,
  taskId: string,
  userId: string,
  minutes: number,
  note?: string | null,
  now: Date = new Date(),
): Promise<void> {
  unwrap(
    (await workspaceClient()
      .from("time_entries")
      .insert({
        org_id: orgId,
        task_id: taskId,
        user_id: userId,
        started_at: new Date(now.getTime() - minutes * 60_000).toISOString(),
        ended_at: now.toISOString(),
        duration: minutes,
        note: note?.trim() ? note : null,
      })) as ServiceAnswer<null>,
  );
}

export interface LeaveOptions {
  from?: string;
  to?: string;
  year?: number;
  type?: string;
  status?: string;
}

/** The employee's live leave requests, newest start first. */
export async function leaveRequests(orgId: string, employeeId: string, options: LeaveOptions = {}): Promise<Record<string, unknown>[]> {
  const fromDay = options.year !== undefined ? `${options.year}-01-01` : options.from;
  const toDay = options.year !== undefined ? `${options.year}-12-31` : options.to;
  let query = workspaceClient()
    .from("leave_requests")
    .select(
      "*, employee:profiles!employee_id(id, full_name, email, initials, color, avatar_url), reviewer:profiles!reviewed_by(id, full_name, email, initials, color, avatar_url)",
    )
    .eq("org_id", orgId)
    .eq("employee_id", employeeId)
    .is("deleted_at", null);
  if (fromDay) query = query.gte("end_date", fromDay);
  if (toDay) query = query.lte("start_date", toDay);
  if (options.type) query = query.eq("type", options.type);
  if (options.status) query = query.eq("status", options.status);
  return rows((await query.order("start_date", { ascending: false })) as ServiceAnswer<Record<string, unknown>[]>);
}
