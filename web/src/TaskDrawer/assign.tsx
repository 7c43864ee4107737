/**
 * Assigning people to tasks (`smartAssign`): a non-admin assigns and asks
 * for the person's access; an admin first checks that the person can open
 * the task and otherwise offers a grant (`GrantAccessDialog`).
 */
import { createContext, useCallback, useContext, useRef, useState, type ReactNode } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { workspaceTaskStats } from "../lib/workspace/history";
import { Modal } from "../lib/ui/Modal";
import { useToast } from "../lib/ui/Toast";
import { ACCESS_LEVELS, type AccessLevel } from "../lib/workspace/lists";
import { addSpaceMember, grantAccess, personTaskLevel, requestListAccess } from "../lib/workspace/access";
import { addAssignee } from "../lib/workspace/details";
import { wsKeys } from "../lib/workspace/queryKeys";
import { DrawerEnvProvider, useDrawerEnv, useTaskAccess, type DrawerEnv } from "./env";

export type SmartAssign = (orgId: string, task: { id: string; list_id: string | null }, listId: string | null, personId: string, personName: string) => Promise<boolean>;

const AssignContext = createContext<SmartAssign | null>(null);

export function useSmartAssign(): SmartAssign {
  const fn = useContext(AssignContext);
  if (!fn) throw new Error("Assigning needs <TaskAccessProvider>.");
  return fn;
}

export function failText(e: unknown, fallback: string): string {
  return e instanceof Error && e.message ? e.message : fallback;
}

type Scope = "task" | "list" | "folder" | "space";

interface GrantAsk {
  orgId: string;
  taskId: string;
  personId: string;
  personName: string;
  list: { id: string; name: string } | null;
  folder: { id: string; name: string } | null;
  space: { id: string; name: string } | null;
  answer: (granted: boolean) => void;
}

/** Wraps the signed-in calendar page: the drawer's workspace and `smartAssign` for every assignment control. */
export function TaskAccessProvider({ env, children }: { env?: DrawerEnv; children?: ReactNode }) {
  const inner = <AssignProvider>{children}</AssignProvider>;
  return env ? <DrawerEnvProvider env={env}>{inner}</DrawerEnvProvider> : inner;
}

function AssignProvider({ children }: { children?: ReactNode }) {
  const env = useDrawerEnv();
  const access = useTaskAccess();
  const toast = useToast();
  const queries = useQueryClient();
  const [ask, setAsk] = useState<GrantAsk | null>(null);
  const live = useRef({ env, access });
  live.current = { env, access };

  const assign: SmartAssign = useCallback(
    async (orgId, task, listId, personId, personName) => {
      const { env, access } = live.current;
      const reload = () => {
        void queries.invalidateQueries({ queryKey: wsKeys.task(task.id) });
        void queries.invalidateQueries({ queryKey: wsKeys.taskLists });
      };
      const put = async () => {
        await addAssignee(orgId, task.id, personId);
        reload();
      };
      try {
        if (!access.admin) {
          await put();
          if (listId) {
            requestListAccess(personId, listId, task.id, "edit")
              .then((asked) => {
                if (asked) toast(`${personName} cannot open this task yet — an admin has been asked to give them access.`);
              })
              .catch(() => {});
          }
          return true;
        }
        const level = await personTaskLevel(personId, task.id).catch(() => 0);
        if (level > 0) {
          await put();
          return true;
        }
      } catch (e) {
        toast(failText(e, "Update failed"), "err");
        return false;
      }
      const list = env.lists.find((l) => l.id === (listId ?? task.list_id));
      const folder = list?.folder_id ? env.folders.find((f) => f.id === list.folder_id) : undefined;
      const space = list?.space_id ? env.spaces.find((s) => s.id === list.space_id) : undefined;
      const named = (r: Record<string, unknown> | undefined) => (r ? { id: String(r.id), name: String(r.name ?? "") } : null);
      const granted = await new Promise<boolean>((answer) =>
        setAsk({ orgId, taskId: task.id, personId, personName, list: named(list), folder: named(folder), space: named(space), answer }),
      );
      setAsk(null);
      if (!granted) return false;
      try {
        await put();
        toast(`${personName} now has access and is assigned.`);
        return true;
      } catch (e) {
        toast(failText(e, "Update failed"), "err");
        return false;
      }
    },
    [queries, toast],
  );

  return (
    <AssignContext.Provider value={assign}>
      {children}
      {ask && <GrantAccessDialog ask={ask} />}
    </AssignContext.Provider>
  );
}

