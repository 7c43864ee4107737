/**
 * What the task drawer needs from around it: the signed-in user, the selected
 * workspace with its people and structure, the close guard, presence and a
 * way out to the browser. `TaskAccessProvider` builds it from the workspace
 * providers; tests hand one over with `DrawerEnvProvider`.
 */
import { createContext, useContext, useMemo, type ReactNode } from "react";
import type { TaskStateDef } from "../lib/workspace/lists";
import type { StatusRow, Task, TagRow } from "../lib/workspace/tasks";
import { taskAccess, type ShareRow, type TaskAccess } from "../lib/workspace/taskRules";
import type { Member, Workspace } from "../lib/workspace/workspaces";
import { openableUrl } from "./text";

export type Row = Record<string, unknown>;

export interface CustomFieldDef {
  id: string;
  name: string;
  type?: string | null;
  config?: Row | null;
  validation?: unknown;
  visibility?: unknown;
  list_id?: string | null;
  space_id?: string | null;
  required?: boolean | null;
  [column: string]: unknown;
}

export interface DrawerEnv {
  userId: string | null;
  org: Workspace | null;
  orgs: readonly Workspace[];
  setOrg: (id: string) => void;
  members: readonly Member[];
  spaces: readonly Row[];
  folders: readonly Row[];
  lists: readonly Row[];
  tags: readonly TagRow[];
  fields: readonly CustomFieldDef[];
  taskStates: readonly (TaskStateDef | { key: string; label: string; is_hold?: boolean })[];
  myShares: readonly ShareRow[];
  mySpaceIds: ReadonlySet<string>;
  myFeatures: ReadonlySet<string>;
  superAdmin: boolean;
  /**
   * The close guard: true to go on closing these tasks with this status,
   * false to stop; the page's shared guard (`useCloseTasks`) when not given.
   */
  closeTasks?: (tasks: Task[], next: StatusRow | "closed") => Promise<boolean>;
  /** Users present in the workspace now. */
  online: ReadonlySet<string>;
  /** Opens an http or https address in the browser. */
  openUrl: (url: string) => Promise<unknown>;
  /** The workspace web site's address of a path ("/task/<id>"). */
  pageUrl: (path: string) => string;
  /** Whether a custom field shows for the task's values; the workspace's rule (`fieldVisible`) when not given. */
  fieldVisible?: (field: CustomFieldDef, values: Record<string, unknown>) => boolean;
}

const EnvContext = createContext<DrawerEnv | null>(null);

export function DrawerEnvProvider({ env, children }: { env: DrawerEnv; children?: ReactNode }) {
  return <EnvContext.Provider value={env}>{children}</EnvContext.Provider>;
}

export function useDrawerEnv(): DrawerEnv {
  const env = useContext(EnvContext);
  if (!env) throw new Error("The task panel needs its workspace: wrap it in <TaskAccessProvider>.");
  return env;
}

/** The signed-in user's rights in the selected workspace. */
export function useTaskAccess(): TaskAccess {
  const env = useDrawerEnv();
  return useMemo(() => {
    const byId = new Map(env.lists.map((l) => [String(l.id), l]));
    return taskAccess({
      role: env.org?.role,
      superAdmin: env.superAdmin,
      shares: env.myShares,
      spaceIds: env.mySpaceIds,
      features: env.myFeatures,
      listById: (id) => {
        const l = byId.get(id);
        return l ? { id, space_id: (l.space_id as string) ?? null, folder_id: (l.folder_id as string) ?? null } : undefined;
      },
    });
  }, [env]);
}

/** Opens an address through the shell, http and https only. */
export function openOutside(env: Pick<DrawerEnv, "openUrl">, url: string): void {
  const safe = openableUrl(url);
  if (safe) void env.openUrl(safe).catch(() => {});
}

/** The member with that user id. */
export function memberOf(env: Pick<DrawerEnv, "members">, userId: string | null | undefined): Member | undefined {
  return userId ? env.members.find((m) => m.user_id === userId) : undefined;
}

/** Opens another task in the drawer (a subtask, the parent, one from a person's work). */
export const OpenTaskContext = createContext<(taskId: string) => void>(() => {});

export function useOpenTask(): (taskId: string) => void {
  return useContext(OpenTaskContext);
}
