/** What the event card shows beyond an occurrence: the calendar's name, notes, people and a video-call link. */
import ICAL from "ical.js";
import { deviceCalendar, type DeviceCalendarStore } from "./deviceCalendar";

type Component = InstanceType<typeof ICAL.Component>;
type Property = InstanceType<typeof ICAL.Property>;

export interface EventPerson {
  name: string | null;
  email: string | null;
  status: string | null;
  role: string | null;
}

export interface EventDetails {
  calendar: string;
  description?: string | null;
  organizer?: EventPerson | null;
  attendees?: EventPerson[];
  url?: string | null;
  join?: string | null;
  status?: string | null;
}

const MAX_DESCRIPTION = 20000;
const MAX_ATTENDEES = 200;
const MEETING_HOSTS = ["zoom.us", "zoomgov.com", "teams.microsoft.com", "teams.live.com", "meet.google.com", "webex.com", "gotomeeting.com", "gotomeet.me", "whereby.com", "meet.jit.si", "bluejeans.com", "chime.aws"];
const LINK = /https?:\/\/([a-z0-9.-]+)(\/[^\s<>"')\]]*)/gi;

/** Cleans a meeting link taken from text: entities, a cut-off at an encoded "<", trailing punctuation. */
export function cleanJoinLink(link: string): string {
  let out = link.replace(/&amp;/g, "&");
  const cut = out.search(/%3C/i);
  if (cut >= 0) out = out.slice(0, cut);
  return out.replace(/[.,;:]+$/, "");
}

function meetingHost(host: string): boolean {
  const h = host.toLowerCase();
  return MEETING_HOSTS.some((m) => h === m || h.endsWith("." + m));
}

/** The first video-call link in the texts, in their order, cleaned; null when none holds one. */
export function findJoinLink(...texts: (string | null | undefined)[]): string | null {
  for (const t of texts) {
    if (!t) continue;
    for (const m of t.matchAll(LINK)) {
      if (meetingHost(m[1])) return cleanJoinLink(m[0]);
    }
  }
  return null;
}

function clean(value: unknown): string | null {
  const t = typeof value === "string" ? value.trim() : "";
  return t || null;
}

function person(p: Property): EventPerson {
  const param = (n: string) => clean(p.getParameter(n));
  const value = clean(p.getFirstValue());
  return {
    name: param("cn"),
    email: value ? clean(value.replace(/^mailto:/i, "")) : null,
    status: param("partstat")?.toUpperCase() ?? null,
    role: param("role")?.toUpperCase() ?? null,
  };
}

function readDetails(ev: Component): Omit<EventDetails, "calendar"> {
  const text = (name: string) => clean(ev.getFirstPropertyValue(name));
  let description = text("description") ?? text("x-alt-desc");
  if (description && description.length > MAX_DESCRIPTION) description = description.slice(0, MAX_DESCRIPTION) + "…";
  const organizer = ev.getFirstProperty("organizer");
  const url = text("url");
  return {
    description,
    organizer: organizer ? person(organizer) : null,
    attendees: ev.getAllProperties("attendee").slice(0, MAX_ATTENDEES).map(person),
    url,
    join: findJoinLink(text("x-google-conference"), text("conference"), text("x-microsoft-skypeteamsmeetingurl"), text("location"), url, description, text("x-alt-desc")),
    status: text("status")?.toUpperCase() ?? null,
  };
}

/** Details of every event of a text by UID: the first VEVENT fills an entry, a later master replaces it, a later override does not. */
export function icsEventDetails(ics: string): Map<string, Omit<EventDetails, "calendar">> {
  const map = new Map<string, Omit<EventDetails, "calendar">>();
  let root: Component;
  try {
    root = new ICAL.Component(ICAL.parse(ics) as unknown as unknown[]);
  } catch {
    return map;
  }
  for (const ev of root.getAllSubcomponents("vevent")) {
    try {
      const uid = clean(ev.getFirstPropertyValue("uid"));
      if (!uid) continue;
      if (map.has(uid) && ev.hasProperty("recurrence-id")) continue;
      map.set(uid, readDetails(ev));
    } catch {
      // this event's details stay as they were
    }
  }
  return map;
}

/** Details of a device occurrence from the current store; null when its event or source is gone. */
export async function occurrenceDetails(device: { uid: string; sourceId: string | null }, store: DeviceCalendarStore = deviceCalendar()): Promise<EventDetails | null> {
  if (device.sourceId) {
    const source = (await store.sources()).find((s) => s.id === device.sourceId);
    if (!source?.ics) return null;
    return { calendar: source.name, ...(icsEventDetails(source.ics).get(device.uid) ?? {}) };
  }
  const event = (await store.events()).find((e) => e.id === device.uid);
  return event ? { calendar: "On this device", description: event.notes } : null;
}
