/** iCalendar text: content lines, values and zones, and the summary of an invitation kept with a message. */
import { findIana } from "windows-iana";
import { localTimeZone } from "./timeZone";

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
  /** The zone DTSTART is written in (IANA; "UTC" when unknown). Missing in rows stored before it was kept: the reader's zone. */
  tz?: string;
  /** For a message about one occurrence of a series: that occurrence's original start (UTC ISO). */
  recurrence_id?: string | null;
  /** The series' excluded starts (UTC ISO). */
  exdates?: string[];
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
export function zoneFormatter(zone: string): Intl.DateTimeFormat | null {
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

/** The IANA zone a zone name stands for (a Windows name through its IANA zone); null when unknown. */
export function ianaZone(zone: string): string | null {
  if (ianaFormatter(zone)) return zone;
  const iana = findIana(zone)[0];
  return iana && ianaFormatter(iana) ? iana : null;
}

/** The zone a DTSTART is written in: its TZID (mapped), "UTC" for a UTC time or an unknown zone, the reader's own zone when floating. */
function startZone(line: ContentLine): string {
  const tzid = line.params.TZID;
  if (tzid) return ianaZone(tzid) ?? "UTC";
  return /Z\s*$/i.test(line.value) ? "UTC" : localTimeZone();
}

/** One VEVENT's own properties (not those of components nested in it), the last of each name kept, EXDATEs all. */
interface EventLines {
  props: Map<string, ContentLine>;
  exdates: ContentLine[];
}

/** The VEVENTs of a calendar text, outside time-zone definitions, in text order. */
function eventBlocks(text: string): { method: string | null; events: EventLines[] } {
  let method: string | null = null;
  let inTimezone = 0;
  let current: EventLines | null = null;
  let nested = 0;
  const events: EventLines[] = [];
  for (const raw of unfoldLines(text)) {
    const line = parseContentLine(raw);
    if (!line) continue;
    const value = line.value.trim().toUpperCase();
    if (!current) {
      if (line.name === "BEGIN" && value === "VTIMEZONE") inTimezone++;
      else if (line.name === "END" && value === "VTIMEZONE") inTimezone = Math.max(0, inTimezone - 1);
      else if (inTimezone) continue;
      else if (line.name === "METHOD" && events.length === 0) method = line.value.trim().toUpperCase() || null;
      else if (line.name === "BEGIN" && value === "VEVENT") {
        current = { props: new Map(), exdates: [] };
        nested = 0;
      }
      continue;
    }
    if (line.name === "BEGIN") {
      nested++;
      continue;
    }
    if (line.name === "END") {
      if (nested === 0 && value === "VEVENT") {
        events.push(current);
        current = null;
      } else nested = Math.max(0, nested - 1);
      continue;
    }
    if (nested) continue;
    if (line.name === "EXDATE") current.exdates.push(line);
    else current.props.set(line.name, line);
  }
  return { method, events };
}

/** The instants of EXDATE lines, each value of each line. */
function exdateInstants(lines: ContentLine[]): string[] {
  const out: string[] = [];
  for (const line of lines) {
    for (const value of line.value.split(",")) {
      const t = readCalendarTime({ ...line, value }).iso;
      if (t) out.push(t);
    }
  }
  return out;
}

/**
 * Reads an invitation's calendar text; null when it holds no event with a UID
 * and a start. The series (the VEVENT without RECURRENCE-ID) is read first;
 * a message about one occurrence alone gives that occurrence with its
 * `recurrence_id`.
 */
export function readInvite(text: string): InviteInfo | null {
  const { method, events } = eventBlocks(text);
  const event = events.find((e) => !e.props.has("RECURRENCE-ID")) ?? events[0];
  if (!event) return null;
  const get = (name: string) => event.props.get(name);
  const uid = get("UID")?.value.trim() || null;
  const startLine = get("DTSTART");
  const start = startLine ? readCalendarTime(startLine) : null;
  if (!uid || !start?.iso) return null;
  const sequenceText = get("SEQUENCE")?.value ?? "";
  const organizer = get("ORGANIZER");
  const email = organizer ? /mailto:([^;,\s]+)/i.exec(organizer.value) : null;
  const endLine = get("DTEND");
  let endsAt = endLine ? readCalendarTime(endLine).iso : null;
  const durationLine = get("DURATION");
  const duration = durationLine ? readDuration(durationLine.value) : null;
  if (!endsAt && duration !== null) {
    const end = new Date(Date.parse(start.iso) + duration);
    endsAt = Number.isNaN(end.getTime()) ? null : end.toISOString();
  }
  const ridLine = get("RECURRENCE-ID");
  const textOf = (name: string) => {
    const line = get(name);
    return line ? textOrNull(line.value) : null;
  };
  return {
    uid,
    sequence: /^\s*-?\d+\s*$/.test(sequenceText) ? Number(sequenceText.trim()) : 0,
    method,
    summary: textOf("SUMMARY"),
    description: textOf("DESCRIPTION"),
    location: textOf("LOCATION"),
    starts_at: start.iso,
    ends_at: endsAt,
    all_day: start.allDay,
    rrule: get("RRULE")?.value.trim() || null,
    organizer_name: organizer?.params.CN !== undefined ? textOrNull(organizer.params.CN) : null,
    organizer_email: email ? email[1].toLowerCase() : null,
    tz: startZone(startLine!),
    recurrence_id: ridLine ? readCalendarTime(ridLine).iso : null,
    exdates: exdateInstants(event.exdates),
  };
}
