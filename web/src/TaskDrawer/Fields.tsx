/** The drawer's fields: name, status and state, people, dates, priority, tags, type, estimate, progress, repeat, custom fields and description. */
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { X } from "lucide-react";
import { Avatar } from "../lib/ui/Avatar";
import { useToast } from "../lib/ui/Toast";
import { formatMinutes, parseMinutes, personDisplayName } from "../lib/ui/helpers";
import { addManager, addTaskTag, createTag, removeAssignee, removeManager, removeTaskTag, setCustomValue } from "../lib/workspace/details";
import { taskStatusPlan, timeEntries } from "../lib/workspace/history";
import { inStatusText, statusTime } from "./text";
import { PRIORITIES, REPEAT_UNITS, repeatText, stateByKey, type RepeatUnit } from "../lib/workspace/lists";
import { wsKeys } from "../lib/workspace/queryKeys";
import { getTask, setTaskState, subtasks as readSubtasks, type StatusRow, type Task } from "../lib/workspace/tasks";
import { isStartStatus, statusChangeBlock } from "../lib/workspace/taskRules";
import { taskTypes } from "../lib/workspace/workspaces";
import { failText, useSmartAssign } from "./assign";
import { CustomFieldEditor } from "./CustomFieldEditor";
import { useAction, useAllowedStates, useSaveTask, useStatuses, useTask } from "./data";
import { DatePicker } from "./DatePicker";
import { useDrawerEnv, useOpenTask, useTaskAccess } from "./env";
import { AssigneeMenu, useChat } from "./People";
import { useCloseTasks } from "../lib/workspace/providers/CloseTasksGuard";
import { fieldVisible } from "../lib/workspace/providers/WorkspaceProvider";
import { PeopleList } from "./Access";
import { Modal } from "../lib/ui/Modal";

export const NEW_TAG_COLOUR = "#64748b";
/** A compact control of a field row. */
export const FIELD = "input w-auto max-w-full py-1 text-sm";

function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="grid grid-cols-[9rem_minmax(0,1fr)] items-start gap-2 py-1 max-sm:grid-cols-1 max-sm:gap-0.5">
      <span className="pt-1.5 text-xs font-medium text-muted">{label}</span>
      <div className="min-w-0 text-sm">{children}</div>
    </div>
  );
}

export function isClosedStatus(s: Pick<StatusRow, "type" | "kind"> | null | undefined): boolean {
  return s?.type === "closed";
}

/** Sets a status after the status rules and the close guard agree; true when it was saved. */
export function useSetStatus() {
  const env = useDrawerEnv();
  const guard = useCloseTasks();
  const closeTasks = env.closeTasks ?? guard;
  const toast = useToast();
  const save = useSaveTask();
  return async (task: Task, to: StatusRow): Promise<boolean> => {
    let parent: Task | null = null;
    let kids: Task[] = [];
    try {
      [parent, kids] = await Promise.all([task.parent_id ? getTask(task.parent_id) : Promise.resolve(null), isStartStatus(to) ? readSubtasks(task.id) : Promise.resolve([])]);
    } catch (e) {
      toast(failText(e, "Update failed"), "err");
      return false;
    }
    const block = statusChangeBlock({
      task,
      to,
      parent: parent ? { name: parent.name, status: parent.status } : null,
      subtasks: kids.map((k) => ({ name: k.name, status: k.status })),
    });
    if (block) {
      toast(block, "err");
      return false;
    }
    if (isClosedStatus(to) && !(await closeTasks([task], to))) return false;
    return save(task, { status_id: to.id });
  };
}

