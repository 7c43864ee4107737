/**
 * The question before closing tasks whose subtasks are still open: leave
 * them open, close them too, or cancel. When the subtasks cannot be read the
 * guard says so and stops the closing, rather than closing blind.
 */
import { useQueryClient } from "@tanstack/react-query";
import { createContext, useCallback, useContext, useRef, useState, type ReactNode } from "react";
import { errorText } from "../../errors/errorText";
import { Modal } from "../../ui/Modal";
import { useToast } from "../../ui/Toast";
import { wsKeys } from "../queryKeys";
import { subtasks, updateTask, type StatusRow, type Task } from "../tasks";
import { listStatuses } from "../workspaces";

/** Resolves true to go on closing the tasks with the next status, false to stop. */
export type CloseTasks = (tasks: readonly Task[], next: StatusRow | "closed") => Promise<boolean>;

const CloseContext = createContext<CloseTasks | null>(null);

/** The close guard; outside the providers it lets every close through. */
export function useCloseTasks(): CloseTasks {
  return useContext(CloseContext) ?? (async () => true);
}

export const SUBTASK_LEVELS = 8;
const SHOWN = 6;

const isClosed = (status: { type?: string | null } | null | undefined) => status?.type === "closed";

/** The open subtasks below the tasks, level by level, each with the closed task it lies under. */
export async function openSubtasks(tasks: readonly Task[]): Promise<{ task: Task; root: string }[]> {
  const given = new Set(tasks.map((t) => t.id));
  const rootOf = new Map(tasks.map((t) => [t.id, t.id]));
  const found: Task[] = [];
  let level = tasks.map((t) => t.id);
  for (let depth = 0; depth < SUBTASK_LEVELS && level.length; depth++) {
    const below = (await subtasks(level)).filter((t) => !rootOf.has(t.id));
    for (const t of below) rootOf.set(t.id, rootOf.get(t.parent_id ?? "") ?? t.parent_id ?? "");
    found.push(...below);
    level = below.map((t) => t.id);
  }
  return found.filter((t) => !given.has(t.id) && !isClosed(t.status)).map((task) => ({ task, root: rootOf.get(task.id)! }));
}

interface Question {
  open: { task: Task; root: string }[];
  next: StatusRow | "closed";
  resolve: (go: boolean) => void;
}

export function CloseTasksGuard({ children }: { children?: ReactNode }) {
  const toast = useToast();
  const queries = useQueryClient();
  const [question, setQuestion] = useState<Question | null>(null);
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);

  const closeTasks = useCallback<CloseTasks>(
    async (tasks, next) => {
      const closing = next === "closed" || isClosed(next);
      if (!closing || tasks.length === 0) return true;
      let open: { task: Task; root: string }[];
      try {
        open = await openSubtasks(tasks);
      } catch (e) {
        toast(errorText(e) || "Could not read the subtasks", "err");
        return false;
      }
      if (open.length === 0) return true;
      return new Promise<boolean>((resolve) => setQuestion({ open, next, resolve }));
    },
    [toast],
  );

  const answer = (go: boolean) => {
    question?.resolve(go);
    setQuestion(null);
  };

  const closeThemToo = async () => {
    if (!question || busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    try {
      const closedOf = new Map<string, string | null>();
      for (const { task } of question.open) {
        let target: string | null;
        if (question.next === "closed") {
          const list = task.list_id ?? "";
          if (!closedOf.has(list)) closedOf.set(list, (await listStatuses(list)).find(isClosed)?.id ?? null);
          target = closedOf.get(list) ?? null;
        } else target = question.next.id;
        if (target) await updateTask(task.id, { status_id: target });
      }
      void queries.invalidateQueries({ queryKey: wsKeys.taskLists });
      void queries.invalidateQueries({ queryKey: ["ws", "subtasks"] });
      answer(true);
    } catch (e) {
      toast(errorText(e) || "Could not close the subtasks", "err");
      answer(false);
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  };

  const open = question?.open ?? [];
  const roots = new Set(open.map((o) => o.root)).size;
  return (
    <CloseContext.Provider value={closeTasks}>
      {children}
      {question && (
        <Modal
          open
          dismissible={!busy}
          onClose={() => !busyRef.current && answer(false)}
          title={open.length === 1 ? "One subtask is not finished" : `${open.length} subtasks are not finished`}
          footer={
            <>
              <button type="button" className="btn-outline" disabled={busy} onClick={() => answer(false)}>
                Cancel
              </button>
              <button type="button" className="btn-outline" disabled={busy} onClick={() => answer(true)}>
                Leave them open
              </button>
              <button type="button" className="btn-primary" disabled={busy} onClick={() => void closeThemToo()}>
                {open.length === 1 ? "Close it too" : "Close them too"}
              </button>
            </>
          }
        >
          <p>{roots > 1 ? `${roots} of the tasks you are closing still have work under them:` : "The task you are closing still has work under it:"}</p>
          <ul className="mt-2 flex flex-col gap-1">
            {open.slice(0, SHOWN).map(({ task }) => (
              <li key={task.id} className="flex items-center gap-2">
                <span aria-hidden className="inline-block h-2 w-2 rounded-full" style={{ background: task.status?.color || "#9ca3af" }} />
                <span>{task.name}</span>
                {task.status?.name && <span className="opacity-70">{task.status.name}</span>}
              </li>
            ))}
          </ul>
          {open.length > SHOWN && <p className="mt-1">{`and ${open.length - SHOWN} more`}</p>}
        </Modal>
      )}
    </CloseContext.Provider>
  );
}
