/**
 * Dates and times mentioned in a message's text, in English or Greek, offered
 * as chips under the message so one click puts the meeting in the calendar.
 * Matching runs on folded text (lower case, accents removed); the words of
 * each proposal are taken from the text as written.
 */
import { foldText } from "../store/fold";

/** One date or time found in a text. */
export interface DateProposal {
  /** The words of the message that gave it, trimmed, trailing white space and commas removed. */
  text: string;
  /** YYYY-MM-DDTHH:MM for timed proposals, YYYY-MM-DD for all-day ones. */
  start: string;
  /** Timed: the end time; all-day: the day after the last day. */
  end: string;
  allDay: boolean;
}

/** Only this much of a text is read. */
const TEXT_LIMIT = 20000;
const DAY_MS = 86_400_000;

const MONTH_FORMS: readonly (readonly string[])[] = [
  ["january", "jan", "ιανουαριου", "ιανουαριος", "ιαν"],
  ["february", "feb", "φεβρουαριου", "φεβρουαριος", "φεβ"],
  ["march", "mar", "μαρτιου", "μαρτιος", "μαρ"],
  ["april", "apr", "απριλιου", "απριλιος", "απρ"],
  ["may", "μαιου", "μαιος", "μαι"],
  ["june", "jun", "ιουνιου", "ιουνιος", "ιουν"],
  ["july", "jul", "ιουλιου", "ιουλιος", "ιουλ"],
  ["august", "aug", "αυγουστου", "αυγουστος", "αυγ"],
  ["september", "sep", "sept", "σεπτεμβριου", "σεπτεμβριος", "σεπ"],
  ["october", "oct", "οκτωβριου", "οκτωβριος", "οκτ"],
  ["november", "nov", "νοεμβριου", "νοεμβριος", "νοε"],
  ["december", "dec", "δεκεμβριου", "δεκεμβριος", "δεκ"],
];

const WEEKDAY_FORMS: readonly (readonly string[])[] = [
  ["sunday", "sun", "κυριακη"],
  ["monday", "mon", "δευτερα"],
  ["tuesday", "tue", "τριτη"],
  ["wednesday", "wed", "τεταρτη"],
  ["thursday", "thu", "πεμπτη"],
  ["friday", "fri", "παρασκευη"],
  ["saturday", "sat", "σαββατο"],
];

/** Forms that English writes with an optional full stop after them. */
const DOTTED = new Set(["jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "sept", "oct", "nov", "dec",
  "sun", "mon", "tue", "wed", "thu", "fri", "sat"]);

function indexOfForms(forms: readonly (readonly string[])[]): Map<string, number> {
  const map = new Map<string, number>();
  forms.forEach((list, index) => list.forEach((form) => map.set(form, index)));
  return map;
}

const MONTH_INDEX = indexOfForms(MONTH_FORMS);
const WEEKDAY_INDEX = indexOfForms(WEEKDAY_FORMS);

/** Alternatives tried longest first, each dotted form optionally followed by ".". */
function alternation(index: Map<string, number>): string {
  return [...index.keys()]
    .sort((a, b) => b.length - a.length)
    .map((form) => (DOTTED.has(form) ? `${form}\\.?` : form))
    .join("|");
}

const MONTH = `(${alternation(MONTH_INDEX)})`;
const WD = alternation(WEEKDAY_INDEX);
const NOT_BEFORE = "(?<![\\p{L}\\p{N}])";
const NOT_AFTER = "(?![\\p{L}\\p{N}])";
/** An optional weekday followed by an optional comma and white space. */
const W = `(?:(${WD})${NOT_AFTER}\\s*,?\\s*)?`;
const ORDINAL = "(?:st|nd|rd|th|ης|η)?";

function pattern(body: string): RegExp {
  return new RegExp(`${NOT_BEFORE}${body}${NOT_AFTER}`, "gu");
}

const DAY_MONTH = pattern(`${W}(\\d{1,2})(?:\\s*[-–]\\s*(\\d{1,2}))?${ORDINAL}(?:\\s+of)?\\s*${MONTH}(?:,?\\s*(\\d{4})${NOT_AFTER})?`);
const MONTH_DAY = pattern(`${W}${MONTH}\\s*(\\d{1,2})${ORDINAL}(?:,?\\s*(\\d{4})${NOT_AFTER})?`);
const ISO_DATE = pattern("(\\d{4})-(\\d{2})-(\\d{2})");
const NUMERIC_DATE = pattern(`${W}(\\d{1,2})([/.])(\\d{1,2})(?:\\3(\\d{4}|\\d{2}))?(?![.,]\\d)`);
const RELATIVE_DAY = pattern("(μεθαυριο|tomorrow|σημερα|today|αυριο)");
const NEXT_WEEKDAY = pattern(
  `(?:(την επομενη|την ερχομενη|το επομενο|το ερχομενο|this coming|next|την|on|τη|το)\\s+)?(${WD})`,
);

const RELATIVE_OFFSET: Record<string, number> = { today: 0, tomorrow: 1, σημερα: 0, αυριο: 1, μεθαυριο: 2 };

