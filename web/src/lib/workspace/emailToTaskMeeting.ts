/**
 * Meeting links found in a message and the device event made from one.
 * Hosts are compared by the parsed host name, never by the text of the
 * address, so "zoom.us.example.net" or "example.net/zoom.us" is no meeting.
 */
import type { AddEventLink } from "../calendar/addEventLink";
import type { DeviceEvent } from "../calendar/deviceCalendar";

export interface MeetingLink {
  service: string;
  url: string;
}

/** Whether a host name is the domain or one of its subdomains. */
export function hostIs(host: string, domain: string): boolean {
  return host === domain || host.endsWith("." + domain);
}

const SAFE_LINKS_DOMAIN = "safelinks.protection.outlook.com";

interface Service {
  name: string;
  matches(host: string, path: string): boolean;
}

const startsWithAny = (path: string, prefixes: readonly string[]) => prefixes.some((p) => path.startsWith(p));

/** The meeting services, in the order they are checked. */
const SERVICES: readonly Service[] = [
  {
    name: "Zoom",
    matches: (host, path) =>
      ["zoom.us", "zoom.com", "zoomgov.com"].some((d) => hostIs(host, d)) && startsWithAny(path, ["/j/", "/my/", "/w/", "/s/", "/wc/"]),
  },
  {
    name: "Microsoft Teams",
    matches: (host, path) =>
      (hostIs(host, "teams.microsoft.com") || hostIs(host, "teams.live.com")) && startsWithAny(path, ["/l/meetup-join/", "/meet/"]),
  },
  {
    name: "Google Meet",
    matches: (host, path) => hostIs(host, "meet.google.com") && /^\/[a-z]{3}-[a-z]{4}-[a-z]{3}(?:[/?#]|$)/.test(path),
  },
  {
    name: "Webex",
    matches: (host, path) =>
      host.endsWith(".webex.com") && (startsWithAny(path, ["/meet", "/join", "/wbxmjs"]) || /^\/[^/]+\/j\.php/.test(path)),
  },
  {
    name: "GoTo Meeting",
    matches: (host, path) =>
      (hostIs(host, "gotomeeting.com") && path.startsWith("/join/")) || (hostIs(host, "meet.goto.com") && path.length > 1),
  },
  { name: "Jitsi", matches: (host, path) => hostIs(host, "meet.jit.si") && path.length > 1 },
  { name: "Whereby", matches: (host, path) => hostIs(host, "whereby.com") && path.length > 1 },
];

const ADDRESS_END = new Set([" ", "\t", "\n", "\r", "\f", "\v", "<", ">", '"', "'", "`", "\\"]);
const TRAILING = new Set([")", ".", ",", ";", ":", "!", "?", "]", "}", ">"]);

function parseHttps(text: string): URL | null {
  try {
    const url = new URL(text);
    return url.protocol === "https:" ? url : null;
  } catch {
    return null;
  }
}

/** The address a Safe Links wrapper points at, when it is https; the address itself when it is no wrapper. */
function unwrapSafeLink(url: URL): URL | null {
  if (!hostIs(url.hostname.toLowerCase(), SAFE_LINKS_DOMAIN)) return url;
  const target = url.searchParams.get("url");
  return target ? parseHttps(target) : null;
}

/** The meeting links in a text, each once, in the order they appear. */
export function findMeetingLinks(text: string): MeetingLink[] {
  const source = text.replaceAll("&amp;", "&");
  const seen = new Set<string>();
  const found: MeetingLink[] = [];
  // Found in the text itself: a lower-cased copy may differ in length (İ becomes two units) and misplace every address after it.
  const start = /https:\/\//gi;
  for (let m = start.exec(source); m; m = start.exec(source)) {
    const at = m.index;
    let end = at + 8;
    while (end < source.length && !ADDRESS_END.has(source[end]!) && !/\s/.test(source[end]!)) end++;
    let stop = end;
    while (stop > at + 8 && TRAILING.has(source[stop - 1]!)) stop--;
    const parsed = parseHttps(source.slice(at, stop));
    const url = parsed && unwrapSafeLink(parsed);
    if (url) {
      const host = url.hostname.toLowerCase();
      const path = url.pathname.toLowerCase();
      const service = SERVICES.find((s) => s.matches(host, path));
      if (service) {
        const key = `${url.origin}${url.pathname}`.toLowerCase();
        if (!seen.has(key)) {
          seen.add(key);
          found.push({ service: service.name, url: url.href });
        }
      }
    }
    start.lastIndex = end;
  }
  return found;
}

/** What "Add to Varnoke Calendar" puts into the add-event link of a meeting. */
export function meetingPayload(link: MeetingLink, title: string, sender: string, subject: string): Partial<AddEventLink> {
  return {
    title,
    allDay: false,
    location: link.url,
    notes: `${link.service} link from ${sender}${subject ? `, “${subject}”` : ""}.`,
  };
}

const pad = (n: number) => String(n).padStart(2, "0");
const dayText = (d: Date) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
const wallText = (d: Date) => `${dayText(d)}T${pad(d.getHours())}:${pad(d.getMinutes())}`;

/** A wall-clock text moved on by whole hours or days, read and written in the same calendar. */
function later(wall: string, allDay: boolean): string {
  const [y, m, d] = wall.slice(0, 10).split("-").map(Number) as [number, number, number];
  if (allDay) return dayText(new Date(y, m - 1, d + 1));
  const [hh, mm] = wall.slice(11).split(":").map(Number) as [number, number];
  // Counted on the calendar, not in elapsed time, so a change of clocks never gives a zero-length event.
  return wallText(new Date(y, m - 1, d, hh + 1, mm));
}

/**
 * The device event saved for a decoded add-event link: without a start, the
 * full hour of the time an hour from now; without an end, one hour after the
 * start (the next day for a start at 23:00), or the next day for an all-day one.
 */
export function meetingEvent(link: AddEventLink, ids: { id: string; tz: string; updated: string }, now: Date = new Date()): DeviceEvent {
  let start = link.start;
  if (!start) {
    const soon = new Date(now.getTime() + 3_600_000);
    start = `${dayText(soon)}T${pad(soon.getHours())}:00`;
  }
  const allDay = link.allDay && link.start !== null;
  const end = link.end && link.end > start ? link.end : later(start, allDay);
  return {
    id: ids.id,
    title: link.title,
    start,
    end,
    allDay,
    tz: ids.tz,
    location: link.location,
    notes: link.notes,
    rrule: link.rrule,
    reminder: allDay ? null : 15,
    updated: ids.updated,
  };
}
