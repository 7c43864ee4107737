/**
 * Occurrences: iCalendar text (the device's own events written as text, and
 * subscribed or imported calendars) expanded over a window of time into a
 * flat list the grid shows.
 *
 * ical.js reads the syntax, the VTIMEZONE definitions and the rules. Times
 * whose zone the text does not define (a TZID without VTIMEZONE, as every
 * device event has, or a floating time) are walked here as wall clock: the
 * start, the end, UNTIL, EXDATE, RDATE and RECURRENCE-ID are first brought to
 * the wall clock of the series' zone, so the rule repeats at the same local
 * time across daylight-saving changes and its last repetition, its excluded
 * ones and its overrides line up; each start is then turned into its instant
 * in that zone.
 */
import ICAL from "ical.js";
import type { CalendarSource, DeviceEvent } from "./deviceCalendar";
import { localTimeZone } from "../format/timeZone";
import { utcToZoned, zonedToUtc } from "../format/icalendar";
import { plainRule, walkPlainRule, type PlainRule } from "./plainRule";

type Component = InstanceType<typeof ICAL.Component>;
type Time = InstanceType<typeof ICAL.Time>;
type Property = InstanceType<typeof ICAL.Property>;

export interface RawOccurrence {
  uid: string;
  recurrence_id: string | null;
  starts_at: string;
  ends_at: string;
  all_day: boolean;
  summary: string;
  location: string | null;
}

export interface CalendarOccurrence {
  id: string;
  colour: string;
  summary: string;
  location: string | null;
  starts_at: string;
  ends_at: string;
  all_day: boolean;
  device?: { uid: string; sourceId: string | null };
  own?: { eventId: string };
}

export interface Expansion {
  occurrences: RawOccurrence[];
  /** True when the guard below cut the list short. */
  truncated: boolean;
}

export interface ExpandWindow {
  from: Date;
  to: Date;
}

export const DEVICE_COLOUR = "#0ea5e9";
/** Starts walked per repeating event, counted from its first start. */
export const MAX_STARTS = 8000;
/** A guard against hostile feeds: occurrences kept per calendar. */
export const MAX_OCCURRENCES = 100_000;

const DATE_TIME_PROPS = ["dtstart", "dtend", "recurrence-id", "exdate", "rdate"];

/** Parses a text into a VCALENDAR; a text refused whole is read event by event, so one bad event hides only itself. */
function parseCalendar(text: string): Component | null {
  try {
    const root = new ICAL.Component(ICAL.parse(text) as unknown as unknown[]);
    return root.name === "vcalendar" ? root : (root.getFirstSubcomponent("vcalendar") ?? null);
  } catch {
    // fall through to the block-wise reading
  }
  const blocks = text.match(/^BEGIN:(VEVENT|VTIMEZONE)\r?$[\s\S]*?^END:\1\r?$/gim);
  if (!blocks) return null;
  const root = new ICAL.Component("vcalendar");
  for (const block of blocks) {
    try {
      const comp = new ICAL.Component(ICAL.parse(block) as unknown as unknown[]);
      // Touch the rule so a rule ical.js cannot read fails here, not later.
      for (const p of comp.getAllProperties("rrule")) p.getValues();
      root.addSubcomponent(comp);
    } catch {
      // this block alone is lost
    }
  }
  return root.getAllSubcomponents().length ? root : null;
}

function registerZones(root: Component): Set<string> {
  const defined = new Set<string>();
  for (const vtz of root.getAllSubcomponents("vtimezone")) {
    try {
      const tzid = String(vtz.getFirstPropertyValue("tzid") ?? "");
      if (!tzid) continue;
      ICAL.TimezoneService.register(vtz);
      defined.add(tzid);
    } catch {
      // an unreadable zone definition: times in it are read as wall clock
    }
  }
  return defined;
}

function pad(n: number, w = 2): string {
  return String(n).padStart(w, "0");
}

function wallText(t: Time): string {
  return `${pad(t.year, 4)}-${pad(t.month)}-${pad(t.day)}T${pad(t.hour)}:${pad(t.minute)}:${pad(t.second)}`;
}

function isUtc(t: Time): boolean {
  const label = (t as unknown as { timezone?: string }).timezone;
  return t.zone === ICAL.Timezone.utcTimezone || label === "Z" || label === "UTC";
}