export function TaskFields({ task }: { task: Task }) {
  const env = useDrawerEnv();
  const access = useTaskAccess();
  const level = access.taskLevel(task);
  const canEdit = access.mayEdit(level);
  const save = useSaveTask();
  const isMine = !!env.userId && [...task.assignees, ...task.managers].some((p) => p.id === env.userId);

  return (
    <div className="flex flex-col gap-1 pt-3">
      <TitleField task={task} canEdit={canEdit} />
      <StatusFields task={task} canEdit={canEdit} canSetState={canEdit || isMine} />
      <AssigneesField task={task} canEdit={canEdit} />
      <ManagersField task={task} canEdit={canEdit} />
      <Row label="Dates">
        <div className="flex flex-wrap items-center gap-2">
          <DatePicker label="Start" placeholder="Start" value={task.start_date} disabled={!canEdit} onChange={(v) => void save(task, { start_date: v })} />
          <span className="text-muted">→</span>
          <DatePicker label="Due" placeholder="Due" withTime value={task.due_date} disabled={!canEdit} onChange={(v) => void save(task, { due_date: v })} />
        </div>
      </Row>
      <Row label="Priority">
        {canEdit ? (
          <select className={FIELD} aria-label="Priority" value={task.priority ?? ""} onChange={(e) => void save(task, { priority: e.target.value ? Number(e.target.value) : null })}>
            <option value="">None</option>
            {PRIORITIES.map((p) => (
              <option key={p.value} value={p.value}>
                {p.label}
              </option>
            ))}
          </select>
        ) : (
          <span>{PRIORITIES.find((p) => p.value === task.priority)?.label ?? "None"}</span>
        )}
      </Row>
      <TagsField task={task} canEdit={canEdit} />
      <TypeField task={task} canEdit={canEdit} />
      <EstimateField task={task} canEdit={canEdit} />
      <ProgressField task={task} canEdit={canEdit} />
      <Row label="Repeats">
        <RepeatField task={task} canEdit={canEdit} />
      </Row>
      <CustomFields task={task} canEdit={canEdit} />
      <DescriptionField task={task} canEdit={canEdit} />
    </div>
  );
}

function TitleField({ task, canEdit }: { task: Task; canEdit: boolean }) {
  const save = useSaveTask();
  const queries = useQueryClient();
  const [text, setText] = useState(task.name);
  const box = useRef<HTMLTextAreaElement>(null);
  useEffect(() => setText(task.name), [task.name]);
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    el.style.height = "auto";
    el.style.height = `${el.scrollHeight + 2}px`;
  });
  if (!canEdit) return <h2 className="t-page break-words text-xl">{task.name}</h2>;
  const commit = async () => {
    const name = text.trim();
    if (!name || name === task.name) {
      setText(task.name);
      return;
    }
    queries.setQueryData<Task>(wsKeys.task(task.id), (t) => (t ? { ...t, name } : t));
    if (!(await save(task, { name }))) setText(task.name);
  };
  return (
    <textarea
      ref={box}
      aria-label="Task name"
      rows={1}
      className="t-page w-full resize-none font-medium break-words rounded border border-transparent bg-transparent px-1 py-0.5 text-xl hover:border-line focus:border-brand-500 focus:outline-none"
      value={text}
      onChange={(e) => setText(e.target.value)}
      onBlur={() => void commit()}
      onKeyDown={(e) => {
        if (e.key === "Enter" && !e.shiftKey) {
          e.preventDefault();
          (e.target as HTMLTextAreaElement).blur();
        }
      }}
    />
  );
}