const MARK = "(a\\.?m\\.?|p\\.?m\\.?|π\\.?μ\\.?|μ\\.?μ\\.?)";
const TIME = `(\\d{1,2})(?:[:.](\\d{2}))?\\s*${MARK}?`;
const TIME_AFTER = new RegExp(
  `^[\\s,]*(?:(at|@|from|στις|απο τις|απο)\\s+)?${TIME}` +
    `(?:\\s*(-|–|—|to|until|till|εως|μεχρι|ως)\\s*(?:τις\\s+)?${TIME})?${NOT_AFTER}`,
  "u",
);

/** A calendar day. */
interface Day {
  year: number;
  month: number; // 0-11
  day: number;
}

interface Time {
  start: number; // minutes after midnight
  end: number | null;
  /** Folded length of the time, counted from the end of the date. */
  length: number;
}

interface Candidate {
  from: number;
  to: number;
  first: Day;
  last: Day;
  time: Time | null;
}

/** The text folded one character at a time, with each folded unit's place in the text as written. */
function foldWithMap(text: string): { folded: string; starts: number[]; ends: number[] } {
  let folded = "";
  const starts: number[] = [];
  const ends: number[] = [];
  let at = 0;
  for (const char of text) {
    const piece = foldText(char);
    for (let i = 0; i < piece.length; i++) {
      starts.push(at);
      ends.push(at + char.length);
    }
    folded += piece;
    at += char.length;
  }
  return { folded, starts, ends };
}

function validDay(year: number, month: number, day: number): Day | null {
  if (month < 0 || month > 11 || day < 1) return null;
  const date = new Date(year, month, day);
  if (date.getMonth() !== month || date.getDate() !== day) return null;
  return { year, month, day };
}

function dayTime(day: Day): number {
  return new Date(day.year, day.month, day.day).getTime();
}

function addDays(day: Day, count: number): Day {
  const date = new Date(day.year, day.month, day.day + count);
  return { year: date.getFullYear(), month: date.getMonth(), day: date.getDate() };
}

/** A month and day without a year: this year's, else next year's, the first valid one not older than a week. */
function nextOccurrence(month: number, day: number, reference: number): Day | null {
  const year = new Date(reference).getFullYear();
  for (const y of [year, year + 1]) {
    const candidate = validDay(y, month, day);
    if (candidate && dayTime(candidate) >= reference - 7 * DAY_MS) return candidate;
  }
  return null;
}

function hourWithMark(hour: number, mark: string | undefined): number {
  if (!mark) return hour;
  const pm = mark.startsWith("p") || mark.startsWith("μ");
  if (pm) return hour < 12 ? hour + 12 : hour;
  return hour === 12 ? 0 : hour;
}

/** The time written directly after a date, if any. */
export function readTimeAfterDate(folded: string, at: number): Time | null {
  const match = TIME_AFTER.exec(folded.slice(at));
  if (!match) return null;
  const [whole, lead, h1, m1, mark1, separator, h2, m2, mark2] = match;
  if (!lead && m1 === undefined && !mark1) return null;
  const firstMark = mark1 ?? (separator ? mark2 : undefined);
  const hour = hourWithMark(Number(h1), firstMark);
  const minute = m1 === undefined ? 0 : Number(m1);
  if (Number(h1) > 23 || hour > 23 || minute > 59) return null;
  const start = hour * 60 + minute;
  if (separator && h2 !== undefined) {
    const endHour = hourWithMark(Number(h2), mark2 ?? mark1);
    const endMinute = m2 === undefined ? 0 : Number(m2);
    if (Number(h2) <= 23 && endHour <= 23 && endMinute <= 59 && endHour * 60 + endMinute > start) {
      return { start, end: endHour * 60 + endMinute, length: whole.length };
    }
    // The end is no valid later time: keep the start only.
    const single = new RegExp(`^[\\s,]*(?:(?:at|@|from|στις|απο τις|απο)\\s+)?${TIME}`, "u").exec(folded.slice(at));
    return { start, end: null, length: single ? single[0].length : whole.length };
  }
  return { start, end: null, length: whole.length };
}

function pad(value: number): string {
  return String(value).padStart(2, "0");
}

function dayText(day: Day): string {
  return `${day.year}-${pad(day.month + 1)}-${pad(day.day)}`;
}

function minuteText(day: Day, minutes: number): string {
  const date = new Date(day.year, day.month, day.day, 0, minutes);
  return `${dayText({ year: date.getFullYear(), month: date.getMonth(), day: date.getDate() })}T${pad(date.getHours())}:${pad(date.getMinutes())}`;
}

