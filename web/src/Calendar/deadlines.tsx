/**
 * Workspace task deadlines on the calendar grid: their chips, the days they
 * fall on, the list of tasks without a date, and dragging a task onto a day
 * or an hour to make it due then.
 */
import type { DragEvent, ReactNode } from "react";
import { format } from "date-fns";
import { Avatar } from "../lib/ui";
import type { Task } from "../lib/workspace/tasks";
import { updateTask } from "../lib/workspace/tasks";

/** What the grid reads of a task. */
export type GridTask = Pick<Task, "id" | "name" | "description" | "due_date" | "parent_id" | "assignees"> & {
  status: { color?: string | null; type?: string | null } | null;
};

export type ShowFilter = "all" | "deadlines" | "events";

export const DEFAULT_DEADLINE_COLOUR = "#6366f1";
/** When a task dropped on a day without a time becomes due: 17:00. */
export const DAY_DROP_MINUTES = 17 * 60;
const DRAG_TYPE = "application/x-varnoke-task";

const dayKey = (d: Date) => format(d, "yyyy-MM-dd");

/** Tasks with a due date by the local day of that instant, earliest first. */
export function deadlinesByDay<T extends GridTask>(tasks: readonly T[]): Map<string, T[]> {
  const map = new Map<string, T[]>();
  for (const t of tasks) {
    if (!t.due_date) continue;
    const when = new Date(t.due_date);
    if (Number.isNaN(when.getTime())) continue;
    const k = dayKey(when);
    const list = map.get(k);
    if (list) list.push(t);
    else map.set(k, [t]);
  }
  for (const list of map.values()) list.sort((a, b) => Date.parse(a.due_date!) - Date.parse(b.due_date!));
  return map;
}

/** The due time of a drop: the local day at `minutes` after midnight, as an ISO time. */
export function dueAt(day: Date, minutes: number): string {
  return new Date(day.getFullYear(), day.getMonth(), day.getDate(), 0, minutes).toISOString();
}

/** Top-level tasks without a due date. */
export function undatedTasks<T extends GridTask>(tasks: readonly T[]): T[] {
  return tasks.filter((t) => !t.parent_id && !t.due_date);
}

/** What the grid's deadline layer was given: the tasks, who opens them, and whether they can be moved. */
export interface DeadlineLayer {
  byDay: Map<string, GridTask[]>;
  canEdit: boolean;
  onOpen: (taskId: string) => void;
  /** Makes the dragged task due at `minutes` on `day`. */
  onDrop: (taskId: string, day: Date, minutes: number) => void;
}

/** Moves a task's due date and then lets the page reload; a failure goes to the page's handler of unhandled failures. */
export function moveDeadline(taskId: string, day: Date, minutes: number, onChanged?: () => void): void {
  void updateTask(taskId, { due_date: dueAt(day, minutes) }).then(() => onChanged?.());
}

/** The day and time of day a due time lands on when moved by `days` whole days, its local time of day kept. */
export function shiftedDue(due: string, days: number): { day: Date; minutes: number } | null {
  const d = new Date(due);
  if (Number.isNaN(d.getTime())) return null;
  return { day: new Date(d.getFullYear(), d.getMonth(), d.getDate() + days), minutes: d.getHours() * 60 + d.getMinutes() };
}

const KEY_DAYS: Record<string, number> = { ArrowLeft: -1, ArrowRight: 1 };

/** The task moved by keyboard, whose chip takes the focus when it is drawn on its new day; forgotten after a while. */
let keyMoved: { id: string; until: number } | null = null;
const takeFocus = (taskId: string) => (el: HTMLButtonElement | null) => {
  if (!el || !keyMoved || keyMoved.id !== taskId || el === document.activeElement) return;
  if (Date.now() < keyMoved.until) el.focus();
  keyMoved = null;
};