function StatusFields({ task, canEdit, canSetState }: { task: Task; canEdit: boolean; canSetState: boolean }) {
  const env = useDrawerEnv();
  const statuses = useStatuses(task.list_id);
  const setStatus = useSetStatus();
  const save = useSaveTask();
  const act = useAction();
  const list = statuses.data ?? [];
  const kind = task.status?.kind ?? "start";
  const ended = kind === "end" || isClosedStatus(task.status);
  const allowed = useAllowedStates(task.id, kind === "intermediate");
  const parent = useTask(task.parent_id);
  const parentList = useStatuses(parent.data?.list_id ?? null);
  const states = env.taskStates;

  return (
    <>
      {task.parent_id && (
        <Row label="Subtask under status">
          <select
            className={FIELD}
            aria-label="Subtask under status"
            disabled={!canEdit}
            value={String(task.parent_status_id ?? "")}
            onChange={(e) => void save(task, { parent_status_id: e.target.value || null })}
          >
            <option value="">—</option>
            {(parentList.data ?? []).map((s) => (
              <option key={s.id} value={s.id}>
                {s.name}
              </option>
            ))}
          </select>
        </Row>
      )}
      <Row label="Status">
        {canEdit ? (
          <select
            className={FIELD}
            aria-label="Status"
            value={task.status_id ?? ""}
            onChange={(e) => {
              const to = list.find((s) => s.id === e.target.value);
              const select = e.target;
              if (to) void setStatus(task, to).then((ok) => !ok && (select.value = task.status_id ?? ""));
            }}
          >
            {!task.status_id && <option value="">—</option>}
            {list.map((s) => (
              <option key={s.id} value={s.id}>
                {s.name}
              </option>
            ))}
          </select>
        ) : (
          <span className="inline-flex items-center gap-1.5">
            <span aria-hidden className="h-2.5 w-2.5 rounded-full" style={{ background: task.status?.color ?? "#9ca3af" }} />
            {task.status?.name ?? "No status"}
          </span>
        )}
      </Row>
      <InStatus task={task} />
      {!ended && (
        <Row label="State">
          {kind === "intermediate" ? (
            <select
              className={FIELD}
              aria-label="State"
              title="Operational state — does not change the status"
              disabled={!canSetState}
              value={task.state ?? "active"}
              onChange={(e) => void act("Could not change the state", () => setTaskState(task.id, e.target.value), [wsKeys.task(task.id), wsKeys.taskLists, wsKeys.activity(task.id)])}
            >
              {(allowed.data && allowed.data.length > 0 ? allowed.data : states.map((s) => s.key)).map((key) => (
                <option key={key} value={key}>
                  {stateByKey(states, key)?.key === key ? stateByKey(states, key)!.label : key}
                </option>
              ))}
            </select>
          ) : (
            <span className="text-xs text-muted">A task that hasn't started has no state — holds become available once it is in progress</span>
          )}
        </Row>
      )}
    </>
  );
}

function PersonChip({
  person,
  onRemove,
  removeLabel,
  onOpen,
}: {
  person: Task["assignees"][number];
  onRemove?: () => void;
  removeLabel: string;
  onOpen?: (at: { x: number; y: number }) => void;
}) {
  const face = (
    <>
      <Avatar user={person} size={18} />
      <span className="truncate">{personDisplayName(person)}</span>
    </>
  );
  return (
    <span className="inline-flex max-w-full items-center gap-1 rounded-full border border-line py-0.5 pl-0.5 pr-2 text-xs">
      {onOpen ? (
        <button
          type="button"
          className="inline-flex min-w-0 items-center gap-1 hover:underline"
          aria-haspopup="menu"
          onClick={(e) => {
            const r = e.currentTarget.getBoundingClientRect();
            onOpen({ x: r.left, y: r.bottom + 4 });
          }}
        >
          {face}
        </button>
      ) : (
        face
      )}
      {onRemove && (
        <button type="button" className="ml-0.5 rounded-full p-0.5 hover:bg-surface-hover" aria-label={removeLabel} onClick={onRemove}>
          <X size={11} aria-hidden />
        </button>
      )}
    </span>
  );
}

/** Takes a person off a task; the notice's Undo assigns them again. */
export function useUnassign(extraReload: readonly (readonly unknown[])[] = []) {
  const toast = useToast();
  const smartAssign = useSmartAssign();
  const act = useAction();
  return async (task: Task, p: Task["assignees"][number]) => {
    const name = personDisplayName(p);
    const ok = await act("Could not unassign", async () => (await removeAssignee(task.id, p.id), true), [wsKeys.task(task.id), wsKeys.taskLists, ...extraReload]);
    if (ok) toast(`Removed ${name}`, "ok", () => smartAssign(task.org_id, task, task.list_id, p.id, name));
  };
}

