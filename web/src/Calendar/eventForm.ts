/** The event editor's state and its conversions to and from a stored device event. */
import { format } from "date-fns";
import { newId, type DeviceEvent } from "../lib/calendar/deviceCalendar";
import { localTimeZone } from "../lib/format/timeZone";
import { utcToZoned, zonedToUtc } from "../lib/format/icalendar";

export interface EventForm {
  title: string;
  allDay: boolean;
  startDate: string;
  startTime: string;
  endDate: string;
  endTime: string;
  location: string;
  notes: string;
  freq: "" | "DAILY" | "WEEKLY" | "MONTHLY" | "YEARLY";
  until: string;
  reminder: string;
  rule: string;
}

const FREQS = ["DAILY", "WEEKLY", "MONTHLY", "YEARLY"] as const;

function shiftDate(date: string, days: number): string {
  const d = new Date(date + "T00:00:00Z");
  d.setUTCDate(d.getUTCDate() + days);
  return d.toISOString().slice(0, 10);
}

function pad(n: number): string {
  return String(n).padStart(2, "0");
}

/** The day a rule's UNTIL names: a date as it stands; a UTC time as the day in the event's zone. */
function untilDay(rule: string, tz: string): string {
  const m = /UNTIL=(\d{4})(\d{2})(\d{2})(T(\d{2})(\d{2})(\d{2})(Z?))?/i.exec(rule);
  if (!m) return "";
  if (!m[4] || !m[8]) return `${m[1]}-${m[2]}-${m[3]}`;
  const instant = Date.UTC(+m[1], +m[2] - 1, +m[3], +m[5], +m[6], +m[7]);
  return utcToZoned(instant, tz).slice(0, 10);
}

export function formFromEvent(e: DeviceEvent): EventForm {
  const freq = /FREQ=([A-Z]+)/i.exec(e.rrule ?? "")?.[1]?.toUpperCase() ?? "";
  return {
    title: e.title,
    allDay: e.allDay,
    startDate: e.start.slice(0, 10),
    startTime: e.allDay ? "09:00" : e.start.slice(11, 16),
    endDate: e.allDay ? shiftDate(e.end.slice(0, 10), -1) : e.end.slice(0, 10),
    endTime: e.allDay ? "10:00" : e.end.slice(11, 16),
    location: e.location ?? "",
    notes: e.notes ?? "",
    freq: (FREQS as readonly string[]).includes(freq) ? (freq as EventForm["freq"]) : "",
    until: e.rrule ? untilDay(e.rrule, e.tz) : "",
    reminder: e.reminder == null ? "" : String(e.reminder),
    rule: e.rrule ?? "",
  };
}

/** A new event at a slot: its day (else today) and minutes (else the next full hour, at most 22:00), an hour long within the day. */
export function formForSlot(day: Date | null, minutes: number | null, now = new Date()): EventForm {
  const d = day ?? now;
  const start = minutes ?? Math.min(22 * 60, (now.getHours() + 1) * 60);
  const end = Math.min(start + 60, 23 * 60 + 59);
  const date = format(d, "yyyy-MM-dd");
  const hm = (m: number) => `${pad(Math.floor(m / 60))}:${pad(m % 60)}`;
  return { title: "", allDay: false, startDate: date, startTime: hm(start), endDate: date, endTime: hm(end), location: "", notes: "", freq: "", until: "", reminder: "", rule: "" };
}

export type FormResult = { ok: true; event: DeviceEvent } | { ok: false; error: string };

/** The end of the chosen day in the event's zone, as a UTC UNTIL value. */
function timedUntil(day: string, tz: string): string {
  const iso = zonedToUtc(day + "T23:59:59", tz) ?? day + "T23:59:59.000Z";
  return iso.replace(/[-:]/g, "").slice(0, 15) + "Z";
}

export function eventFromForm(form: EventForm, existing: DeviceEvent | null): FormResult {
  const tz = existing?.tz ?? localTimeZone();
  if (!form.startDate) return { ok: false, error: "Give it a date." };
  const start = form.allDay ? form.startDate : `${form.startDate}T${form.startTime}`;
  const end = form.allDay ? shiftDate(form.endDate || form.startDate, 1) : `${form.endDate || form.startDate}T${form.endTime}`;
  if (!(end > start)) return { ok: false, error: "It has to end after it starts." };
  let rrule: string | null = null;
  if (form.freq) {
    const kept = form.rule && form.rule.toUpperCase().startsWith(`FREQ=${form.freq}`) && untilDay(form.rule, tz) === form.until;
    if (kept) rrule = form.rule;
    else {
      rrule = `FREQ=${form.freq}`;
      if (form.until) {
        if (form.until < form.startDate) return { ok: false, error: "The repeat cannot end before the event starts." };
        rrule += ";UNTIL=" + (form.allDay ? form.until.replace(/-/g, "") : timedUntil(form.until, tz));
      }
    }
  }
  const reminder = form.reminder === "" ? null : Number(form.reminder);
  return {
    ok: true,
    event: {
      // Fields the editor does not show stay as they were.
      ...(existing ?? {}),
      id: existing?.id ?? newId(),
      title: form.title.trim() || "New event",
      start,
      end,
      allDay: form.allDay,
      tz,
      location: form.location.trim() || null,
      notes: form.notes.trim() || null,
      rrule,
      reminder: reminder != null && Number.isFinite(reminder) ? reminder : null,
      updated: existing?.updated ?? new Date().toISOString(),
    },
  };
}