/** Finds at most `max` dates and times in a text, in order of appearance, relative to `reference` (ms). */
export function detectDates(text: string, reference: number, max = 5): DateProposal[] {
  const source = text.slice(0, TEXT_LIMIT);
  const { folded, starts, ends } = foldWithMap(source);
  const ref = new Date(reference);
  const today: Day = { year: ref.getFullYear(), month: ref.getMonth(), day: ref.getDate() };
  const todayTime = dayTime(today);
  const accepted: Candidate[] = [];

  const usable = (day: Day | null): day is Day =>
    day !== null && dayTime(day) >= todayTime - 7 * DAY_MS && day.year <= today.year + 5;
  const free = (from: number, to: number) => accepted.every((c) => to <= c.from || from >= c.to);
  const accept = (from: number, to: number, first: Day, last: Day, time: Time | null) => {
    accepted.push({ from, to, first, last, time });
  };
  const each = (regex: RegExp, visit: (match: RegExpExecArray, from: number, to: number) => void) => {
    regex.lastIndex = 0;
    for (let m = regex.exec(folded); m; m = regex.exec(folded)) {
      const from = m.index;
      const to = from + m[0].length;
      if (free(from, to)) visit(m, from, to);
    }
  };
  const monthOf = (form: string) => MONTH_INDEX.get(form.replace(/\.$/, "")) ?? -1;
  const dated = (year: string | undefined, month: number, day: number) =>
    year === undefined ? nextOccurrence(month, day, reference) : validDay(Number(year), month, day);

  each(DAY_MONTH, (m, from, to) => {
    const month = monthOf(m[4]);
    const first = dated(m[5], month, Number(m[2]));
    if (!usable(first)) return;
    let last = first;
    if (m[3] !== undefined && Number(m[3]) > first.day) {
      const end = validDay(first.year, first.month, Number(m[3]));
      if (!end) return;
      last = end;
    }
    accept(from, to, first, last, last === first ? readTimeAfterDate(folded, to) : null);
  });
  each(MONTH_DAY, (m, from, to) => {
    const first = dated(m[4], monthOf(m[2]), Number(m[3]));
    if (usable(first)) accept(from, to, first, first, readTimeAfterDate(folded, to));
  });
  each(ISO_DATE, (m, from, to) => {
    const first = validDay(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
    if (usable(first)) accept(from, to, first, first, readTimeAfterDate(folded, to));
  });
  each(NUMERIC_DATE, (m, from, to) => {
    const [, weekday, a, separator, b, year] = m;
    if (separator === "." && year === undefined) return;
    let day = Number(a);
    let month = Number(b);
    if (month > 12 && day <= 12) [day, month] = [month, day];
    const fullYear = year === undefined ? undefined : year.length === 2 ? String(2000 + Number(year)) : year;
    const first = dated(fullYear, month - 1, day);
    if (!usable(first)) return;
    const time = readTimeAfterDate(folded, to);
    if (year === undefined && weekday === undefined && !time) return;
    accept(from, to, first, first, time);
  });
  each(RELATIVE_DAY, (m, from, to) => {
    const first = addDays(today, RELATIVE_OFFSET[m[1]] ?? 0);
    accept(from, to, first, first, readTimeAfterDate(folded, to));
  });
  each(NEXT_WEEKDAY, (m, from, to) => {
    const prefix = m[1] ?? "";
    const weekday = WEEKDAY_INDEX.get(m[2].replace(/\.$/, "")) ?? 0;
    const time = readTimeAfterDate(folded, to);
    const meansNext = /next|coming|επομεν|ερχομεν/u.test(prefix);
    if (!meansNext && !time) return;
    const ahead = (weekday - ref.getDay() + 7) % 7 || 7;
    const first = addDays(today, ahead);
    accept(from, to, first, first, time);
  });

  const proposals: DateProposal[] = [];
  const seen = new Set<string>();
  for (const c of accepted.sort((x, y) => x.from - y.from)) {
    if (proposals.length >= max) break;
    const end = c.time ? c.to + c.time.length : c.to;
    const written = source
      .slice(starts[c.from], ends[end - 1])
      .trim()
      .replace(/[\s,]+$/u, "");
    const proposal: DateProposal = c.time
      ? {
          text: written,
          start: minuteText(c.first, c.time.start),
          end: minuteText(c.first, c.time.end ?? c.time.start + 60),
          allDay: false,
        }
      : { text: written, start: dayText(c.first), end: dayText(addDays(c.last, 1)), allDay: true };
    if (seen.has(proposal.start)) continue;
    seen.add(proposal.start);
    proposals.push(proposal);
  }
  return proposals;
}

function localDate(text: string): Date {
  const [y, mo, d, h = 0, mi = 0] = text.split(/[-T:]/).map(Number);
  return new Date(y, mo - 1, d, h, mi);
}

function shortDate(date: Date): string {
  return date.toLocaleDateString(undefined, { weekday: "short", day: "numeric", month: "short", year: "numeric" });
}

function clock(date: Date): string {
  return `${pad(date.getHours())}:${pad(date.getMinutes())}`;
}

/** The short label shown on a proposal's chip, in the user's locale. */
export function dateProposalLabel(proposal: DateProposal): string {
  const start = localDate(proposal.start);
  if (!proposal.allDay) return `${shortDate(start)}, ${clock(start)}–${clock(localDate(proposal.end))}`;
  const endDate = localDate(proposal.end);
  const last = new Date(endDate.getFullYear(), endDate.getMonth(), endDate.getDate() - 1);
  if (last.getTime() <= start.getTime()) return shortDate(start);
  return `${shortDate(start)} – ${shortDate(last)}`;
}
