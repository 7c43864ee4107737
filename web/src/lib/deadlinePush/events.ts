/**
 * The provider-neutral half of the deadline push: the push zone, the event
 * a task should have, and the sync that makes a calendar's tagged events
 * match the tasks (one event per task, duplicates and stale events removed).
 */
import type { Task } from "../workspace/tasks";
import { zoneFormatter } from "../format/icalendar";

/** The zone used when the workspace names none, or one the platform does not know. */
export const DEFAULT_PUSH_ZONE = "Europe/Athens";

function knownZone(zone: string): boolean {
  try {
    new Intl.DateTimeFormat("en-US", { timeZone: zone });
    return true;
  } catch {
    return false;
  }
}

/** The workspace's zone setting, else Europe/Athens; an unknown name falls back to Europe/Athens, then UTC. */
export function pushZone(setting: string | null | undefined): string {
  const named = typeof setting === "string" ? setting.trim() : "";
  if (named && knownZone(named)) return named;
  return knownZone(DEFAULT_PUSH_ZONE) ? DEFAULT_PUSH_ZONE : "UTC";
}

/** The task fields the push reads. */
export type PushTask = Pick<Task, "id" | "name" | "description" | "due_date">;

/** The event a task should have in the pushed calendar. */
export interface WantedEvent {
  taskId: string;
  orgId: string;
  title: string;
  text: string;
  /** All-day: the due date in the zone and the next day, as yyyy-MM-dd. */
  allDay: { start: string; end: string } | null;
  /** Timed: the due instant and 30 minutes later, in ms since 1970. */
  timed: { start: number; end: number } | null;
}

function zonedParts(ms: number, zone: string): { date: string; midnight: boolean } {
  const f = zoneFormatter(zone);
  if (!f) throw new RangeError(`Unknown time zone: ${zone}`);
  const p: Record<string, string> = {};
  for (const part of f.formatToParts(ms)) p[part.type] = part.value;
  const midnight = p.hour === "00" && p.minute === "00" && p.second === "00" && new Date(ms).getUTCMilliseconds() === 0;
  return { date: `${p.year}-${p.month}-${p.day}`, midnight };
}

/** The day after a yyyy-MM-dd date. */
export function nextDay(date: string): string {
  const [y, m, d] = date.split("-").map(Number) as [number, number, number];
  return new Date(Date.UTC(y, m - 1, d + 1)).toISOString().slice(0, 10);
}

const HALF_HOUR = 30 * 60 * 1000;

/** The event of a dated task, or null when its due date is missing or unreadable. */
export function wantedEvent(task: PushTask, orgId: string, zone: string, appBase: string): WantedEvent | null {
  const due = task.due_date ? Date.parse(task.due_date) : NaN;
  if (Number.isNaN(due)) return null;
  const description = task.description ?? "";
  const link = `Open in Varnoke: ${appBase}task/${task.id}`;
  const { date, midnight } = zonedParts(due, zone);
  return {
    taskId: task.id,
    orgId,
    title: task.name ?? "",
    text: description.trim() ? `${description}\n\n${link}` : link,
    allDay: midnight ? { start: date, end: nextDay(date) } : null,
    timed: midnight ? null : { start: due, end: due + HALF_HOUR },
  };
}

/** What one sync did. */
export interface SyncCounts {
  added: number;
  updated: number;
  removed: number;
  /** The number of tasks pushed. */
  total: number;
}

/** A tagged event found in the calendar. */
export interface FoundEvent<E> {
  id: string;
  taskId: string;
  event: E;
}

/** One provider's calendar, as the sync sees it. */
export interface PushCalendar<E> {
  list(): Promise<FoundEvent<E>[]>;
  differs(found: E, wanted: WantedEvent): boolean;
  create(wanted: WantedEvent): Promise<void>;
  update(id: string, wanted: WantedEvent): Promise<void>;
  remove(id: string): Promise<void>;
}

/**
 * Makes the calendar's tagged events match the tasks: per task the first
 * event equal to the wanted one is kept (else the first), the others of the
 * task go; a kept event that differs is updated, a task without one gets
 * one, and an event whose task is gone is removed.
 */
export async function syncDeadlineEvents<E>(
  calendar: PushCalendar<E>,
  tasks: readonly PushTask[],
  orgId: string,
  zone: string,
  appBase: string,
): Promise<SyncCounts> {
  const wanted = new Map<string, WantedEvent>();
  for (const task of tasks) {
    const w = wantedEvent(task, orgId, zone, appBase);
    if (w && !wanted.has(w.taskId)) wanted.set(w.taskId, w);
  }
  const groups = new Map<string, FoundEvent<E>[]>();
  for (const found of await calendar.list()) {
    const group = groups.get(found.taskId);
    if (group) group.push(found);
    else groups.set(found.taskId, [found]);
  }
  const counts: SyncCounts = { added: 0, updated: 0, removed: 0, total: wanted.size };
  const kept = new Map<string, FoundEvent<E>>();
  for (const [taskId, group] of groups) {
    const w = wanted.get(taskId);
    const keep = (w && group.find((f) => !calendar.differs(f.event, w))) ?? group[0]!;
    kept.set(taskId, keep);
    for (const f of group) {
      if (f === keep) continue;
      await calendar.remove(f.id);
      counts.removed++;
    }
  }
  for (const [taskId, w] of wanted) {
    const keep = kept.get(taskId);
    if (!keep) {
      await calendar.create(w);
      counts.added++;
    } else if (calendar.differs(keep.event, w)) {
      await calendar.update(keep.id, w);
      counts.updated++;
    }
  }
  for (const [taskId, keep] of kept) {
    if (wanted.has(taskId)) continue;
    await calendar.remove(keep.id);
    counts.removed++;
  }
  return counts;
}

/** Line ends made LF and white space at the ends of lines and of the text dropped, for comparing bodies. */
export function normalizeBody(text: string | null | undefined): string {
  return (text ?? "")
    .replace(/\r\n?/g, "\n")
    .split("\n")
    .map((line) => line.trimEnd())
    .join("\n")
    .trimEnd();
}
