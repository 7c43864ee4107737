/** The rules of the signed-in calendar page: its filter, first month, summary line, avatar and routes. */
import { addMonths, differenceInCalendarMonths, format, startOfMonth, subMonths } from "date-fns";
import type { ShowFilter } from "../deadlines";

export const SHOW_KEY = "varnoke.calendar.show";

export const SHOW_FILTERS: { value: ShowFilter; label: string; hint: string }[] = [
  { value: "all", label: "Everything", hint: "Deadlines and the events from your own calendars" },
  { value: "deadlines", label: "Deadlines", hint: "Only the tasks that are due" },
  { value: "events", label: "Events", hint: "Only events: your own, and those from calendars you brought in" },
];

export function readShow(): ShowFilter {
  let v: string | null = null;
  try {
    v = localStorage.getItem(SHOW_KEY);
  } catch {
    // the default serves
  }
  return v === "deadlines" || v === "events" ? v : "all";
}

export function storeShow(value: ShowFilter): void {
  try {
    localStorage.setItem(SHOW_KEY, value);
  } catch {
    // the choice holds for this page only
  }
}

/** The service events' window: 12 months either side of today, as `yyyy-MM-dd`. */
export function serviceWindow(today: Date = new Date()): { from: string; to: string } {
  return { from: format(subMonths(today, 12), "yyyy-MM-dd"), to: format(addMonths(today, 12), "yyyy-MM-dd") };
}

const dueOf = (t: { due_date: string | null }) => (t.due_date ? Date.parse(t.due_date) : NaN);

/**
 * The month the grid opens on: this month when it has deadlines, else the
 * month with deadlines closest to it (the earlier one at equal distance).
 */
export function firstMonth(tasks: readonly { due_date: string | null }[], today: Date = new Date()): Date {
  const here = startOfMonth(today);
  let best: Date | null = null;
  let bestDistance = Infinity;
  for (const t of tasks) {
    const due = dueOf(t);
    if (Number.isNaN(due)) continue;
    const month = startOfMonth(new Date(due));
    const distance = Math.abs(differenceInCalendarMonths(month, here));
    if (distance < bestDistance || (distance === bestDistance && best && month < best)) {
      best = month;
      bestDistance = distance;
    }
  }
  return best ?? here;
}

/** The line beside the filter. */
export function summaryText(show: ShowFilter, deadlines: readonly { due_date: string | null }[], eventCount: number): string {
  if (show === "events") {
    return eventCount > 0 ? "Your own events and those from calendars you brought in" : "No events yet — connect a calendar app or bring a calendar in, below";
  }
  const times = deadlines.map(dueOf).filter((t) => !Number.isNaN(t));
  if (times.length === 0) return "No dated tasks visible to you";
  const first = format(new Date(Math.min(...times)), "MMM yyyy");
  const last = format(new Date(Math.max(...times)), "MMM yyyy");
  const months = first === last ? first : `${first} – ${last}`;
  return `${times.length} ${times.length === 1 ? "deadline" : "deadlines"} · ${months}`;
}

const AVATAR_COLOURS = ["#173e63", "#1f7fb8", "#6b4fc9", "#f09035", "#2f8f46", "#c4629b"];

/** A workspace's avatar: the first letter of its name on a colour chosen by its id. */
export function workspaceAvatar(org: { id?: string | null; name?: string | null } | null | undefined): { letter: string; colour: string } {
  const letter = (org?.name?.trim()[0] ?? "?").toUpperCase();
  if (!org?.id) return { letter, colour: "#7f94a6" };
  let sum = 0;
  for (let i = 0; i < org.id.length; i++) sum += org.id.charCodeAt(i);
  return { letter, colour: AVATAR_COLOURS[sum % AVATAR_COLOURS.length]! };
}

/** The page's own routes; any other goes to the workspace's web site. */
export function isCalendarRoute(pathname: string): boolean {
  return pathname === "/" || pathname === "" || pathname === "/calendar" || pathname === "/calendar/";
}

/** The web site address of an in-app route. */
export function siteAddress(site: string, location: { pathname: string; search: string; hash: string }): string {
  return `${site.replace(/\/+$/, "")}${location.pathname}${location.search}${location.hash}`;
}
