/** Reading calendar invitations (iCalendar text) into the summary kept with a message. */
import { findIana } from "windows-iana";
import { localTimeZone } from "./deviceCalendar";

/** Summary of the first event of an invitation, stored as JSON in `messages.invite`. */
export interface InviteInfo {
  uid: string;
  sequence: number;
  method: string | null;
  summary: string | null;
  description: string | null;
  location: string | null;
  /** UTC, ISO 8601 with milliseconds. */
  starts_at: string;
  ends_at: string | null;
  all_day: boolean;
  rrule: string | null;
  organizer_name: string | null;
  organizer_email: string | null;
}

/** One iCalendar content line: upper-cased name, its parameters and the raw value. */
export interface ContentLine {
  name: string;
  params: Record<string, string>;
  value: string;
  /** The unfolded line as written. */
  raw: string;
}

/** Splits at `sep` outside double quotes. */
function splitOutsideQuotes(text: string, sep: string): string[] {
  const out: string[] = [];
  let quoted = false;
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === '"') quoted = !quoted;
    else if (c === sep && !quoted) {
      out.push(text.slice(start, i));
      start = i + 1;
    }
  }
  out.push(text.slice(start));
  return out;
}

/** Reads one unfolded line; null when it is not a content line. */
export function parseContentLine(raw: string): ContentLine | null {
  let colon = -1;
  let quoted = false;
  for (let i = 0; i < raw.length; i++) {
    const c = raw[i];
    if (c === '"') quoted = !quoted;
    else if (c === ":" && !quoted) {
      colon = i;
      break;
    }
  }
  if (colon < 0) return null;
  const [head, ...paramTexts] = splitOutsideQuotes(raw.slice(0, colon), ";");
  const name = head.trim().toUpperCase();
  if (!name) return null;
  const params: Record<string, string> = {};
  for (const p of paramTexts) {
    const eq = p.indexOf("=");
    if (eq < 0) continue;
    const key = p.slice(0, eq).trim().toUpperCase();
    params[key] = p.slice(eq + 1).trim().replace(/^"([\s\S]*)"$/, "$1");
  }
  return { name, params, value: raw.slice(colon + 1), raw };
}

/** Unfolds calendar text into its lines (blank lines dropped). */
export function unfoldLines(text: string): string[] {
  return text
    .replace(/\r\n?/g, "\n")
    .replace(/\n[ \t]/g, "")
    .split("\n")
    .filter((line) => line.trim() !== "");
}

/** Undoes TEXT escapes: "\n" or "\N" is a line break, "\,", "\;" and "\\" their character. */
export function unescapeText(value: string): string {
  return value.replace(/\\([nN,;\\])/g, (_m, c: string) => (c === "n" || c === "N" ? "\n" : c));
}

const formatters = new Map<string, Intl.DateTimeFormat | null>();

/** Builds the formatter of a zone; a Windows zone name ("W. Europe Standard Time") is read as its IANA zone. */
function zoneFormatter(zone: string): Intl.DateTimeFormat | null {
  if (formatters.has(zone)) return formatters.get(zone)!;
  let f = ianaFormatter(zone);
  if (!f) {
    const iana = findIana(zone)[0];
    if (iana) f = ianaFormatter(iana);
  }
  formatters.set(zone, f);
  return f;
}

function ianaFormatter(zone: string): Intl.DateTimeFormat | null {
  let f: Intl.DateTimeFormat | null;
  try {
    f = new Intl.DateTimeFormat("en-US", {
      timeZone: zone,
      hourCycle: "h23",
      year: "numeric",
      month: "2-digit",
      day: "2-digit",
      hour: "2-digit",
      minute: "2-digit",
      second: "2-digit",
    });
  } catch {
    f = null;
  }
  return f;
}

function zoneOffset(f: Intl.DateTimeFormat, instant: number): number {
  const parts: Record<string, number> = {};
  for (const p of f.formatToParts(new Date(instant))) {
    if (p.type !== "literal") parts[p.type] = Number(p.value);
  }
  const asUtc = Date.UTC(parts.year, parts.month - 1, parts.day, parts.hour % 24, parts.minute, parts.second);
  return asUtc - (instant - (instant % 1000 + 1000) % 1000);
}

const LOCAL_DATE_TIME = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(?::\d{2}(?:\.\d{1,3})?)?$/;

/**
 * Converts a wall-clock date-time (no zone) in an IANA zone to UTC ISO text;
 * null when the text is not a date-time. An unknown zone reads the time as UTC.
 */
export function zonedToUtc(local: string, zone: string): string | null {
  if (!LOCAL_DATE_TIME.test(local)) return null;
  const t0 = Date.parse(local + "Z");
  if (Number.isNaN(t0)) return null;
  const f = zoneFormatter(zone);
  if (!f) return new Date(t0).toISOString();
  const t1 = t0 - zoneOffset(f, t0);
  return new Date(t0 - zoneOffset(f, t1)).toISOString();
}

/**
 * The wall-clock time in an IANA zone of a UTC instant (milliseconds), as
 * `yyyy-MM-ddTHH:mm:ss`. An unknown zone gives the UTC wall clock.
 */