function AssigneesField({ task, canEdit }: { task: Task; canEdit: boolean }) {
  const env = useDrawerEnv();
  const toast = useToast();
  const smartAssign = useSmartAssign();
  const act = useAction();
  const [all, setAll] = useState(false);
  const [menu, setMenu] = useState<{ person: Task["assignees"][number]; at: { x: number; y: number } } | null>(null);
  const openTask = useOpenTask();
  const taken = new Set(task.assignees.map((a) => a.id));
  const others = env.members.filter((m) => !m.suspended && !taken.has(m.user_id));
  const shown = task.assignees.slice(0, 3);
  const chat = useChat();
  const unassignFrom = useUnassign();
  const unassign = (p: Task["assignees"][number]) => unassignFrom(task, p);
  return (
    <Row label="Assignees">
      <div className="flex flex-wrap items-center gap-1">
        {task.assignees.length === 0 && <span className="text-subtle">Nobody</span>}
        {shown.map((p) => (
          <PersonChip
            key={p.id}
            person={p}
            removeLabel={`Remove ${personDisplayName(p)} from task`}
            onRemove={canEdit ? () => void unassign(p) : undefined}
            onOpen={(at) => setMenu({ person: p, at })}
          />
        ))}
        {task.assignees.length > 3 && (
          <button type="button" className="btn-ghost px-1.5 py-0.5 text-xs" aria-label={`All ${task.assignees.length} assignees`} onClick={() => setAll(true)}>
            +{task.assignees.length - 3}
          </button>
        )}
        {canEdit && others.length > 0 && (
          <select
            className={`${FIELD} text-xs`}
            aria-label="Assign somebody"
            value=""
            onChange={(e) => {
              const m = others.find((o) => o.user_id === e.target.value);
              if (m) void smartAssign(task.org_id, task, task.list_id, m.user_id, personDisplayName(m.profile));
            }}
          >
            <option value="">Assign somebody</option>
            {others.map((m) => (
              <option key={m.user_id} value={m.user_id}>
                {personDisplayName(m.profile)}
              </option>
            ))}
          </select>
        )}
      </div>
      {all && (
        <Modal open onClose={() => setAll(false)} title="Assignees">
          <PeopleList
            people={task.assignees}
            noun="assigned"
            onMessage={(p) => void chat(p.id, (id) => env.pageUrl(`/chat/${id}`))}
            onRemove={canEdit ? (p) => void unassign(p) : undefined}
          />
        </Modal>
      )}
      {menu && (
        <AssigneeMenu
          person={menu.person}
          at={menu.at}
          canRemove={canEdit}
          onRemove={() => void unassign(menu.person)}
          onOpenTask={openTask}
          listId={task.list_id}
          onClose={() => setMenu(null)}
        />
      )}
    </Row>
  );
}

function ManagersField({ task, canEdit }: { task: Task; canEdit: boolean }) {
  const env = useDrawerEnv();
  const act = useAction();
  const creator = env.members.find((m) => m.user_id === task.created_by)?.profile ?? null;
  const taken = new Set(task.managers.map((m) => m.id));
  const reload = [wsKeys.task(task.id), wsKeys.taskLists];
  return (
    <Row label={task.managers.length > 1 ? "Managers" : "Manager"}>
      <div className="flex flex-wrap items-center gap-1">
        {task.managers.map((p) => (
          <PersonChip
            key={p.id}
            person={p}
            removeLabel={`Remove ${personDisplayName(p)} as manager`}
            onRemove={canEdit ? () => void act("Could not change the managers", () => removeManager(task.id, p.id), reload) : undefined}
          />
        ))}
        {task.managers.length === 0 &&
          (creator ? <span className="text-xs">{personDisplayName(creator)} · creator</span> : <span className="text-subtle">Nobody named</span>)}
        {canEdit && (
          <select
            className={`${FIELD} text-xs`}
            aria-label="Add a manager"
            value=""
            onChange={(e) => {
              const id = e.target.value;
              if (id === "none") {
                for (const p of task.managers) void act("Could not change the managers", () => removeManager(task.id, p.id), reload);
              } else if (id) void act("Could not change the managers", () => addManager(task.org_id, task.id, id), reload);
            }}
          >
            <option value="">Add a manager</option>
            <option value="none" title={creator ? `falls back to ${personDisplayName(creator)}, who created it` : undefined}>
              Nobody in particular
            </option>
            {env.members
              .filter((m) => !m.suspended && !taken.has(m.user_id))
              .map((m) => (
                <option key={m.user_id} value={m.user_id}>
                  {personDisplayName(m.profile)}
                </option>
              ))}
          </select>
        )}
      </div>
    </Row>
  );
}

