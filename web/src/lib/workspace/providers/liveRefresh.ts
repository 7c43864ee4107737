/**
 * Live refresh of the workspace reads: one realtime channel per workspace
 * with a change subscription on each table the screens read, every change
 * turned into the cached reads it makes stale, collected and reloaded in one
 * batch shortly after the first change.
 */
import type { QueryClient, QueryKey } from "@tanstack/react-query";
import { useQueryClient } from "@tanstack/react-query";
import { useEffect } from "react";
import { workspaceClient, type WorkspaceClient } from "../client";
import { wsKeys } from "../queryKeys";

/** The tables whose changes reach the page. */
export const LIVE_TABLES = [
  "tasks",
  "task_assignees",
  "task_managers",
  "task_tags",
  "task_list_links",
  "custom_field_values",
  "task_dependencies",
  "comments",
  "attachments",
  "checklists",
  "checklist_items",
  "activity",
  "task_watchers",
  "time_entries",
  "statuses",
  "custom_fields",
  "tags",
  "views",
  "lists",
  "folders",
  "spaces",
  "shares",
  "org_members",
  "space_members",
] as const;

/** Milliseconds from the first change of a batch to its reloads. */
export const BATCH_DELAY_MS = 120;
/** More milliseconds a batch waits while a change of the user's own is being sent. */
export const OWN_WRITE_DELAY_MS = 200;
/** Hidden for longer than this, the page reloads everything when it shows again. */
export const HIDDEN_RELOAD_MS = 60_000;

type Row = Record<string, unknown> | null | undefined;

const ids = (field: string, ...rows: Row[]): string[] => [
  ...new Set(rows.map((r) => r?.[field]).filter((v): v is string => typeof v === "string" && v !== "")),
];

/** The cached reads one change of the table makes stale, from the ids in its new and old row. */
export function staleReads(table: string, next: Row, old: Row): QueryKey[] {
  const taskIds = ids("task_id", next, old);
  const perTask = (key: (id: string) => QueryKey) => taskIds.map(key);
  switch (table) {
    case "tasks": {
      const own = ids("id", next, old);
      return [
        wsKeys.taskLists,
        ...own.map(wsKeys.task),
        ...own.map(wsKeys.locations),
        ...own.map(wsKeys.allowedStates),
        ...ids("parent_id", next, old).map(wsKeys.subtasks),
      ];
    }
    case "task_assignees":
    case "task_managers":
    case "task_tags":
    case "task_list_links":
    case "custom_field_values":
      return [wsKeys.taskLists, ...perTask(wsKeys.task)];
    case "task_dependencies":
      return [...ids("predecessor_id", next, old), ...ids("successor_id", next, old)].map(wsKeys.dependencies);
    case "comments":
      return [...perTask(wsKeys.comments), ...perTask(wsKeys.activity)];
    case "attachments":
      return [...perTask(wsKeys.files), wsKeys.taskLists];
    case "checklists":
      return perTask(wsKeys.checklists);
    case "checklist_items":
      // Items name their checklist, not the task: every open checklist reloads.
      return [["ws", "checklists"]];
    case "activity":
      return perTask(wsKeys.activity);
    case "task_watchers":
      return perTask(wsKeys.watchers);
    case "time_entries":
      return [...perTask(wsKeys.timeEntries), ["ws", "timer"]];
    case "statuses":
      return [...ids("list_id", next, old).map(wsKeys.statuses), wsKeys.taskLists, wsKeys.statusRelated];
    case "custom_fields":
      return [["ws", "fields"], wsKeys.taskLists];
    case "tags":
      return [["ws", "tags"], wsKeys.taskLists];
    case "lists":
    case "folders":
    case "spaces":
      return [["ws", "tree"]];
    case "shares":
    case "org_members":
    case "space_members":
      return [
        ["ws", "tree"],
        ["ws", "members"],
        ["ws", "workspaces"],
        ["ws", "myShares"],
        ["ws", "mySpaceIds"],
        ["ws", "featureGrants"],
        wsKeys.taskLists,
      ];
    default:
      return [];
  }
}

export interface LiveRefreshOptions {
  client: WorkspaceClient;
  queries: QueryClient;
  orgId: string;
  /** Called with each batch of reloads, after they were asked for (tests, diagnostics). */
  onBatch?: (keys: QueryKey[]) => void;
  /** The document whose visibility is followed; none outside a page. */
  doc?: Document | null;
}

/** Starts the live refresh of one workspace; the function it gives stops it and drops pending reloads. */
export function startLiveRefresh({ client, queries, orgId, onBatch, doc = globalThis.document ?? null }: LiveRefreshOptions): () => void {
  const pending = new Map<string, QueryKey>();
  let timer: ReturnType<typeof setTimeout> | null = null;
  let troubled = false;
  let stopped = false;

  const flush = () => {
    timer = null;
    if (stopped) return;
    if (queries.isMutating() > 0) {
      timer = setTimeout(flush, OWN_WRITE_DELAY_MS);
      return;
    }
    const keys = [...pending.values()];
    pending.clear();
    for (const queryKey of keys) void queries.invalidateQueries({ queryKey });
    onBatch?.(keys);
  };

  const changed = (table: string, next: Row, old: Row) => {
    for (const key of staleReads(table, next, old)) pending.set(JSON.stringify(key), key);
    if (pending.size && timer === null) timer = setTimeout(flush, BATCH_DELAY_MS);
  };

  const reloadAll = () => {
    if (stopped) return;
    void queries.invalidateQueries({ queryKey: wsKeys.all });
    onBatch?.([wsKeys.all]);
  };

  let channel = client.channel(`ws-${orgId}`);
  for (const table of LIVE_TABLES) {
    channel = channel.on("postgres_changes", { event: "*", schema: "public", table, filter: `org_id=eq.${orgId}` }, (change) =>
      changed(table, change.new as Row, change.old as Row),
    );
  }
  channel.subscribe((status) => {
    if (status === "SUBSCRIBED") {
      if (troubled) reloadAll();
      troubled = false;
    } else if (status === "CHANNEL_ERROR" || status === "TIMED_OUT" || status === "CLOSED") {
      troubled = true;
    }
  });

  let hiddenAt: number | null = null;
  const visibility = () => {
    if (!doc) return;
    if (doc.visibilityState === "hidden") hiddenAt = Date.now();
    else if (hiddenAt !== null) {
      if (Date.now() - hiddenAt > HIDDEN_RELOAD_MS) reloadAll();
      hiddenAt = null;
    }
  };
  doc?.addEventListener("visibilitychange", visibility);

  return () => {
    stopped = true;
    if (timer !== null) clearTimeout(timer);
    pending.clear();
    doc?.removeEventListener("visibilitychange", visibility);
    void client.removeChannel(channel);
  };
}

/** The live refresh of the selected workspace while the calling page is mounted. */
export function useLiveRefresh(orgId: string | null | undefined): void {
  const queries = useQueryClient();
  useEffect(() => {
    if (!orgId) return;
    return startLiveRefresh({ client: workspaceClient(), queries, orgId });
  }, [orgId, queries]);
}