export function utcToZoned(instant: number, zone: string): string {
  const f = zoneFormatter(zone);
  const shifted = f ? instant + zoneOffset(f, instant) : instant;
  return new Date(shifted).toISOString().slice(0, 19);
}

interface CalendarTime {
  iso: string | null;
  allDay: boolean;
}

function readCalendarTime(line: ContentLine): CalendarTime {
  const value = line.value.trim();
  if ((line.params.VALUE ?? "").toUpperCase() === "DATE" || /^\d{8}$/.test(value)) {
    const m = /^(\d{4})(\d{2})(\d{2})$/.exec(value);
    if (!m) return { iso: null, allDay: true };
    const t = Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
    return { iso: Number.isNaN(t) ? null : new Date(t).toISOString(), allDay: true };
  }
  const m = /^(\d{4})(\d{2})(\d{2})T(\d{2})(\d{2})(\d{2})(Z?)$/i.exec(value);
  if (!m) return { iso: null, allDay: false };
  const local = `${m[1]}-${m[2]}-${m[3]}T${m[4]}:${m[5]}:${m[6]}`;
  const zone = line.params.TZID;
  let iso: string | null;
  if (m[7]) {
    const t = Date.parse(local + "Z");
    iso = Number.isNaN(t) ? null : new Date(t).toISOString();
  } else {
    // A floating time is the reader's own wall clock.
    iso = zonedToUtc(local, zone || localTimeZone());
  }
  return { iso, allDay: false };
}

/** Reads an iCalendar duration ("-P1W2DT3H") in milliseconds; null when it is not one. */
export function readDuration(text: string): number | null {
  const m = /^(-)?P(?:(\d+)W)?(?:(\d+)D)?(?:T(?:(\d+)H)?(?:(\d+)M)?(?:(\d+)S)?)?$/i.exec(text.trim());
  if (!m) return null;
  const n = (i: number) => (m[i] ? Number(m[i]) : 0);
  const ms = ((((n(2) * 7 + n(3)) * 24 + n(4)) * 60 + n(5)) * 60 + n(6)) * 1000;
  return m[1] ? -ms : ms;
}

function textOrNull(value: string): string | null {
  const t = unescapeText(value).trim();
  return t || null;
}

/** Reads an invitation's calendar text; null when it holds no event with a UID and a start. */
export function readInvite(text: string): InviteInfo | null {
  let method: string | null = null;
  let inTimezone = 0;
  let inEvent = false;
  let nested = 0;
  const info: Omit<InviteInfo, "starts_at" | "uid"> & { uid: string | null; starts_at: string | null } = {
    uid: null,
    sequence: 0,
    method: null,
    summary: null,
    description: null,
    location: null,
    starts_at: null,
    ends_at: null,
    all_day: false,
    rrule: null,
    organizer_name: null,
    organizer_email: null,
  };
  let duration: number | null = null;
  for (const raw of unfoldLines(text)) {
    const line = parseContentLine(raw);
    if (!line) continue;
    const value = line.value.trim().toUpperCase();
    if (!inEvent) {
      if (line.name === "BEGIN" && value === "VTIMEZONE") inTimezone++;
      else if (line.name === "END" && value === "VTIMEZONE") inTimezone = Math.max(0, inTimezone - 1);
      else if (inTimezone) continue;
      else if (line.name === "METHOD") method = line.value.trim().toUpperCase() || null;
      else if (line.name === "BEGIN" && value === "VEVENT") inEvent = true;
      continue;
    }
    if (line.name === "BEGIN") {
      nested++;
      continue;
    }
    if (line.name === "END") {
      if (nested === 0 && value === "VEVENT") break;
      nested = Math.max(0, nested - 1);
      continue;
    }
    if (nested) continue;
    switch (line.name) {
      case "UID":
        info.uid = line.value.trim() || null;
        break;
      case "SEQUENCE":
        info.sequence = /^\s*-?\d+\s*$/.test(line.value) ? Number(line.value.trim()) : 0;
        break;
      case "SUMMARY":
        info.summary = textOrNull(line.value);
        break;
      case "DESCRIPTION":
        info.description = textOrNull(line.value);
        break;
      case "LOCATION":
        info.location = textOrNull(line.value);
        break;
      case "RRULE":
        info.rrule = line.value.trim() || null;
        break;
      case "DURATION":
        duration = readDuration(line.value);
        break;
      case "DTSTART": {
        const t = readCalendarTime(line);
        info.starts_at = t.iso;
        info.all_day = t.allDay;
        break;
      }
      case "DTEND":
        info.ends_at = readCalendarTime(line).iso;
        break;
      case "ORGANIZER": {
        const m = /mailto:([^;,\s]+)/i.exec(line.value);
        info.organizer_email = m ? m[1].toLowerCase() : null;
        info.organizer_name = line.params.CN !== undefined ? textOrNull(line.params.CN) : null;
        break;
      }
    }
  }
  if (!info.uid || !info.starts_at) return null;
  if (!info.ends_at && duration !== null) {
    const end = new Date(Date.parse(info.starts_at) + duration);
    info.ends_at = Number.isNaN(end.getTime()) ? null : end.toISOString();
  }
  return { ...info, uid: info.uid, starts_at: info.starts_at, method };
}