function TagsField({ task, canEdit }: { task: Task; canEdit: boolean }) {
  const env = useDrawerEnv();
  const act = useAction();
  const [q, setQ] = useState("");
  const [open, setOpen] = useState(false);
  const reload = [wsKeys.task(task.id), wsKeys.taskLists];
  const on = new Set(task.tags.map((t) => t.id));
  const needle = q.trim().toLowerCase();
  const matches = env.tags.filter((t) => t.name.toLowerCase().includes(needle));
  const exact = env.tags.some((t) => t.name.toLowerCase() === needle);
  const add = (id: string) => act("Could not add the tag", () => addTaskTag(task.org_id, task.id, id), reload);
  const remove = (id: string) => act("Could not remove the tag", () => removeTaskTag(task.id, id), reload);
  // A tag picked from the list is switched on or off.
  const toggle = (id: string) => act("Could not change the tag", () => (on.has(id) ? removeTaskTag(task.id, id) : addTaskTag(task.org_id, task.id, id)), reload);
  const make = async () => {
    const name = q.trim();
    const tag = await act("Could not add the tag", () => createTag(task.org_id, name, NEW_TAG_COLOUR), [wsKeys.all]);
    if (tag) await add(tag.id);
    setQ("");
  };
  return (
    <Row label="Tags">
      <div className="flex flex-wrap items-center gap-1">
        {task.tags.length === 0 && !canEdit && <span className="text-subtle">None</span>}
        {task.tags.map((t) => (
          <span key={t.id} className="inline-flex items-center gap-1 rounded px-1.5 py-0.5 text-xs text-white" style={{ background: t.color ?? NEW_TAG_COLOUR }}>
            {t.name}
            {canEdit && (
              <button type="button" aria-label={`Remove the tag ${t.name}`} className="rounded hover:bg-black/20" onClick={() => void remove(t.id)}>
                <X size={11} aria-hidden />
              </button>
            )}
          </span>
        ))}
        {canEdit && (
          <div className="relative">
            <input
              className="input w-40 py-0.5 text-xs"
              aria-label="Find or create…"
              placeholder="Find or create…"
              value={q}
              onFocus={() => setOpen(true)}
              onBlur={() => setTimeout(() => setOpen(false), 150)}
              onChange={(e) => setQ(e.target.value)}
            />
            {open && (
              <div className="pop absolute left-0 top-full z-20 mt-1 flex max-h-60 w-56 flex-col overflow-y-auto py-1 text-sm">
                {matches.map((t) => (
                  <button key={t.id} type="button" className="flex items-center gap-2 px-3 py-1 text-left hover:bg-surface-hover" onMouseDown={(e) => e.preventDefault()} onClick={() => void toggle(t.id)}>
                    <span aria-hidden className="h-2.5 w-2.5 rounded-sm" style={{ background: t.color ?? NEW_TAG_COLOUR }} />
                    <span className="flex-1 truncate">{t.name}</span>
                    {on.has(t.id) && <span className="text-xs text-muted">✓</span>}
                  </button>
                ))}
                {needle && !exact && (
                  <button type="button" className="px-3 py-1 text-left hover:bg-surface-hover" onMouseDown={(e) => e.preventDefault()} onClick={() => void make()}>
                    Create “{q.trim()}”
                  </button>
                )}
              </div>
            )}
          </div>
        )}
      </div>
    </Row>
  );
}

