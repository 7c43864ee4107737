/**
 * Invitations in the device calendar: the event an invitation makes, whether
 * the calendar holds it already, and adding, updating or removing it.
 *
 * An invitation's event is `mail:<uid>`. A message about one occurrence of a
 * series (RECURRENCE-ID) never replaces or deletes the series: the occurrence
 * is left out of the series (an EXDATE) and, when moved, kept as its own
 * event `mail:<uid>#<recurrence-id>`. Once in the calendar, an event changes
 * only by messages from its organiser that are not older than what it holds.
 */
import type { DeviceCalendarStore, DeviceEvent } from "./deviceCalendar";
import { utcToZoned, type InviteInfo } from "../format/icalendar";

const HOUR = 3_600_000;
const DAY = 86_400_000;

/** The id of the event an invitation makes. */
export function inviteEventId(info: Pick<InviteInfo, "uid" | "recurrence_id">): string {
  return info.recurrence_id ? `mail:${info.uid}#${info.recurrence_id}` : `mail:${info.uid}`;
}

function isCancel(info: Pick<InviteInfo, "method">): boolean {
  return (info.method ?? "").toUpperCase() === "CANCEL";
}

/** The zone the event is kept in: a repeating invitation keeps its own (its rule's days are the organiser's), others the reader's. */
function eventZone(info: InviteInfo, zone: string): string {
  return info.rrule && info.tz ? info.tz : zone;
}

function notesOf(info: InviteInfo): string | null {
  const who = [info.organizer_name, info.organizer_email ? `<${info.organizer_email}>` : null].filter(Boolean).join(" ");
  const parts = [who ? `Organiser: ${who}` : null, info.description].filter((p): p is string => !!p);
  return parts.length ? parts.join("\n\n") : null;
}

/** The device event of an invitation, in the given zone; null without a start. */
export function inviteToEvent(info: InviteInfo, zone: string, now = new Date()): DeviceEvent | null {
  const start = Date.parse(info.starts_at);
  if (Number.isNaN(start)) return null;
  const givenEnd = info.ends_at ? Date.parse(info.ends_at) : NaN;
  const end = !Number.isNaN(givenEnd) && givenEnd > start ? givenEnd : start + (info.all_day ? DAY : HOUR);
  const tz = eventZone(info, zone);
  const wall = (ms: number) => (info.all_day ? new Date(ms).toISOString().slice(0, 10) : utcToZoned(ms, tz).slice(0, 16));
  return {
    id: inviteEventId(info),
    title: info.summary ?? "Meeting",
    start: wall(start),
    end: wall(end),
    allDay: info.all_day,
    tz,
    location: info.location,
    notes: notesOf(info),
    rrule: info.recurrence_id ? null : info.rrule,
    reminder: info.all_day ? null : 15,
    updated: now.toISOString(),
    exdates: info.recurrence_id ? [] : [...(info.exdates ?? [])],
    organizer: info.organizer_email,
    sequence: info.sequence,
  };
}

export type InviteState = "absent" | "outdated" | "added";

async function find(store: DeviceCalendarStore, id: string): Promise<DeviceEvent | null> {
  return (await store.events()).find((e) => e.id === id) ?? null;
}

/**
 * Whether the calendar holds the invitation: for a cancel of one occurrence,
 * whether its series still shows that occurrence; else whether its event is
 * there, and as the invitation has it.
 */
export async function inviteCalendarState(store: DeviceCalendarStore, info: InviteInfo, zone: string): Promise<InviteState> {
  if (isCancel(info) && info.recurrence_id) {
    const series = await find(store, `mail:${info.uid}`);
    const own = await find(store, inviteEventId(info));
    return own || (series && !(series.exdates ?? []).includes(info.recurrence_id)) ? "added" : "absent";
  }
  const stored = await find(store, inviteEventId(info));
  if (!stored) return "absent";
  const made = inviteToEvent(info, zone);
  if (!made) return "added";
  return made.start !== stored.start || made.end !== stored.end || made.title !== stored.title ? "outdated" : "added";
}

/**
 * Whether a message may change or remove the event already in the calendar:
 * its ORGANIZER is the one stored, it comes from that address and its
 * SEQUENCE is not lower. Null when it may (or nothing is stored yet), else
 * the organiser's address to name.
 */
export async function inviteChangeRefused(store: DeviceCalendarStore, info: InviteInfo, from: string | null): Promise<string | null> {
  const events = await store.events();
  const stored = events.find((e) => e.id === `mail:${info.uid}`) ?? events.find((e) => e.id === inviteEventId(info));
  if (!stored || stored.organizer == null) return null;
  const organizer = stored.organizer.toLowerCase();
  const sender = (from ?? "").trim().toLowerCase();
  const ok = (info.organizer_email ?? "") === organizer && sender === organizer && info.sequence >= (stored.sequence ?? 0);
  return ok ? null : organizer;
}

export type ApplyResult = "removed" | "added" | "nothing";

/** Leaves one start out of the series, when the series is there. */
async function exclude(store: DeviceCalendarStore, uid: string, instant: string): Promise<void> {
  const series = await find(store, `mail:${uid}`);
  if (!series) return;
  const exdates = series.exdates ?? [];
  if (exdates.includes(instant)) return;
  await store.saveEvent({ ...series, exdates: [...exdates, instant] });
}

/**
 * Applies an invitation to the calendar: a cancel removes the event (or, for
 * one occurrence, leaves it out of its series); anything else adds or
 * replaces it. A message `from` someone other than the organiser of the
 * event already there changes nothing.
 */
export async function applyInvite(store: DeviceCalendarStore, info: InviteInfo, zone: string, from?: string | null): Promise<ApplyResult> {
  if (from !== undefined && (await inviteChangeRefused(store, info, from))) return "nothing";
  if (isCancel(info)) {
    if (info.recurrence_id) await exclude(store, info.uid, info.recurrence_id);
    else {
      // A cancelled series takes its moved occurrences with it.
      for (const e of await store.events()) if (e.id.startsWith(`mail:${info.uid}#`)) await store.deleteEvent(e.id);
    }
    await store.deleteEvent(inviteEventId(info));
    return "removed";
  }
  const event = inviteToEvent(info, zone);
  if (!event) return "nothing";
  if (info.recurrence_id) await exclude(store, info.uid, info.recurrence_id);
  await store.saveEvent(event);
  return "added";
}
