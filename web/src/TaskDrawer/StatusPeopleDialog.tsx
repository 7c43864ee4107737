/** Who handles each status of one task: the list's people, or this task's own override per status. */
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Modal } from "../lib/ui/Modal";
import { useToast } from "../lib/ui/Toast";
import { personDisplayName } from "../lib/ui/helpers";
import { setTaskStatusAssignees, taskStatusPeople } from "../lib/workspace/history";
import { workspaceRpc } from "../lib/workspace/tasks";
import type { Task } from "../lib/workspace/tasks";
import { failText } from "./assign";
import { useStatuses } from "./data";
import { useDrawerEnv, type Row } from "./env";

const KIND: Record<string, string> = { start: "Start", intermediate: "Intermediate", end: "End" };

function ids(v: unknown): string[] {
  return Array.isArray(v) ? v.map(String) : [];
}

export function StatusPeopleDialog({ task, onClose }: { task: Task; onClose: () => void }) {
  const env = useDrawerEnv();
  const toast = useToast();
  const queries = useQueryClient();
  const key = ["ws", "statusPeople", task.id] as const;
  const statuses = useStatuses(task.list_id);
  const people = useQuery({ queryKey: key, queryFn: () => taskStatusPeople(task.id) });
  const byStatus = new Map<string, Row>((people.data ?? []).map((r) => [String(r.status_id ?? ""), r]));
  const run = async (work: () => Promise<unknown>) => {
    try {
      await work();
    } catch (e) {
      toast(failText(e, "Update failed"), "err");
    }
    void queries.invalidateQueries({ queryKey: key });
  };
  const list = statuses.data ?? [];

  return (
    <Modal open onClose={onClose} title="Who handles each status — this task only" width="max-w-xl">
      <p className="text-sm text-muted">
        Tasks arriving in a status are assigned to its people. These are the list's, unless this task says otherwise — an override here changes nothing for any other task.
      </p>
      {list.length === 0 && !statuses.isPending && <p className="mt-3 text-sm">This list has no statuses.</p>}
      <ul className="mt-3 flex flex-col gap-3">
        {list.map((s) => {
          const row = byStatus.get(s.id);
          const chosen = new Set(ids(row?.user_ids));
          const overridden = row?.overridden === true || row?.source === "task";
          return (
            <li key={s.id} className="rounded-lg border border-line p-2">
              <div className="flex items-center gap-2 text-sm">
                <span className="font-medium">{s.name}</span>
                <span className="text-xs text-muted">{KIND[s.kind ?? "start"] ?? "Start"}</span>
                <span className="ml-auto text-xs">
                  {overridden ? (
                    <button type="button" className="btn-ghost px-2 py-0.5 text-xs" onClick={() => void run(() => workspaceRpc("set_task_status_assignees", { p_task: task.id, p_status: s.id, p_user_ids: null, p_apply_now: true }))}>
                      Use the list's people
                    </button>
                  ) : (
                    <span className="text-muted">from the list</span>
                  )}
                </span>
              </div>
              <div className="mt-1 flex flex-wrap gap-1" role="group" aria-label={`People of ${s.name}`}>
                {env.members
                  .filter((m) => !m.suspended)
                  .map((m) => (
                    <label key={m.user_id} className="inline-flex items-center gap-1 rounded border border-line px-1.5 py-0.5 text-xs">
                      <input
                        type="checkbox"
                        checked={chosen.has(m.user_id)}
                        onChange={(e) => {
                          const next = new Set(chosen);
                          if (e.target.checked) next.add(m.user_id);
                          else next.delete(m.user_id);
                          void run(() => setTaskStatusAssignees(task.id, s.id, [...next]));
                        }}
                      />
                      {personDisplayName(m.profile)}
                    </label>
                  ))}
              </div>
            </li>
          );
        })}
      </ul>
    </Modal>
  );
}