function TypeField({ task, canEdit }: { task: Task; canEdit: boolean }) {
  const save = useSaveTask();
  const types = useQuery({ queryKey: wsKeys.taskTypes(task.org_id), queryFn: () => taskTypes(task.org_id) });
  const list = (types.data ?? []).filter((t) => !t.archived || t.id === task.type_id);
  const current = list.find((t) => t.id === task.type_id);
  return (
    <Row label="Type">
      {list.length === 0 ? (
        <span className="text-xs text-muted">No task types yet — an admin can add them in Settings.</span>
      ) : canEdit ? (
        <select className={FIELD} aria-label="Type" value={String(task.type_id ?? "")} onChange={(e) => void save(task, { type_id: e.target.value || null })}>
          <option value="">No type</option>
          {list.map((t) => (
            <option key={String(t.id)} value={String(t.id)}>
              {String(t.name ?? "")}
            </option>
          ))}
        </select>
      ) : (
        <span>{current ? String(current.name ?? "") : "No type"}</span>
      )}
    </Row>
  );
}

function EstimateField({ task, canEdit }: { task: Task; canEdit: boolean }) {
  const save = useSaveTask();
  const [text, setText] = useState(task.estimate_minutes ? formatMinutes(task.estimate_minutes) : "");
  useEffect(() => setText(task.estimate_minutes ? formatMinutes(task.estimate_minutes) : ""), [task.estimate_minutes]);
  const entries = useQuery({ queryKey: wsKeys.timeEntries(task.id), queryFn: () => timeEntries(task.id) });
  const tracked = (entries.data ?? []).reduce((sum, e) => sum + (typeof e.duration === "number" ? e.duration : 0), 0);
  const commit = () => {
    const minutes = text.trim() === "" ? null : parseMinutes(text);
    if (text.trim() !== "" && minutes == null) {
      setText(task.estimate_minutes ? formatMinutes(task.estimate_minutes) : "");
      return;
    }
    if (minutes !== (task.estimate_minutes ?? null)) void save(task, { estimate_minutes: minutes });
  };
  return (
    <Row label="Estimate">
      <div className="flex items-center gap-2">
        {canEdit ? (
          <input className="input w-32 py-1 text-sm" aria-label="Estimate" placeholder="e.g. 4h 30m" value={text} onChange={(e) => setText(e.target.value)} onBlur={commit} onKeyDown={(e) => e.key === "Enter" && commit()} />
        ) : (
          <span>{formatMinutes(task.estimate_minutes)}</span>
        )}
        {tracked > 0 && <span className="text-xs text-muted">· {formatMinutes(tracked)} tracked</span>}
      </div>
    </Row>
  );
}

function ProgressField({ task, canEdit }: { task: Task; canEdit: boolean }) {
  const save = useSaveTask();
  const stored = typeof task.progress === "number" ? task.progress : 0;
  const [value, setValue] = useState(stored);
  useEffect(() => setValue(stored), [stored]);
  const commit = () => value !== stored && void save(task, { progress: value });
  return (
    <Row label="Progress">
      <div className="flex items-center gap-2">
        <input
          type="range"
          aria-label="Progress"
          min={0}
          max={100}
          step={5}
          disabled={!canEdit}
          value={value}
          className="w-48"
          onChange={(e) => setValue(Number(e.target.value))}
          onPointerUp={commit}
          onKeyUp={commit}
        />
        <span className="w-10 text-xs text-muted">{value}%</span>
      </div>
    </Row>
  );
}