/** How one VEVENT's date-times are read. */
interface TimeReader {
  defined: Set<string>;
  local: string;
}

/** The instant (ms) of a date-time value of a property, by this module's rules. */
function instantOf(t: Time, tzid: string | null, r: TimeReader): number {
  if (isUtc(t) && !tzid) return Date.UTC(t.year, t.month - 1, t.day, t.hour, t.minute, t.second);
  if (tzid && r.defined.has(tzid)) return t.toUnixTime() * 1000;
  return zonedMs(Date.UTC(t.year, t.month - 1, t.day, t.hour, t.minute, t.second), tzid ?? r.local);
}

function wallTime(instant: number, zone: string): Time {
  const w = utcToZoned(instant, zone);
  return ICAL.Time.fromData(
    { year: +w.slice(0, 4), month: +w.slice(5, 7), day: +w.slice(8, 10), hour: +w.slice(11, 13), minute: +w.slice(14, 16), second: +w.slice(17, 19), isDate: false },
    ICAL.Timezone.utcTimezone,
  );
}

function tzidOf(p: Property): string | null {
  const v = p.getParameter("tzid");
  return typeof v === "string" && v ? v : null;
}

/**
 * The zone a VEVENT is walked in as wall clock, or null when ical.js reads it
 * itself (UTC, a zone the text defines, or an all-day start).
 */
function wallZoneOf(ev: Component, r: TimeReader): string | null {
  const p = ev.getFirstProperty("dtstart");
  if (!p) return null;
  const t = p.getFirstValue() as Time | null;
  if (!t || t.isDate) return null;
  const tzid = tzidOf(p);
  if (tzid) return r.defined.has(tzid) ? null : tzid;
  return isUtc(t) ? null : r.local;
}

/** Rewrites every date-time of a VEVENT as wall clock in `zone`, labelled UTC for ical.js. */
function toWallClock(ev: Component, zone: string, r: TimeReader): void {
  for (const name of DATE_TIME_PROPS) {
    for (const p of ev.getAllProperties(name)) {
      const tzid = tzidOf(p);
      const values = p.getValues() as unknown[];
      const next = values.map((v) => {
        if (!(v instanceof ICAL.Time) || v.isDate) return v;
        const ms = instantOf(v, tzid, r);
        return Number.isNaN(ms) ? v : wallTime(ms, zone);
      });
      if (tzid) p.removeParameter("tzid");
      if (next.length === 1) p.setValue(next[0] as Time);
      else p.setValues(next as Time[]);
    }
  }
  for (const p of ev.getAllProperties("rrule")) {
    const rule = p.getFirstValue() as InstanceType<typeof ICAL.Recur> | null;
    const until = rule?.until;
    if (!rule || !until || until.isDate) continue;
    // A UTC UNTIL is an instant; a floating one is already wall clock.
    const ms = isUtc(until) ? Date.UTC(until.year, until.month - 1, until.day, until.hour, until.minute, until.second) : Date.parse(wallText(until) + "Z");
    rule.until = isUtc(until) ? wallTime(ms, zone) : wallTime(ms, "UTC");
    p.setValue(rule);
  }
}

/** Whether an EXDATE of the event names this start. */
function excluded(ev: Component, start: Time): boolean {
  return ev.getAllProperties("exdate").some((p) => (p.getValues() as unknown[]).some((v) => v instanceof ICAL.Time && v.compare(start) === 0));
}

function text(value: unknown): string {
  return typeof value === "string" ? value.trim() : "";
}

function dateKey(t: Time): string {
  return `${pad(t.year, 4)}-${pad(t.month)}-${pad(t.day)}T00:00:00.000Z`;
}

function addDay(t: Time): Time {
  const next = t.clone();
  next.adjust(1, 0, 0, 0);
  return next;
}

const HOUR = 3_600_000;
const DAY_MS = 86_400_000;
/** Per zone: zone offsets by wall-clock hour (zones change their offset on whole hours, so one conversion serves the hour). */
const offsets = new Map<string, Map<number, number>>();
/** Per zone: the offset of a whole wall-clock day, when its first and last hour agree (no change of offset that day). */
const dayOffsets = new Map<string, Map<number, number | null>>();

function wallMs(t: Time): number {
  return Date.UTC(t.year, t.month - 1, t.day, t.hour, t.minute, t.second);
}

