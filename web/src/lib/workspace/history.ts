/** A task's history and time: activity, status and state periods, time entries, timers, linked mail. */
import { workspaceClient } from "./client";
import { rows, type ServiceAnswer } from "./result";
import { workspaceRpc as call } from "./tasks";

const PROFILE = "id, full_name, email, initials, color, avatar_url";
const list = async <T>(query: PromiseLike<unknown>): Promise<T[]> => rows((await query) as ServiceAnswer<T[]>);
const listOf = async <T>(fn: string, args: Record<string, unknown>): Promise<T[]> =>
  ((await call(fn, args)) as T[] | null) ?? [];

export const ACTIVITY_ROWS = 80;

/** The task's last 80 activity rows, newest first, with the actor. */
export const taskActivity = (taskId: string) =>
  list<Record<string, unknown>>(
    workspaceClient()
      .from("activity")
      .select(`*, actor:profiles(${PROFILE})`)
      .eq("task_id", taskId)
      .order("created_at", { ascending: false })
      .limit(ACTIVITY_ROWS),
  );

const periods = (table: string) => (taskId: string) =>
  list<Record<string, unknown>>(
    workspaceClient()
      .from(table)
      .select(`*, actor:profiles!entered_by(${PROFILE})`)
      .eq("task_id", taskId)
      .order("entered_at", { ascending: true }),
  );
export const statusPeriods = periods("task_status_periods");
export const statePeriods = periods("task_state_periods");

export const timeEntries = (taskId: string) =>
  list<Record<string, unknown>>(
    workspaceClient()
      .from("time_entries")
      .select(`*, profile:profiles(${PROFILE})`)
      .eq("task_id", taskId)
      .order("started_at", { ascending: false }),
  );

/** The user's running timer with its task's name and list, or null. */
export async function runningTimer(userId: string): Promise<Record<string, unknown> | null> {
  const got = await list<Record<string, unknown>>(
    workspaceClient()
      .from("time_entries")
      .select("*, task:tasks(name, list_id)")
      .eq("user_id", userId)
      .is("ended_at", null)
      .limit(1),
  );
  return got[0] ?? null;
}

export const startTimer = async (taskId: string) => void (await call("start_timer", { p_task: taskId }));
export const stopTimer = async () => void (await call("stop_timer", {}));
export async function deleteTimeEntry(id: string): Promise<void> {
  await list(workspaceClient().from("time_entries").delete().eq("id", id));
}

export const taskEmailLinks = (taskId: string) => listOf<Record<string, unknown>>("task_email_links", { p_task: taskId });
export const unlinkEmail = async (linkId: string) => void (await call("unlink_email", { p_link: linkId }));
export const taskGitActivity = (taskId: string) => call("fetch_task_git_activity", { p_task: taskId });

/** The statistics row of the task, or null. */
export async function taskStatistics(taskId: string): Promise<Record<string, unknown> | null> {
  return (await listOf<Record<string, unknown>>("task_statistics", { p_task: taskId }))[0] ?? null;
}
export const taskStatusPlan = (taskId: string) => listOf<Record<string, unknown>>("task_status_plan", { p_task: taskId });
export const workspaceTaskStats = (orgId: string) => listOf<Record<string, unknown>>("task_stats", { p_org: orgId });

export const taskStatusPeople = (taskId: string) => listOf<Record<string, unknown>>("task_status_people", { p_task: taskId });
export async function setTaskStatusAssignees(taskId: string, statusId: string, userIds: readonly string[], applyNow = true): Promise<void> {
  await call("set_task_status_assignees", { p_task: taskId, p_status: statusId, p_user_ids: [...userIds], p_apply_now: applyNow });
}

/** The conversation with these people, made when there is none; its id. */
export async function openConversation(orgId: string, others: readonly string[], name?: string | null): Promise<string> {
  const trimmed = name?.trim();
  return (await call("get_or_create_conversation", { p_org: orgId, p_others: [...others], p_name: trimmed ? trimmed : null })) as string;
}
