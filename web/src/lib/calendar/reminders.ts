/**
 * Reminders of the device's own events: one loop for the whole page, started
 * with the application, so they come whichever tab shows. Each occurrence is
 * reminded once; the ids already reminded are kept in local storage, so a
 * reload does not remind them again.
 */
import { deviceCalendar, type DeviceCalendarStore, type DeviceEvent } from "./deviceCalendar";
import { expandCalendar, deviceEventsCalendar } from "./recurrence";

export const REMINDED_KEY = "varnoke.calendar.reminded";
const KEEP = 200;
const LATE_MS = 10 * 60_000;
const AHEAD_MS = 48 * 3600_000;
const PERIOD_MS = 30_000;

export interface Reminder {
  /** The occurrence's id, as the grid names it. */
  id: string;
  title: string;
  body: string;
}

/** The moment an occurrence starts for its reminder: an all-day one at local midnight of its date. */
function startOf(startsAt: string, allDay: boolean): number {
  if (!allDay) return Date.parse(startsAt);
  const [y, m, d] = startsAt.slice(0, 10).split("-").map(Number);
  return new Date(y, m - 1, d).getTime();
}

const pad = (n: number) => String(n).padStart(2, "0");

/** The reminders due now that were not given yet. */
export function dueReminders(events: DeviceEvent[], now: Date, reminded: ReadonlySet<string>): Reminder[] {
  const withReminder = events.filter((e) => e.reminder != null && Number.isFinite(e.reminder));
  if (!withReminder.length) return [];
  const byId = new Map(withReminder.map((e) => [e.id, e]));
  const t = now.getTime();
  // All-day occurrences are listed from their UTC date; a day either side covers every local midnight.
  const occurrences = expandCalendar(deviceEventsCalendar(withReminder, now), { from: new Date(t - LATE_MS - 86_400_000), to: new Date(t + AHEAD_MS) });
  const out: Reminder[] = [];
  for (const o of occurrences) {
    const id = `dev:e:${o.uid}:${o.starts_at}`;
    const event = byId.get(o.uid);
    if (!event || reminded.has(id)) continue;
    const start = startOf(o.starts_at, o.all_day);
    if (t >= start - event.reminder! * 60_000 && t < start + LATE_MS) {
      const local = new Date(start);
      out.push({ id, title: o.summary, body: o.all_day ? "Today" : `${pad(local.getHours())}:${pad(local.getMinutes())}` });
    }
  }
  return out;
}

export function readReminded(): string[] {
  try {
    const list: unknown = JSON.parse(localStorage.getItem(REMINDED_KEY) ?? "[]");
    return Array.isArray(list) ? list.filter((x): x is string => typeof x === "string") : [];
  } catch {
    return [];
  }
}

function writeReminded(list: string[]): void {
  try {
    localStorage.setItem(REMINDED_KEY, JSON.stringify(list.slice(-KEEP)));
  } catch {
    // reminded again after a reload at worst
  }
}

/** One round: gives the reminders due now and records them. */
export async function remindOnce(notify: (title: string, body: string) => unknown, store: DeviceCalendarStore = deviceCalendar(), now = new Date()): Promise<void> {
  const events = await store.events();
  const list = readReminded();
  const due = dueReminders(events, now, new Set(list));
  if (!due.length) return;
  // Recorded before the notices go out, so a reload or another round meanwhile does not give them
  // again; a notice that cannot be shown is not retried every half minute either.
  writeReminded([...list, ...due.map((r) => r.id)]);
  for (const r of due) {
    try {
      await notify(r.title, r.body);
    } catch {
      // nothing more to do
    }
  }
}

/** Starts the page's reminder loop: at once and every 30 seconds. Returns its stop. */
export function startReminders(notify: (title: string, body: string) => unknown, store?: DeviceCalendarStore): () => void {
  let running = false;
  const round = () => {
    if (running) return;
    running = true;
    void remindOnce(notify, store)
      .catch(() => {})
      .finally(() => {
        running = false;
      });
  };
  round();
  const timer = setInterval(round, PERIOD_MS);
  return () => clearInterval(timer);
}