function hourOffset(hour: number, zone: string): number {
  let byHour = offsets.get(zone);
  if (!byHour) offsets.set(zone, (byHour = new Map()));
  let delta = byHour.get(hour);
  if (delta === undefined) {
    const iso = zonedToUtc(new Date(hour * HOUR).toISOString().slice(0, 19), zone);
    delta = iso ? Date.parse(iso) - hour * HOUR : 0;
    if (byHour.size > 200_000) byHour.clear();
    byHour.set(hour, delta);
  }
  return delta;
}

/** The instant (ms) of a wall-clock time in a zone. */
function zonedMs(wall: number, zone: string): number {
  const day = Math.floor(wall / DAY_MS);
  let byDay = dayOffsets.get(zone);
  if (!byDay) dayOffsets.set(zone, (byDay = new Map()));
  let delta = byDay.get(day);
  if (delta === undefined) {
    const first = hourOffset(day * 24, zone);
    delta = first === hourOffset(day * 24 + 23, zone) ? first : null;
    if (byDay.size > 100_000) byDay.clear();
    byDay.set(day, delta);
  }
  return wall + (delta ?? hourOffset(Math.floor(wall / HOUR), zone));
}

/** The instant (ms) of a UTC-labelled wall-clock time in `zone`, or of an ical.js time. */
function msOf(t: Time, zone: string | null): number {
  return zone ? zonedMs(wallMs(t), zone) : t.toUnixTime() * 1000;
}

/** A UTC-labelled wall-clock time or an ical.js time as ISO UTC text. */
function isoOf(t: Time, zone: string | null): string {
  return new Date(msOf(t, zone)).toISOString();
}

interface Walked {
  ev: InstanceType<typeof ICAL.Event>;
  zone: string | null;
  uid: string;
}

/** What a repeating event needs for the walk without ical.js's iterator; null when it has to go through ical.js. */
interface PlainWalk {
  rule: PlainRule;
  /** The first start, as wall-clock milliseconds (all-day: the date at midnight). */
  first: number;
  /** The event's length in wall-clock milliseconds, as written (may be 0 or less). */
  length: number;
  excluded: Set<number>;
  /** Whether the rule itself gives the first start (a weekly rule on other weekdays does not). */
  ruleGivesFirst: boolean;
}

function plainWalk(w: Walked): PlainWalk | null {
  const ev = w.ev;
  const comp = ev.component;
  if (comp.getAllProperties("rrule").length !== 1 || comp.hasProperty("rdate")) return null;
  if (Object.keys((ev as unknown as { exceptions: object }).exceptions ?? {}).length > 0) return null;
  const start = ev.startDate;
  if (!start.isDate && !w.zone && !isUtc(start)) return null;
  const ms = (t: Time) => (t.isDate ? Date.UTC(t.year, t.month - 1, t.day) : wallMs(t));
  const recur = comp.getFirstPropertyValue("rrule") as InstanceType<typeof ICAL.Recur> | null;
  if (!recur) return null;
  if (recur.until && recur.until.isDate !== start.isDate) return null;
  const rule = plainRule(recur as unknown as Parameters<typeof plainRule>[0], recur.until ? ms(recur.until) : null);
  if (!rule) return null;
  const excluded = new Set<number>();
  for (const p of comp.getAllProperties("exdate")) {
    for (const v of p.getValues() as unknown[]) {
      if (!(v instanceof ICAL.Time) || v.isDate !== start.isDate) return null;
      excluded.add(ms(v));
    }
  }
  const end = ev.endDate ?? start;
  if (end.isDate !== start.isDate) return null;
  const first = ms(start);
  const weekday = new Date(first).getUTCDay();
  return { rule, first, length: ms(end) - first, excluded, ruleGivesFirst: !rule.byDay || rule.byDay.includes(weekday) };
}