export function RepeatField({ task, canEdit }: { task: Task; canEdit: boolean }) {
  const save = useSaveTask();
  if (task.recurred_at) return <span className="text-xs text-muted">This round is done — the next one has been created.</span>;
  const from = task.recur_from === "completion" ? " after it's done" : " after the due date";
  if (!canEdit) return <span>{task.recur_unit ? `${repeatText(task)}${from}` : "Doesn't repeat"}</span>;
  if (!task.recur_unit) {
    return (
      <button type="button" className="btn-ghost px-2 py-1 text-sm" onClick={() => void save(task, { recur_unit: "week", recur_interval: 1, recur_from: "due_date" })}>
        Doesn't repeat
      </button>
    );
  }
  const n = task.recur_interval ?? 1;
  return (
    <div className="flex flex-wrap items-center gap-1 text-sm">
      Every
      <input
        type="number"
        className="input w-16 py-1 text-sm"
        aria-label="Repeat every"
        min={1}
        max={52}
        defaultValue={n}
        onBlur={(e) => {
          const v = Math.max(1, Math.min(52, Math.round(Number(e.target.value) || 1)));
          if (v !== n) void save(task, { recur_interval: v });
        }}
      />
      <select className={FIELD} aria-label="Repeat unit" value={task.recur_unit} onChange={(e) => void save(task, { recur_unit: e.target.value })}>
        {(Object.keys(REPEAT_UNITS) as RepeatUnit[]).map((u) => (
          <option key={u} value={u}>
            {n === 1 ? REPEAT_UNITS[u].one : REPEAT_UNITS[u].many}
          </option>
        ))}
      </select>
      <select className={FIELD} aria-label="Repeat counted from" value={task.recur_from === "completion" ? "completion" : "due_date"} onChange={(e) => void save(task, { recur_from: e.target.value })}>
        <option value="due_date">after the due date</option>
        <option value="completion">after it's done</option>
      </select>
      <button type="button" className="btn-ghost px-2 py-0.5 text-xs" onClick={() => void save(task, { recur_unit: null })}>
        remove
      </button>
    </div>
  );
}

function CustomFields({ task, canEdit }: { task: Task; canEdit: boolean }) {
  const env = useDrawerEnv();
  const act = useAction();
  const list = env.lists.find((l) => l.id === task.list_id);
  const fields = env.fields.filter(
    (f) => (f.list_id ? f.list_id === task.list_id : f.space_id ? f.space_id === list?.space_id : true) && (env.fieldVisible ?? fieldVisible)(f, task.custom),
  );
  return (
    <>
      {fields.map((f) => (
        <Row key={f.id} label={`${f.name}${f.required ? " *" : ""}`}>
          <CustomFieldEditor
            field={f}
            value={task.custom[f.id]}
            disabled={!canEdit}
            onSave={(value) => void act("Update failed", () => setCustomValue(task.org_id, task.id, f.id, value), [wsKeys.task(task.id), wsKeys.taskLists])}
          />
        </Row>
      ))}
    </>
  );
}

function DescriptionField({ task, canEdit }: { task: Task; canEdit: boolean }) {
  const save = useSaveTask();
  const [text, setText] = useState(task.description ?? "");
  useEffect(() => setText(task.description ?? ""), [task.description]);
  if (!canEdit) {
    return (
      <div className="mt-2">
        <h3 className="mb-1 text-xs font-medium text-muted">Description</h3>
        <p className="whitespace-pre-wrap break-words text-sm">{task.description || <span className="text-subtle">No description.</span>}</p>
      </div>
    );
  }
  return (
    <label className="mt-2 flex flex-col gap-1">
      <span className="text-xs font-medium text-muted">Description</span>
      <textarea
        className="input min-h-24 text-sm"
        aria-label="Description"
        placeholder="What needs doing, and what does done look like?"
        value={text}
        onChange={(e) => setText(e.target.value)}
        onBlur={() => {
          const next = text.trim() === "" ? null : text;
          if (next !== (task.description ?? null)) void save(task, { description: next });
        }}
      />
    </label>
  );
}

function InStatus({ task }: { task: Task }) {
  const plan = useQuery({ queryKey: wsKeys.statusPlan(task.id), queryFn: () => taskStatusPlan(task.id), refetchInterval: 60_000 });
  const row = (plan.data ?? []).find((r) => r.status_id === task.status_id);
  if (!row) return null;
  const shown = inStatusText(row, !!task.estimate_minutes, statusTime);
  return (
    <Row label="In this status">
      <span className={`text-xs ${shown.over ? "text-red-600" : "text-muted"}`}>{shown.text}</span>
    </Row>
  );
}
