/** The subtasks of a task: done boxes under the status rules and the close guard, order, and adding one. */
import { useId, useState } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { ArrowDown, ArrowUp, Trash2 } from "lucide-react";
import { Avatar } from "../lib/ui/Avatar";
import { Modal } from "../lib/ui/Modal";
import { useToast } from "../lib/ui/Toast";
import { dayLabel, personDisplayName } from "../lib/ui/helpers";
import { wsKeys } from "../lib/workspace/queryKeys";
import { createTask, deleteTask, moveAmongSiblings, restoreItem, type StatusRow, type Task } from "../lib/workspace/tasks";
import { isStartStatus } from "../lib/workspace/taskRules";
import { useAction, useSaveTask, useStatuses, useSubtasks } from "./data";
import { useSmartAssign } from "./assign";
import { DatePicker } from "./DatePicker";
import { useDrawerEnv, useTaskAccess } from "./env";
import { stateByKey } from "../lib/workspace/lists";
import { isClosedStatus, useSetStatus, useUnassign } from "./Fields";
import { AssigneeMenu } from "./People";
import { useOpenTask } from "./env";
import { taskStatusPlan } from "../lib/workspace/history";
import { inStatusText, statusTime } from "./text";

export function SubtaskList({ task, onOpen }: { task: Task; onOpen: (id: string) => void }) {
  const env = useDrawerEnv();
  const held = (s: Task): string | null => {
    const state = s.state ? stateByKey(env.taskStates, s.state) : undefined;
    if (!state || state.key !== s.state || !state.is_hold) return null;
    return "short" in state && typeof state.short === "string" && state.short ? state.short : state.label;
  };
  const access = useTaskAccess();
  const smartAssign = useSmartAssign();
  const save = useSaveTask();
  const subs = useSubtasks(task.id);
  const statuses = useStatuses(task.list_id);
  const setStatus = useSetStatus();
  const act = useAction();
  const toast = useToast();
  const queries = useQueryClient();
  const [adding, setAdding] = useState(false);
  const [menu, setMenu] = useState<{ subtask: Task; person: Task["assignees"][number]; at: { x: number; y: number } } | null>(null);
  const unassign = useUnassign([wsKeys.subtasks(task.id)]);
  const openTask = useOpenTask();
  const level = access.taskLevel(task);
  const canEdit = access.mayEdit(level);
  const canCreate = access.mayCreate(level);
  const list = statuses.data ?? [];
  const closing = list.find((s) => isClosedStatus(s));
  const first = list[0];
  const rows = subs.data ?? [];
  const reload = [wsKeys.subtasks(task.id), wsKeys.taskLists];

  const remove = async (s: Task) => {
    const ok = await act("Could not delete the task", async () => (await deleteTask(s.id), true), reload);
    if (ok)
      toast(`Deleted “${s.name}”`, "ok", async () => {
        await restoreItem("tasks", s.id);
        void queries.invalidateQueries({ queryKey: wsKeys.subtasks(task.id) });
      });
  };

  return (
    <div className="flex flex-col gap-1">
      {rows.length === 0 && !subs.isPending && <p className="text-sm text-muted">No subtasks.</p>}
      <ul className="flex flex-col">
        {rows.map((s, i) => {
          const done = isClosedStatus(s.status);
          const target = done ? first : closing;
          return (
            <li key={s.id} className="flex items-center gap-2 border-b border-line py-1.5 text-sm last:border-b-0">
              {canEdit && rows.length >= 2 && (
                <span className="flex flex-col">
                  <button type="button" className="text-muted disabled:opacity-30" aria-label={`Move ${s.name} up`} disabled={i === 0} onClick={() => void act("Could not do that", () => moveAmongSiblings(s.id, -1), reload)}>
                    <ArrowUp size={12} aria-hidden />
                  </button>
                  <button type="button" className="text-muted disabled:opacity-30" aria-label={`Move ${s.name} down`} disabled={i === rows.length - 1} onClick={() => void act("Could not do that", () => moveAmongSiblings(s.id, 1), reload)}>
                    <ArrowDown size={12} aria-hidden />
                  </button>
                </span>
              )}
              <input
                type="checkbox"
                aria-label={`${s.name} done`}
                checked={done}
                disabled={!canEdit || !target}
                onChange={() => {
                  if (target) void setStatus(s, target as StatusRow).then(() => void queries.invalidateQueries({ queryKey: wsKeys.subtasks(task.id) }));
                }}
              />
              <button type="button" className={`min-w-0 flex-1 truncate text-left hover:underline ${done ? "text-muted line-through" : ""}`} onClick={() => onOpen(s.id)}>
                {s.name}
              </button>
              <span className="hidden shrink-0 text-xs text-muted sm:inline">{s.status?.name ?? ""}</span>
              {canEdit ? (
                <select
                  className="input hidden w-28 py-0.5 text-xs md:block"
                  aria-label={`Subtask under status for ${s.name}`}
                  title="Subtask under status"
                  value={String(s.parent_status_id ?? "")}
                  onChange={(e) => void save(s, { parent_status_id: e.target.value || null }).then(() => void queries.invalidateQueries({ queryKey: wsKeys.subtasks(task.id) }))}
                >
                  <option value="">Under —</option>
                  {list.map((st) => (
                    <option key={st.id} value={st.id}>
                      Under {st.name}
                    </option>
                  ))}
                </select>
              ) : (
                typeof s.parent_status_id === "string" && (
                  <span className="hidden shrink-0 text-xs text-muted md:inline">Under {list.find((st) => st.id === s.parent_status_id)?.name ?? "—"}</span>
                )
              )}
              {held(s) && <span className="badge shrink-0">{held(s)}</span>}
              {s.assignees.length > 0 && (
                <span className="flex shrink-0 -space-x-1">
                  {s.assignees.slice(0, 3).map((p) => (
                    <button
                      key={p.id}
                      type="button"
                      className="rounded-full"
                      aria-label={`${personDisplayName(p)}, assigned to ${s.name}`}
                      onClick={(e) => setMenu({ subtask: s, person: p, at: { x: e.clientX, y: e.clientY } })}
                    >
                      <Avatar user={p} size={18} ring />
                    </button>
                  ))}
                  {s.assignees.length > 3 && <span className="pl-1.5 text-xs text-muted">+{s.assignees.length - 3}</span>}
                </span>
              )}
              {canEdit ? (
                <>
                  <select
                    className="input hidden w-24 py-0.5 text-xs sm:block"
                    aria-label={`Assign somebody to ${s.name}`}
                    value=""
                    onChange={(e) => {
                      const m = env.members.find((x) => x.user_id === e.target.value);
                      if (m) void smartAssign(s.org_id, s, s.list_id, m.user_id, personDisplayName(m.profile)).then(() => void queries.invalidateQueries({ queryKey: wsKeys.subtasks(task.id) }));
                    }}
                  >
                    <option value="">Assign</option>
                    {env.members
                      .filter((m) => !m.suspended && !s.assignees.some((a) => a.id === m.user_id))
                      .map((m) => (
                        <option key={m.user_id} value={m.user_id}>
                          {personDisplayName(m.profile)}
                        </option>
                      ))}
                  </select>
                  <DatePicker
                    label={`Due date of ${s.name}`}
                    placeholder="Due"
                    withTime
                    alignEnd
                    value={s.due_date}
                    onChange={(v) => void save(s, { due_date: v }).then(() => void queries.invalidateQueries({ queryKey: wsKeys.subtasks(task.id) }))}
                  />
                </>
              ) : (
                s.due_date && <span className="shrink-0 text-xs text-muted">{dayLabel(s.due_date)}</span>
              )}
              {canCreate && (
                <button type="button" className="btn-ghost p-1" aria-label={`Delete ${s.name}`} onClick={() => void remove(s)}>
                  <Trash2 size={13} aria-hidden />
                </button>
              )}
            </li>
          );
        })}
      </ul>
      {canCreate && (
        <button type="button" className="btn-outline mt-1 self-start" onClick={() => setAdding(true)}>
          Add subtask
        </button>
      )}
      {menu && (
        <AssigneeMenu
          person={menu.person}
          at={menu.at}
          canRemove={canEdit}
          onRemove={() => void unassign(menu.subtask, menu.person)}
          onOpenTask={openTask}
          listId={menu.subtask.list_id}
          onClose={() => setMenu(null)}
        />
      )}
      {adding && <AddSubtaskDialog parent={task} statuses={list} onClose={() => setAdding(false)} />}
    </div>
  );
}