/** Expands iCalendar text over a window into occurrences, in the order produced. Never fails. */
export function expandCalendarFull(ics: string, window: ExpandWindow, limit = MAX_OCCURRENCES, options: { plainRules?: boolean } = {}): Expansion {
  const out: RawOccurrence[] = [];
  const result: Expansion = { occurrences: out, truncated: false };
  const root = parseCalendar(ics);
  if (!root) return result;
  const reader: TimeReader = { defined: registerZones(root), local: localTimeZone() };
  const fromMs = window.from.getTime();
  const toMs = window.to.getTime();

  const cancelledSeries = new Set<string>();
  const cancelledInstances = new Set<string>();
  const masters: Walked[] = [];
  const overrides: Walked[] = [];
  // The wall zone of each series, so its overrides are read on the same clock.
  const seriesZone = new Map<string, string | null>();

  const vevents = root.getAllSubcomponents("vevent");
  for (const comp of vevents) {
    try {
      if (!comp.hasProperty("recurrence-id") && comp.hasProperty("dtstart")) {
        const uid = text(comp.getFirstPropertyValue("uid"));
        if (!seriesZone.has(uid)) seriesZone.set(uid, wallZoneOf(comp, reader));
      }
    } catch {
      // read again below, where it is skipped
    }
  }

  for (const comp of vevents) {
    try {
      const uid = text(comp.getFirstPropertyValue("uid"));
      const own = wallZoneOf(comp, reader);
      const zone = seriesZone.has(uid) ? (seriesZone.get(uid) ?? null) : own;
      const status = text(comp.getFirstPropertyValue("status")).toUpperCase();
      const recurrence = comp.getFirstProperty("recurrence-id");
      if (status === "CANCELLED") {
        if (recurrence) {
          const t = recurrence.getFirstValue() as Time;
          const key = t.isDate ? dateKey(t) : new Date(instantOf(t, tzidOf(recurrence), reader)).toISOString();
          cancelledInstances.add(`${uid}|${key}`);
        } else {
          cancelledSeries.add(uid);
        }
        continue;
      }
      if (zone) toWallClock(comp, zone, reader);
      // Exceptions are related below, once; left to itself, ical.js scans every sibling for each event.
      const ev = new ICAL.Event(comp, { exceptions: [] });
      if (!ev.startDate) continue;
      (recurrence ? overrides : masters).push({ ev, zone, uid });
    } catch {
      // an event ical.js cannot read is skipped
    }
  }

  const orphans: Walked[] = [];
  for (const o of overrides) {
    const master = masters.find((m) => m.uid === o.uid);
    if (master) {
      try {
        master.ev.relateException(o.ev);
      } catch {
        // left unattached
      }
    } else if (!cancelledSeries.has(o.uid)) {
      orphans.push(o);
    }
  }

  const emit = (w: Walked, start: Time, end: Time | null, summary: unknown, location: unknown, recurrenceId: string | null): boolean => {
    if (out.length >= limit) {
      result.truncated = true;
      return false;
    }
    const allDay = start.isDate;
    const e = end && end.compare(start) > 0 ? end : allDay ? addDay(start) : start;
    out.push({
      uid: w.uid,
      recurrence_id: recurrenceId,
      starts_at: allDay ? dateKey(start) : isoOf(start, w.zone),
      ends_at: allDay ? dateKey(e) : isoOf(e, w.zone),
      all_day: allDay,
      summary: text(summary) || "(no title)",
      location: text(location) || null,
    });
    return true;
  };

  const startMs = (t: Time, zone: string | null) => (t.isDate ? Date.UTC(t.year, t.month - 1, t.day) : msOf(t, zone));

  /** Walks a plain rule with wall-clock numbers; the same starts, in the same order, as ical.js gives. */
  const walkPlain = (w: Walked, p: PlainWalk) => {
    const allDay = w.ev.startDate.isDate;
    const instant = (wall: number) => (allDay || !w.zone ? wall : zonedMs(wall, w.zone));
    const summary = text(w.ev.summary) || "(no title)";
    const location = text(w.ev.location) || null;
    const until = p.rule.until;
    if (until !== null && until < p.first) return;
    let taken = 0;
    // No zone is more than 14 hours off the wall clock: starts far from the window need no conversion.
    const MARGIN = 26 * HOUR;
    const take = (wall: number): boolean => {
      if (p.excluded.has(wall)) return true;
      if (++taken > MAX_STARTS) return false;
      if (wall - MARGIN > toMs) return false;
      if (wall + Math.max(p.length, 0) + MARGIN < fromMs) return true;
      const s = instant(wall);
      if (s > toMs) return false;
      if (instant(wall + p.length) < fromMs) return true;
      const rid = new Date(s).toISOString();
      if (cancelledInstances.has(`${w.uid}|${rid}`)) return true;
      if (out.length >= limit) {
        result.truncated = true;
        return false;
      }
      const endWall = p.length > 0 ? wall + p.length : allDay ? wall + 86_400_000 : wall;
      out.push({ uid: w.uid, recurrence_id: rid, starts_at: rid, ends_at: new Date(instant(endWall)).toISOString(), all_day: allDay, summary, location });
      return true;
    };
    // The start is the first occurrence; it counts towards COUNT unless it is both excluded and outside the rule.
    const firstCounts = p.ruleGivesFirst || !p.excluded.has(p.first);
    const rule = firstCounts || p.rule.count === null ? p.rule : { ...p.rule, count: p.rule.count + 1 };
    if (!take(p.first)) return;
    walkPlainRule(rule, p.first, take);
  };

  for (const w of [...masters, ...orphans]) {
    if (out.length >= limit) {
      result.truncated = true;
      break;
    }
    if (cancelledSeries.has(w.uid) && !orphans.includes(w)) continue;
    try {
      const ev = w.ev;
      if (!ev.isRecurring()) {
        const s = startMs(ev.startDate, w.zone);
        const endT = ev.endDate ?? ev.startDate;
        const e = Math.max(startMs(endT, w.zone), s);
        if (s <= toMs && e >= fromMs) {
          const rid = ev.recurrenceId ? new Date(startMs(ev.recurrenceId, w.zone)).toISOString() : null;
          emit(w, ev.startDate, endT, ev.summary, ev.location, rid);
        }
        continue;
      }
      const plain = options.plainRules === false ? null : plainWalk(w);
      if (plain) {
        walkPlain(w, plain);
        continue;
      }
      // ical.js misses EXDATEs written out of order, so every start is checked against all of them.
      const exdates = new Set<number>();
      for (const p of ev.component.getAllProperties("exdate")) for (const v of p.getValues() as unknown[]) if (v instanceof ICAL.Time) exdates.add(startMs(v, w.zone));
      // One start: false once the walk should stop.
      const take = (next: Time): boolean => {
        const s = startMs(next, w.zone);
        if (exdates.has(s)) return true;
        if (s > toMs) return false;
        const d = ev.getOccurrenceDetails(next);
        const e = startMs(d.endDate, w.zone);
        if (e < fromMs) return true;
        const rid = new Date(s).toISOString();
        const key = next.isDate ? dateKey(next) : rid;
        if (cancelledInstances.has(`${w.uid}|${key}`)) return true;
        return emit(w, d.startDate, d.endDate, d.item.summary, d.item.location, rid);
      };
      const it = ev.iterator();
      const rule = ev.component.getFirstPropertyValue("rrule") as InstanceType<typeof ICAL.Recur> | null;
      let first = true;
      let limit = MAX_STARTS;
      for (let taken = 0; taken < limit; taken++) {
        const next = it.next();
        if (first) {
          first = false;
          // The start itself is always the first occurrence, even where the rule would not produce
          // it (a Wednesday start of a Tuesday-and-Thursday rule), and it counts towards COUNT.
          const pastUntil = rule?.until != null && rule.until.compare(ev.startDate) < 0;
          if ((!next || next.compare(ev.startDate) > 0) && !pastUntil && !excluded(ev.component, ev.startDate)) {
            if (!take(ev.startDate)) break;
            limit -= 1;
            if (rule?.count) limit = Math.min(limit, rule.count - 1);
            if (taken >= limit) break;
          }
        }
        if (!next) break;
        if (!take(next)) break;
      }
    } catch {
      // this event alone is lost
    }
  }
  return result;
}