const SCOPES: readonly { scope: Scope; title: string; includes: string; what: string }[] = [
  { scope: "task", title: "Just this Task", includes: "The task with its subtasks, comments, files and checklists", what: "that task" },
  { scope: "list", title: "Just this List", includes: "All tasks in the list", what: "that list" },
  { scope: "folder", title: "Just this Folder", includes: "Every list in the folder", what: "that folder" },
  { scope: "space", title: "Entire Space", includes: "Future Lists and tasks too", what: "that space" },
];

/** Asks an admin how to give an assigned person access to the task. */
/** How many lists and tasks a grant covers, from the workspace's task counts per list. */
export function grantCounts(
  stats: readonly { list_id?: unknown; tasks?: unknown }[],
  lists: readonly { id?: unknown; folder_id?: unknown; space_id?: unknown }[],
  ask: Pick<GrantAsk, "list" | "folder" | "space">,
): Record<"list" | "folder" | "space", { lists: number; tasks: number }> {
  const tasksIn = (id: unknown) => stats.filter((x) => x.list_id === id).reduce((n, x) => n + (typeof x.tasks === "number" ? x.tasks : 0), 0);
  const sum = (chosen: readonly { id?: unknown }[]) => ({ lists: chosen.length, tasks: chosen.reduce((n, l) => n + tasksIn(l.id), 0) });
  return {
    list: sum(lists.filter((l) => l.id === ask.list?.id)),
    folder: sum(ask.folder ? lists.filter((l) => l.folder_id === ask.folder!.id) : []),
    space: sum(ask.space ? lists.filter((l) => l.space_id === ask.space!.id) : []),
  };
}

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

export function GrantAccessDialog({ ask }: { ask: GrantAsk }) {
  const toast = useToast();
  const env = useDrawerEnv();
  const stats = useQuery({ queryKey: ["ws", "taskStats", ask.orgId], queryFn: () => workspaceTaskStats(ask.orgId) });
  const counts = grantCounts(stats.data ?? [], env.lists, ask);
  const [scope, setScope] = useState<Scope>("task");
  const [level, setLevel] = useState<AccessLevel>("edit");
  const [busy, setBusy] = useState(false);
  const offered = SCOPES.filter((s) => (s.scope === "folder" ? !!ask.folder : s.scope === "task" ? true : !!ask[s.scope]));
  const levels = ACCESS_LEVELS.filter((l) => scope !== "task" || l.key !== "create");
  const button =
    scope === "task"
      ? "Give this task only"
      : scope === "space"
        ? `Add to ${ask.space?.name ?? "the space"}`
        : `Give ${(scope === "list" ? ask.list : ask.folder)?.name ?? ""} only`;

  const grant = async () => {
    setBusy(true);
    try {
      if (scope === "space") await addSpaceMember(ask.space!.id, ask.personId);
      else {
        const chosen = scope === "task" && level === "create" ? "edit" : level;
        await grantAccess(ask.orgId, ask.personId, chosen, {
          task: scope === "task" ? ask.taskId : null,
          list: scope === "list" ? ask.list?.id : null,
          folder: scope === "folder" ? ask.folder?.id : null,
        });
      }
      ask.answer(true);
    } catch {
      toast(`Could not grant ${SCOPES.find((s) => s.scope === scope)!.what}`, "err");
      setBusy(false);
    }
  };

  return (
    <Modal
      open
      onClose={() => ask.answer(false)}
      dismissible={!busy}
      title="This user cannot access this task"
      description={`${ask.personName} has been assigned to a task but currently cannot open it.`}
      footer={
        <>
          <button type="button" className="btn-ghost" disabled={busy} onClick={() => ask.answer(false)}>
            Cancel — don't assign this task
          </button>
          <button type="button" className="btn-primary" disabled={busy} onClick={() => void grant()}>
            {button}
          </button>
        </>
      }
    >
      <fieldset className="flex flex-col gap-2">
        <legend className="sr-only">What to give</legend>
        {offered.map((s) => (
          <label key={s.scope} className="flex items-start gap-2 rounded-md border border-line p-2 text-sm">
            <input type="radio" name="grant-scope" checked={scope === s.scope} onChange={() => setScope(s.scope)} />
            <span>
              <span className="font-medium">{s.title}</span>
              <span className="block text-xs text-muted">
                {s.includes}
                {s.scope !== "task" && stats.data && ` · ${plural(counts[s.scope].lists, "list", "lists")}, ${plural(counts[s.scope].tasks, "task", "tasks")}`}
              </span>
            </span>
          </label>
        ))}
      </fieldset>
      {scope !== "space" && (
        <label className="mt-3 flex items-center gap-2 text-sm">
          Level
          <select className="input w-auto" value={level} onChange={(e) => setLevel(e.target.value as AccessLevel)}>
            {levels.map((l) => (
              <option key={l.key} value={l.key}>
                {l.label}
              </option>
            ))}
          </select>
        </label>
      )}
    </Modal>
  );
}
