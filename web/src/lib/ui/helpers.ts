/** Small formatting helpers shared by the screens: people, dates, durations, colours. */
import {
  differenceInCalendarDays,
  format,
  formatDistanceToNowStrict,
  isToday,
  isTomorrow,
  isValid,
  isYesterday,
  parseISO,
} from "date-fns";
import { appBaseUrl } from "../config/runtimeConfig";

/** What the avatar helpers know of a person; every field may be missing. */
export interface Person {
  full_name?: string | null;
  email?: string | null;
  initials?: string | null;
  avatar_url?: string | null;
  color?: string | null;
}

export type ClassValue = string | number | null | undefined | false | ClassValue[] | Record<string, unknown>;

/** Joins the truthy class names of strings, arrays and objects of flags into one class text. */
export function classNames(...values: ClassValue[]): string {
  const out: string[] = [];
  const add = (v: ClassValue) => {
    if (!v) return;
    if (typeof v === "string" || typeof v === "number") out.push(String(v));
    else if (Array.isArray(v)) v.forEach(add);
    else for (const [name, on] of Object.entries(v)) if (on) out.push(name);
  };
  values.forEach(add);
  return out.join(" ");
}

/** Two initials of a person (or their own `initials`); "?" when there is nothing to take them from. */
export function initialsOf(person: Person | null | undefined): string {
  if (!person) return "?";
  if (person.initials) return person.initials;
  const source = person.full_name?.trim() || person.email?.trim() || "";
  const pieces = source.split(/[\s.@_-]+/).filter(Boolean);
  const letters = pieces
    .slice(0, 2)
    .map((p) => Array.from(p)[0] ?? "")
    .join("")
    .toUpperCase();
  return letters || "?";
}

/** The name to show for a person: the full name, else the mailbox part of the address, else "Unknown". */
export function personDisplayName(person: Person | null | undefined): string {
  if (person?.full_name) return person.full_name;
  const local = person?.email?.split("@")[0];
  return local || "Unknown";
}

function parseDate(iso: string | null | undefined): Date | null {
  if (!iso) return null;
  const d = parseISO(iso);
  return isValid(d) ? d : null;
}

function hasTime(d: Date): boolean {
  return d.getHours() !== 0 || d.getMinutes() !== 0;
}

/** "4 Mar 2025 at 09:30", or "4 Mar 2025" for a date without a time of day. */
export function longDateTime(iso: string | null | undefined): string {
  const d = parseDate(iso);
  if (!d) return "";
  return format(d, hasTime(d) ? "d MMM yyyy 'at' HH:mm" : "d MMM yyyy");
}

/** "Today", "Tomorrow", "Yesterday" or "4 Mar", with " HH:mm" for a date with a time of day. */
export function dayLabel(iso: string | null | undefined): string {
  const d = parseDate(iso);
  if (!d) return "";
  const day = isToday(d) ? "Today" : isTomorrow(d) ? "Tomorrow" : isYesterday(d) ? "Yesterday" : format(d, "d MMM");
  return hasTime(d) ? `${day} ${format(d, "HH:mm")}` : day;
}

/** The text colour class of a due date: past, today, within two days, or later / done / none. */
export function dueDateClass(iso: string | null | undefined, done: boolean, now: Date = new Date()): string {
  const muted = "text-ink-500";
  const d = parseDate(iso);
  if (!d || done) return muted;
  const days = differenceInCalendarDays(d, now);
  if (days < 0) return "text-red-600 font-medium";
  if (days === 0) return "text-accent-600 font-medium";
  if (days <= 2) return "text-accent-600";
  return muted;
}

/** The distance from now in words: "3 days ago", "in 2 hours". */
export function relativeTime(iso: string | null | undefined): string {
  const d = parseDate(iso);
  if (!d) return "";
  return formatDistanceToNowStrict(d, { addSuffix: true });
}

/** A duration in minutes as "2h 5m", "2h" or "5m"; "—" for none. */
export function formatMinutes(minutes: number | null | undefined): string {
  if (minutes == null || !Number.isFinite(minutes) || minutes <= 0) return "—";
  const whole = Math.round(minutes);
  const h = Math.floor(whole / 60);
  const m = whole % 60;
  if (h && m) return `${h}h ${m}m`;
  return h ? `${h}h` : `${m}m`;
}

/**
 * A typed duration in minutes: a bare number is hours ("1.5" is 90), else
 * "<n>h" and/or "<n>m"; null for empty or unreadable text.
 */
export function parseMinutes(text: string): number | null {
  const t = text.trim().toLowerCase();
  if (t === "") return null;
  if (/^\d+(\.\d+)?$|^\.\d+$/.test(t)) return Math.round(parseFloat(t) * 60);
  const m = /^(?:(\d+(?:\.\d+)?|\.\d+)\s*h)?\s*(?:(\d+(?:\.\d+)?|\.\d+)\s*m)?$/.exec(t);
  if (!m || (m[1] === undefined && m[2] === undefined)) return null;
  const hours = m[1] ? parseFloat(m[1]) : 0;
  const mins = m[2] ? parseFloat(m[2]) : 0;
  return Math.round(hours * 60 + mins);
}

/** The distinct values of a list in first-seen order. */
export function uniqueValues<T>(list: readonly T[]): T[] {
  return [...new Set(list)];
}

/** A colour of three or six hex digits (with or without "#") as rgba() with the given alpha. */
export function hexToRgba(hex: string, alpha: number): string {
  let h = hex.trim().replace(/^#/, "");
  if (h.length === 3) h = [...h].map((c) => c + c).join("");
  const n = /^[0-9a-f]{6}$/i.test(h) ? parseInt(h, 16) : 0;
  return `rgba(${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255}, ${alpha})`;
}

const MENTION = /@\[[^\]]*\]\(([0-9a-fA-F-]{36})\)/g;

/** The distinct UUIDs of every "@[name](uuid)" mention in a text, in first-seen order. */
export function mentionIds(text: string): string[] {
  return uniqueValues([...text.matchAll(MENTION)].map((m) => m[1]));
}

/** The web address of a workspace task. */
export function taskUrl(taskId: string): string {
  return new URL(`task/${taskId}`, appBaseUrl()).toString();
}