function AddSubtaskDialog({ parent, statuses, onClose }: { parent: Task; statuses: StatusRow[]; onClose: () => void }) {
  const queries = useQueryClient();
  const toast = useToast();
  const parentStarted = !isStartStatus(parent.status);
  const offered = parentStarted ? statuses : statuses.filter((s) => isStartStatus(s));
  const [name, setName] = useState("");
  const [under, setUnder] = useState(parent.status_id ?? statuses[0]?.id ?? "");
  const [status, setStatus] = useState(offered[0]?.id ?? "");
  const [busy, setBusy] = useState(false);
  const inStatusId = useId();
  // The parent shares the list, so its plan holds each status's planned time.
  const plan = useQuery({ queryKey: wsKeys.statusPlan(parent.id), queryFn: () => taskStatusPlan(parent.id) });
  const planned = (plan.data ?? []).find((r) => r.status_id === status);
  // A new subtask has no estimate yet, so a share of one plans nothing.
  const inStatus = inStatusText(
    { actual_minutes: 0, current_minutes: 0, visits: 1, planned_minutes: planned?.budget_percent != null ? null : planned?.planned_minutes, budget_percent: planned?.budget_percent },
    false,
    statusTime,
  );

  const create = async () => {
    if (!name.trim()) return;
    setBusy(true);
    try {
      await createTask({
        org_id: parent.org_id,
        list_id: parent.list_id,
        parent_id: parent.id,
        name: name.trim(),
        parent_status_id: under || null,
        status_id: status || null,
      });
      void queries.invalidateQueries({ queryKey: wsKeys.subtasks(parent.id) });
      void queries.invalidateQueries({ queryKey: wsKeys.taskLists });
      onClose();
    } catch {
      toast("Could not add that subtask", "err");
      setBusy(false);
    }
  };

  return (
    <Modal
      open
      onClose={onClose}
      title="Add subtask"
      description={`A piece of “${parent.name}”, with both of its questions asked.`}
      footer={
        <>
          <button type="button" className="btn-ghost" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="btn-primary" disabled={busy || !name.trim()} onClick={() => void create()}>
            Create subtask
          </button>
        </>
      }
    >
      <div className="flex flex-col gap-3 text-sm">
        <label className="flex flex-col gap-1">
          Title
          <input className="input" placeholder="What needs doing?" value={name} onChange={(e) => setName(e.target.value)} onKeyDown={(e) => e.key === "Enter" && void create()} />
        </label>
        <label className="flex flex-col gap-1">
          Subtask under status
          <select className="input" value={under} onChange={(e) => setUnder(e.target.value)}>
            {statuses.map((s) => (
              <option key={s.id} value={s.id}>
                {s.name}
              </option>
            ))}
          </select>
        </label>
        <label className="flex flex-col gap-1">
          Status
          <select className="input" value={status} onChange={(e) => setStatus(e.target.value)}>
            {offered.map((s) => (
              <option key={s.id} value={s.id}>
                {s.name}
              </option>
            ))}
          </select>
          {!parentStarted && <span className="text-xs text-muted">A piece of a task that has not started cannot have started either.</span>}
        </label>
        <div className="flex flex-col gap-1">
          <span id={inStatusId}>In this status</span>
          <output aria-labelledby={inStatusId} className="text-muted">
            {inStatus.text}
          </output>
        </div>
      </div>
    </Modal>
  );
}