/** Expands iCalendar text over a window: the occurrences alone. */
export function expandCalendar(ics: string, window: ExpandWindow): RawOccurrence[] {
  return expandCalendarFull(ics, window).occurrences;
}

// ---- device events as iCalendar text ---------------------------------------

export function escapeText(value: string): string {
  return value.replace(/\\/g, "\\\\").replace(/;/g, "\\;").replace(/,/g, "\\,").replace(/\r?\n|\r/g, "\\n");
}

/** A field that goes into a property value or parameter unescaped: no line break or control character survives. */
function oneLine(value: string): string {
  // eslint-disable-next-line no-control-regex
  return value.replace(/[\u0000-\u001f\u007f]/g, "");
}

function zoneParam(tz: string): string {
  const clean = oneLine(tz).replace(/"/g, "");
  return /[;:,]/.test(clean) ? `"${clean}"` : clean;
}

function stamp(d: Date): string {
  return d.toISOString().replace(/[-:]/g, "").slice(0, 15) + "Z";
}

function timePart(value: string, e: DeviceEvent): string {
  if (e.allDay) return ";VALUE=DATE:" + value.slice(0, 10).replace(/-/g, "");
  return ";TZID=" + zoneParam(e.tz) + ":" + value.slice(0, 16).replace(/[-:]/g, "") + "00";
}

/** An excluded start in the form EXDATE takes: a date for all-day events, else a UTC date-time; null when unreadable. */
function exdateValue(iso: string, allDay: boolean): string | null {
  const t = Date.parse(iso);
  if (Number.isNaN(t)) return null;
  const text = stamp(new Date(t));
  return allDay ? text.slice(0, 8) : text;
}

export function deviceEventVevent(e: DeviceEvent, now = new Date()): string {
  const lines = ["BEGIN:VEVENT", "UID:" + oneLine(e.id), "DTSTAMP:" + stamp(now), "DTSTART" + timePart(e.start, e), "DTEND" + timePart(e.end, e)];
  if (e.rrule) lines.push("RRULE:" + oneLine(e.rrule));
  const excluded = (e.exdates ?? []).map((x) => exdateValue(x, e.allDay)).filter((x): x is string => x !== null);
  if (excluded.length) lines.push("EXDATE" + (e.allDay ? ";VALUE=DATE:" : ":") + excluded.join(","));
  lines.push("SUMMARY:" + (e.title ? escapeText(e.title) : "New event"));
  if (e.location) lines.push("LOCATION:" + escapeText(e.location));
  if (e.notes) lines.push("DESCRIPTION:" + escapeText(e.notes));
  lines.push("END:VEVENT");
  return lines.join("\r\n");
}

export function deviceEventsCalendar(events: DeviceEvent[], now = new Date()): string {
  return ["BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//Varnoke//Calendar//EN", ...events.map((e) => deviceEventVevent(e, now)), "END:VCALENDAR"].join("\r\n");
}

// ---- merging ------------------------------------------------------------------

export interface MergeResult {
  occurrences: CalendarOccurrence[];
  /** Ids of sources (and "device" for the own events) whose list the guard cut short. */
  truncated: string[];
}

interface Cached {
  ics: string;
  from: number;
  to: number;
  colour: string;
  truncated: boolean;
  occurrences: CalendarOccurrence[];
}

/** Expansions of unchanged texts over an unchanged window, already made into the grid's occurrences. */
const expansionCache = new Map<string, Cached>();

function cachedOccurrences(key: string, ics: string, window: ExpandWindow, colour: string, sourceId: string | null): Cached {
  const hit = expansionCache.get(key);
  const from = window.from.getTime();
  const to = window.to.getTime();
  if (hit && hit.ics === ics && hit.from === from && hit.to === to && hit.colour === colour) return hit;
  const x = expandCalendarFull(ics, window);
  const prefix = sourceId == null ? "dev:e:" : `dev:s:${sourceId}:`;
  const occurrences = x.occurrences.map(
    (o): CalendarOccurrence => ({
      id: `${prefix}${o.uid}:${o.starts_at}`,
      colour,
      summary: o.summary,
      location: o.location,
      starts_at: o.starts_at,
      ends_at: o.ends_at,
      all_day: o.all_day,
      device: { uid: o.uid, sourceId },
    }),
  );
  const entry = { ics, from, to, colour, truncated: x.truncated, occurrences };
  if (expansionCache.size > 50_000) expansionCache.clear();
  expansionCache.set(key, entry);
  return entry;
}

const byStart = (a: CalendarOccurrence, b: CalendarOccurrence) => (a.starts_at < b.starts_at ? -1 : a.starts_at > b.starts_at ? 1 : 0);

/** The parts of the last merge and its sorted list, so a merge that changes a few parts mends the list instead of sorting it all. */
let lastMerge: { parts: Set<Cached>; sorted: CalendarOccurrence[] } | null = null;
const MEND_LIMIT = 64;

function mergeSorted(a: CalendarOccurrence[], b: CalendarOccurrence[]): CalendarOccurrence[] {
  const out: CalendarOccurrence[] = new Array(a.length + b.length);
  let i = 0;
  let j = 0;
  let k = 0;
  while (i < a.length && j < b.length) out[k++] = byStart(b[j], a[i]) < 0 ? b[j++] : a[i++];
  while (i < a.length) out[k++] = a[i++];
  while (j < b.length) out[k++] = b[j++];
  return out;
}

function sortParts(parts: Cached[]): CalendarOccurrence[] {
  const previous = lastMerge;
  const current = new Set(parts);
  let sorted: CalendarOccurrence[];
  const added = parts.filter((p) => !previous?.parts.has(p));
  const removed = previous ? [...previous.parts].filter((p) => !current.has(p)) : [];
  if (previous && added.length + removed.length <= MEND_LIMIT) {
    const gone = new Set<CalendarOccurrence>();
    for (const p of removed) for (const o of p.occurrences) gone.add(o);
    const kept = gone.size ? previous.sorted.filter((o) => !gone.has(o)) : previous.sorted;
    const fresh = added.flatMap((p) => p.occurrences).sort(byStart);
    sorted = fresh.length ? mergeSorted(kept, fresh) : kept;
  } else {
    sorted = parts.flatMap((p) => p.occurrences).sort(byStart);
  }
  lastMerge = { parts: current, sorted };
  return sorted;
}

export function mergeOccurrencesFull(events: DeviceEvent[], sources: CalendarSource[], window: ExpandWindow): MergeResult {
  const parts: Cached[] = [];
  const truncated: string[] = [];
  if (events.length) {
    // Each device event is expanded on its own and kept while its text and the window stay, so
    // saving one event re-expands that one alone.
    const stamp = new Date(0);
    let cut = false;
    let total = 0;
    for (const e of events) {
      const x = cachedOccurrences("e:" + e.id, deviceEventsCalendar([e], stamp), window, DEVICE_COLOUR, null);
      cut ||= x.truncated;
      total += x.occurrences.length;
      if (total > MAX_OCCURRENCES) {
        cut = true;
        break;
      }
      parts.push(x);
    }
    if (cut) truncated.push("device");
  }
  for (const s of sources) {
    if (!s.enabled || !s.ics) continue;
    try {
      const x = cachedOccurrences("s:" + s.id, s.ics, window, s.colour, s.id);
      if (x.truncated) truncated.push(s.id);
      parts.push(x);
    } catch {
      // this source alone is skipped
    }
  }
  // Callers may keep or change the list they get; the kept one stays ours.
  return { occurrences: sortParts(parts).slice(), truncated };
}

export function mergeOccurrences(events: DeviceEvent[], sources: CalendarSource[], window: ExpandWindow): CalendarOccurrence[] {
  return mergeOccurrencesFull(events, sources, window).occurrences;
}

// ---- days -----------------------------------------------------------------------

function localKey(d: Date): string {
  return `${pad(d.getFullYear(), 4)}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

const MAX_DAY_KEYS = 31;

/** The days an occurrence covers, as `yyyy-MM-dd`: its dates when all-day, the page's local days when timed. */
export function dayKeys(o: Pick<CalendarOccurrence, "starts_at" | "ends_at" | "all_day">): string[] {
  const keys: string[] = [];
  if (o.all_day) {
    const first = o.starts_at.slice(0, 10);
    const last = o.ends_at.slice(0, 10);
    const d = new Date(first + "T00:00:00Z");
    if (Number.isNaN(d.getTime())) return [];
    if (!(last > first)) return [first];
    while (keys.length < MAX_DAY_KEYS) {
      const k = d.toISOString().slice(0, 10);
      if (k >= last) break;
      keys.push(k);
      d.setUTCDate(d.getUTCDate() + 1);
    }
    return keys;
  }
  const s = new Date(o.starts_at);
  if (Number.isNaN(s.getTime())) return [];
  const endMs = Date.parse(o.ends_at);
  const last = new Date(endMs > s.getTime() ? endMs - 1 : s.getTime());
  const lastKey = localKey(last);
  const d = new Date(s.getFullYear(), s.getMonth(), s.getDate());
  while (keys.length < MAX_DAY_KEYS) {
    const k = localKey(d);
    keys.push(k);
    if (k >= lastKey) break;
    d.setDate(d.getDate() + 1);
  }
  return keys;
}