/** Drop handlers for a place on the grid that takes tasks; none when deadlines cannot be edited. */
export function dropTarget(layer: DeadlineLayer | null, day: Date, minutesOf: (e: DragEvent<HTMLElement>) => number) {
  if (!layer?.canEdit) return {};
  return {
    onDragOver: (e: DragEvent<HTMLElement>) => {
      if (!e.dataTransfer.types.includes(DRAG_TYPE)) return;
      e.preventDefault();
      e.dataTransfer.dropEffect = "move";
    },
    onDrop: (e: DragEvent<HTMLElement>) => {
      const id = e.dataTransfer.getData(DRAG_TYPE);
      if (!id) return;
      e.preventDefault();
      e.stopPropagation();
      const minutes = minutesOf(e);
      if (Number.isFinite(minutes)) layer.onDrop(id, day, minutes);
    },
  };
}

/** The hint above the grid while deadlines can be moved. */
export function dragHint(view: "day" | "week" | "month" | "year"): string | null {
  if (view === "month") return "Drag a task onto a day to set its due date · click a day to open it";
  if (view === "week" || view === "day") return "Drag a task onto an hour to make it due then";
  return null;
}

export function DeadlineChip({ task, layer, compact }: { task: GridTask; layer: DeadlineLayer; compact?: boolean }) {
  const colour = task.status?.color || DEFAULT_DEADLINE_COLOUR;
  const who = task.assignees[0];
  const tip = task.description ? `${task.name}\n${task.description}` : task.name;
  return (
    <button
      type="button"
      draggable={layer.canEdit}
      onDragStart={(e) => {
        e.dataTransfer.setData(DRAG_TYPE, task.id);
        e.dataTransfer.effectAllowed = "move";
      }}
      ref={takeFocus(task.id)}
      aria-keyshortcuts={layer.canEdit && task.due_date ? "ArrowLeft ArrowRight" : undefined}
      onKeyDown={(e) => {
        const days = KEY_DAYS[e.key];
        if (!days || !layer.canEdit || !task.due_date || e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
        const to = shiftedDue(task.due_date, days);
        if (!to) return;
        e.preventDefault();
        e.stopPropagation();
        keyMoved = { id: task.id, until: Date.now() + 10_000 };
        layer.onDrop(task.id, to.day, to.minutes);
      }}
      className={`flex w-full min-w-0 items-center gap-1 rounded px-1 text-left text-xs font-medium ${compact ? "leading-4" : "leading-5"}`}
      style={{ color: colour, background: `color-mix(in srgb, ${colour} 14%, transparent)` }}
      title={tip}
      onClick={(e) => {
        e.stopPropagation();
        layer.onOpen(task.id);
      }}
    >
      <span className="min-w-0 flex-1 truncate">{task.name}</span>
      {who && <Avatar user={who} size={14} />}
    </button>
  );
}

/** "No due date": the undated top-level tasks, to be dragged onto the grid. */
export function NoDueDateList({ tasks, layer }: { tasks: readonly GridTask[]; layer: DeadlineLayer }) {
  const undated = undatedTasks(tasks);
  return (
    <aside aria-label="No due date" className="hidden w-52 shrink-0 flex-col gap-1 overflow-y-auto border-l border-line p-2 lg:flex panel-scroll">
      <h3 className="t-micro mb-1 font-semibold uppercase text-muted">No due date ({undated.length})</h3>
      {undated.length === 0 ? <p className="text-xs text-muted">Everything has a date.</p> : undated.map((t) => <DeadlineChip key={t.id} task={t} layer={layer} />)}
    </aside>
  );
}

/** The narrow month cell's dots: up to four for deadlines and two for events, "+" past six in all. */
export function DayDots({ deadlines, events, children }: { deadlines: readonly GridTask[]; events: readonly { id: string; colour: string }[]; children?: ReactNode }) {
  const total = deadlines.length + events.length;
  return (
    <div className="flex flex-wrap items-center gap-0.5 px-0.5" aria-label={total ? `${total} on it` : undefined}>
      {deadlines.slice(0, 4).map((t) => (
        <span key={t.id} aria-hidden className="h-1.5 w-1.5 rounded-sm" style={{ background: t.status?.color || DEFAULT_DEADLINE_COLOUR }} />
      ))}
      {events.slice(0, 2).map((o) => (
        <span key={o.id} aria-hidden className="h-1.5 w-1.5 rounded-full" style={{ background: o.colour }} />
      ))}
      {total > 6 && <span className="text-[10px] leading-none text-muted">+</span>}
      {children}
    </div>
  );
}
