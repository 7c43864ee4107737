/** The task drawer's reads (one query key each) and the save that reloads what a change touches. */
import { useQuery, useQueryClient, type QueryClient } from "@tanstack/react-query";
import { useCallback } from "react";
import { useToast } from "../lib/ui/Toast";
import { taskLocations } from "../lib/workspace/access";
import { taskWatchers } from "../lib/workspace/details";
import { wsKeys } from "../lib/workspace/queryKeys";
import { allowedTaskStates, getTask, subtasks, updateTask, type Task } from "../lib/workspace/tasks";
import { listStatuses } from "../lib/workspace/workspaces";
import { failText } from "./assign";

export function useTask(taskId: string | null | undefined) {
  return useQuery({ queryKey: wsKeys.task(taskId ?? ""), queryFn: () => getTask(taskId!), retry: false, enabled: !!taskId });
}

export function useStatuses(listId: string | null | undefined) {
  return useQuery({
    queryKey: wsKeys.statuses(listId ?? ""),
    queryFn: () => listStatuses(listId!),
    enabled: !!listId,
  });
}

export function useSubtasks(taskId: string) {
  return useQuery({ queryKey: wsKeys.subtasks(taskId), queryFn: () => subtasks(taskId) });
}

export function useLocations(taskId: string) {
  return useQuery({
    queryKey: wsKeys.locations(taskId),
    queryFn: async () => (await taskLocations(taskId)) as Record<string, unknown>[],
  });
}

export function useWatchers(taskId: string) {
  return useQuery({ queryKey: wsKeys.watchers(taskId), queryFn: () => taskWatchers(taskId) });
}

export function useAllowedStates(taskId: string, enabled: boolean) {
  return useQuery({ queryKey: wsKeys.allowedStates(taskId), queryFn: () => allowedTaskStates(taskId), enabled });
}

/** Reloads the task, the task lists, the task's locations and its activity. */
export function reloadTask(queries: QueryClient, task: Pick<Task, "id" | "parent_id">): void {
  for (const key of [wsKeys.task(task.id), wsKeys.taskLists, wsKeys.locations(task.id), wsKeys.activity(task.id), wsKeys.statusRelated]) {
    void queries.invalidateQueries({ queryKey: key });
  }
  if (task.parent_id) void queries.invalidateQueries({ queryKey: wsKeys.subtasks(task.parent_id) });
}

/** Saves changed columns of a task; a failure shows the service's message or "Update failed". */
export function useSaveTask() {
  const queries = useQueryClient();
  const toast = useToast();
  return useCallback(
    async (task: Task, patch: Partial<Task>): Promise<boolean> => {
      try {
        const saved = await updateTask(task.id, patch);
        queries.setQueryData(wsKeys.task(task.id), saved);
        reloadTask(queries, task);
        return true;
      } catch (e) {
        toast(failText(e, "Update failed"), "err");
        void queries.invalidateQueries({ queryKey: wsKeys.task(task.id) });
        return false;
      }
    },
    [queries, toast],
  );
}

/** Runs a change; its failure shows the service's message or the fallback. Then reloads the given keys. */
export function useAction() {
  const queries = useQueryClient();
  const toast = useToast();
  return useCallback(
    async <T,>(fallback: string, run: () => Promise<T>, reload: readonly (readonly unknown[])[] = []): Promise<T | undefined> => {
      try {
        return await run();
      } catch (e) {
        toast(failText(e, fallback), "err");
        return undefined;
      } finally {
        for (const key of reload) void queries.invalidateQueries({ queryKey: key });
      }
    },
    [queries, toast],
  );
}
