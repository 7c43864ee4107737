/**
 * Text of the task drawer: comment bodies read into pieces that are drawn as
 * text (never HTML), short labels of links, activity sentences and durations.
 */

export type CommentPiece =
  | { kind: "text"; text: string }
  | { kind: "code"; text: string }
  | { kind: "mention"; name: string; id: string }
  | { kind: "link"; url: string; label: string }
  | { kind: "bold" | "italic" | "strike"; children: CommentPiece[] };

const MARKERS = [
  { mark: "`", kind: "code" },
  { mark: "**", kind: "bold" },
  { mark: "~~", kind: "strike" },
  { mark: "*", kind: "bold" },
  { mark: "_", kind: "italic" },
] as const;

const OPEN_AFTER = new Set(["(", "[", "{", "'", '"', "“", "‘"]);
const CLOSE_BEFORE = new Set([".", ",", ";", ":", "!", "?", ")", "]", "}", "'", '"', "”", "’"]);
const SPACE = /\s/;
const MENTION = /@\[([^\]\n]{1,200})\]\(([0-9a-fA-F-]{36})\)/y;
const LINK = /https?:\/\/[^\s<]+/iy;
const LINK_TRAIL = /[.,;:!?)\]}'"]+$/;
/** Deeper nesting of markers than this is drawn as it was typed. */
const MAX_DEPTH = 6;

function opensAt(text: string, i: number, mark: string): boolean {
  if (!text.startsWith(mark, i)) return false;
  const before = i === 0 ? null : text[i - 1]!;
  if (before !== null && !SPACE.test(before) && !OPEN_AFTER.has(before)) return false;
  const next = text[i + mark.length];
  return next !== undefined && !SPACE.test(next) && next !== mark[mark.length - 1];
}

function closesAt(text: string, j: number, mark: string): boolean {
  if (!text.startsWith(mark, j) || j === 0 || SPACE.test(text[j - 1]!)) return false;
  const after = text[j + mark.length];
  return after === undefined || SPACE.test(after) || CLOSE_BEFORE.has(after);
}

/**
 * For each marker, the positions where it may close, ascending; an opening
 * takes the first one after it. Found in one pass, so a text full of
 * unclosed markers stays linear.
 */
function closings(text: string): Map<string, number[]> {
  const out = new Map<string, number[]>(MARKERS.map((m) => [m.mark, []]));
  for (let j = 1; j < text.length; j++) {
    for (const { mark } of MARKERS) if (closesAt(text, j, mark)) out.get(mark)!.push(j);
  }
  return out;
}

function firstAfter(list: number[], cursor: { at: number }, min: number): number {
  while (cursor.at < list.length && list[cursor.at]! < min) cursor.at++;
  return cursor.at < list.length ? list[cursor.at]! : -1;
}

function readPieces(text: string, depth: number): CommentPiece[] {
  const out: CommentPiece[] = [];
  let plain = "";
  const flush = () => {
    if (plain) out.push({ kind: "text", text: plain });
    plain = "";
  };
  const close = closings(text);
  const cursors = new Map(MARKERS.map((m) => [m.mark, { at: 0 }]));
  let i = 0;
  outer: while (i < text.length) {
    const ch = text[i]!;
    if (ch === "@") {
      MENTION.lastIndex = i;
      const m = MENTION.exec(text);
      if (m) {
        flush();
        out.push({ kind: "mention", name: m[1]!, id: m[2]! });
        i += m[0].length;
        continue;
      }
    }
    if ((ch === "h" || ch === "H") && (i === 0 || !/[A-Za-z0-9]/.test(text[i - 1]!))) {
      LINK.lastIndex = i;
      const m = LINK.exec(text);
      if (m) {
        const url = m[0].replace(LINK_TRAIL, "");
        if (/^https?:\/\/[^/]/i.test(url)) {
          flush();
          out.push({ kind: "link", url, label: linkLabel(url) });
          i += url.length;
          continue;
        }
      }
    }
    if (depth < MAX_DEPTH) {
      for (const { mark, kind } of MARKERS) {
        if (!opensAt(text, i, mark)) continue;
        const end = firstAfter(close.get(mark)!, cursors.get(mark)!, i + mark.length + 1);
        if (end < 0) continue;
        const inner = text.slice(i + mark.length, end);
        flush();
        out.push(kind === "code" ? { kind, text: inner } : { kind, children: readPieces(inner, depth + 1) });
        i = end + mark.length;
        continue outer;
      }
    }
    plain += ch;
    i++;
  }
  flush();
  return out;
}

/** A comment's text as pieces: markers, mentions and links; everything else plain text. */
export function commentPieces(text: string): CommentPiece[] {
  return readPieces(text, 0);
}

/** An address the page may open: http or https only. */
export function openableUrl(text: string): string | null {
  try {
    const u = new URL(text.trim());
    return u.protocol === "http:" || u.protocol === "https:" ? u.toString() : null;
  } catch {
    return null;
  }
}

const GOOGLE: readonly [RegExp, string][] = [
  [/^docs\.google\.com\/document\//, "Google Doc"],
  [/^docs\.google\.com\/spreadsheets\//, "Google Sheet"],
  [/^docs\.google\.com\/presentation\//, "Google Slides"],
  [/^docs\.google\.com\/forms\//, "Google Form"],
  [/^drive\.google\.com\/(drive\/(u\/\d+\/)?folders|embeddedfolderview)/, "Google Drive folder"],
  [/^drive\.google\.com\/(file\/|open\b|uc\b)/, "Google Drive file"],
];

const LABEL_LIMIT = 48;

function decoded(path: string): string {
  try {
    return decodeURIComponent(path);
  } catch {
    // Escapes that do not decode: the address's own text.
    return path;
  }
}

/** A short label of a link: a Google document's kind, else host and path, shortened past 48 characters. */
export function linkLabel(url: string): string {
  let u: URL;
  try {
    u = new URL(url);
  } catch {
    return url;
  }
  const host = u.hostname.replace(/^www\./i, "");
  const hostPath = `${host}${u.pathname}`;
  for (const [re, label] of GOOGLE) if (re.test(hostPath)) return label;
  // The raw path, since URL() re-escapes what it cannot read.
  const rawPath = /^[a-z]+:\/\/[^/?#]*([^?#]*)/i.exec(url)?.[1] ?? u.pathname;
  const path = decoded(rawPath).replace(/\/$/, "");
  const tail = u.search ? "?…" : u.hash ? "#…" : "";
  const full = `${host}${path}${tail}`;
  if (full.length <= LABEL_LIMIT) return full;
  const parts = path.split("/").filter(Boolean);
  let last = parts[parts.length - 1] ?? "";
  if (last.length > 18) last = `${last.slice(0, 16)}…`;
  if (parts.length <= 1) return `${host}/${last}`;
  return `${host}/${parts[0]}/…/${last}`;
}

/** A duration of statistics and history: minutes under an hour, hours under two days, else days. */
export function statDuration(ms: number): string {
  const minutes = ms / 60_000;
  if (minutes < 60) return `${Math.max(1, Math.round(minutes))} min`;
  const hours = minutes / 60;
  if (hours < 48) return `${hours.toFixed(1)} h`;
  return `${(hours / 24).toFixed(1)} days`;
}

type Row = Record<string, unknown>;

function str(v: unknown): string | null {
  return typeof v === "string" && v !== "" ? v : typeof v === "number" ? String(v) : null;
}

function named(v: unknown): string | null {
  if (v && typeof v === "object") {
    const o = v as Row;
    return str(o.name) ?? str(o.full_name) ?? str(o.email);
  }
  return str(v);
}

const PRIORITY_WORDS: Record<string, string> = { "1": "Urgent", "2": "High", "3": "Normal", "4": "Low" };
const priorityWord = (v: unknown) => (v == null || v === "" ? "None" : (PRIORITY_WORDS[String(v)] ?? String(v)));

const AUTOMATION_WORDS: Record<string, string> = {
  set_progress: "set the progress",
  progress: "set the progress",
  set_priority: "set the priority",
  priority: "set the priority",
  assign: "assigned somebody",
  add_tag: "added a tag",
  tag: "added a tag",
  set_status: "moved the status",
  status: "moved the status",
  comment: "left a comment",
};

/** The details of an activity row (its `meta` object), or none. */
function detailsOf(row: Row): Row {
  const v = row.meta;
  return v && typeof v === "object" && !Array.isArray(v) ? (v as Row) : {};
}

/** The sentence after the actor's name of one activity row. */
export function activityText(row: Row, dateText: (iso: string) => string = (s) => s): string {
  const verb = str(row.verb) ?? "";
  const d = detailsOf(row);
  const from = named(d.from);
  const to = named(d.to);
  switch (verb) {
    case "created":
      return "created this task";
    case "status": {
      if (d.list_changed || d.to_list || d.moved_list) {
        return from && to ? `moved it to another list, from ${from} to ${to}` : "moved it to another list";
      }
      const reason = str(d.reason);
      const move = from ? `moved it from ${from} to ${to ?? "another status"}` : `moved it to ${to ?? "another status"}`;
      return `${move}${reason ? ` (${reason})` : ""}`;
    }
    case "state": {
      const state = named(d.state) ?? to;
      const previous = named(d.previous) ?? from;
      const reason = str(d.reason);
      if (!state) return `cleared the hold${previous ? ` ${previous}` : ""} — this status has no state`;
      return `set the state to ${state}${previous ? ` (was ${previous})` : ""}${reason ? ` · ${reason}` : ""}`;
    }
    case "renamed":
      return `renamed it to ${named(d.name) ?? to ?? ""}`;
    case "due_date": {
      const date = str(d.date) ?? str(d.to);
      return date ? `set the due date to ${dateText(date)}` : "cleared the due date";
    }
    case "priority":
      return `changed priority from ${priorityWord(d.from)} to ${priorityWord(d.to)}`;
    case "assigned":
    case "unassigned":
      return `${verb} ${named(d.person) ?? named(d.user) ?? named(d.name) ?? "someone"}`;
    case "tagged":
    case "untagged":
      return `${verb === "tagged" ? "added the tag" : "removed the tag"} ${named(d.tag) ?? named(d.name) ?? ""}`.trimEnd();
    case "trashed":
      return "moved this task to Trash";
    case "restored":
      return "restored this task from Trash";
    case "archived":
      return "archived this task";
    case "unarchived":
      return "unarchived this task";
    case "described":
      return "edited the description";
    case "commented":
      return "commented";
    case "automated":
    case "automation_failed": {
      const rule = named(d.rule) ?? str(d.rule_name) ?? "";
      const words = (list: unknown) =>
        (Array.isArray(list) ? list : [])
          .map((a) => AUTOMATION_WORDS[String(typeof a === "object" && a ? ((a as Row).type ?? "") : a)])
          .filter((w): w is string => !!w);
      const did = words(d.actions);
      const failed = words(d.failed);
      const error = str(d.error);
      let text = `the rule ${rule} ${did.length > 0 ? did.join(", ") : "ran"}`;
      if (failed.length > 0) text += ` — and could not ${failed.join(", ")}${error ? ` (${error})` : ""}`;
      return text;
    }
    default:
      return verb || "did something";
  }
}

/** The chip an activity row belongs to. */
export function activityGroup(row: Row): "Status" | "State" | "Assignee" | "Tags" | "Dates" | "Other" {
  const verb = str(row.verb) ?? "";
  if (verb === "status") return "Status";
  if (verb === "state") return "State";
  if (verb === "assigned" || verb === "unassigned") return "Assignee";
  if (verb === "tagged" || verb === "untagged") return "Tags";
  if (verb === "due_date" || verb === "start_date") return "Dates";
  return "Other";
}

/** Minutes as whole hours and minutes, both always shown ("0h 0m", "2h 5m"): the time in a status. */
export function statusTime(minutes: number): string {
  const whole = Math.max(0, Math.round(minutes));
  return `${Math.floor(whole / 60)}h ${whole % 60}m`;
}

/**
 * "In this status" from the task's status plan row (`actual_minutes` in all
 * visits, `current_minutes` in this one, `visits`, `planned_minutes`, and
 * `budget_percent` when the plan is a share of the estimate): the time here,
 * against the plan, and the visit when it came back.
 */
export function inStatusText(row: Row, hasEstimate: boolean, minutes: (m: number) => string): { text: string; over: boolean } {
  if (row.budget_percent != null && row.planned_minutes == null && !hasEstimate) {
    return { text: "this status is budgeted as a share of the estimate — set an estimate to see the target", over: false };
  }
  const n = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : null);
  const total = n(row.actual_minutes) ?? 0;
  const now = n(row.current_minutes) ?? total;
  const planned = n(row.planned_minutes);
  const visits = n(row.visits) ?? 1;
  let text = minutes(now);
  const over = planned != null && now > planned;
  if (planned != null) text += ` of ${minutes(planned)} planned${over ? ` · over by ${minutes(now - planned)}` : ""}`;
  if (visits > 1) text += ` · visit ${visits} · ${minutes(total)} here in all`;
  return { text, over };
}

/**
 * When the task's recorded history began later than the task itself (it was
 * made before the service kept history): the first stay's start, else null.
 * A minute's slack covers the moment between making a task and its first row.
 */
export function historyBeganLate(createdAt: string | null | undefined, statusRows: readonly Row[]): number | null {
  const created = typeof createdAt === "string" ? Date.parse(createdAt) : NaN;
  if (Number.isNaN(created)) return null;
  const starts = statusRows.map((r) => (typeof r.entered_at === "string" ? Date.parse(r.entered_at) : NaN)).filter((t) => !Number.isNaN(t));
  if (starts.length === 0) return null;
  const first = Math.min(...starts);
  return first - created > 60_000 ? first : null;
}

export interface Stay {
  statusId: string | null;
  from: number;
  to: number;
  /** Time on hold inside this stay, and how many holds began in it. */
  holdMs: number;
  holds: number;
  states: { state: string; from: number; to: number }[];
  row: Row;
}

const at = (v: unknown, fallback: number) => {
  const t = typeof v === "string" ? Date.parse(v) : NaN;
  return Number.isNaN(t) ? fallback : t;
};

/** Each stay in a status, in order, with the state changes inside it and its time on hold. */
export function statusStays(statusRows: readonly Row[], stateRows: readonly Row[], isHold: (state: string) => boolean, now: number): Stay[] {
  const states = stateRows
    .map((r) => ({ state: String(r.state ?? ""), from: at(r.entered_at, now), to: at(r.left_at, now) }))
    .sort((a, b) => a.from - b.from);
  return [...statusRows]
    .map((r) => ({ r, from: at(r.entered_at, now), to: at(r.left_at, now) }))
    .sort((a, b) => a.from - b.from)
    .map(({ r, from, to }) => {
      const inside = states
        .filter((s) => s.from < to && s.to > from)
        .map((s) => ({ ...s, from: Math.max(s.from, from), to: Math.min(s.to, to) }));
      const held = inside.filter((s) => isHold(s.state));
      return {
        statusId: typeof r.status_id === "string" ? r.status_id : null,
        from,
        to,
        holdMs: held.reduce((sum, s) => sum + (s.to - s.from), 0),
        holds: held.filter((s) => s.from >= from && stateRows.some((x) => at(x.entered_at, now) === s.from)).length,
        states: inside,
        row: r,
      };
    });
}

export interface StatusTotal {
  statusId: string | null;
  ms: number;
  holdMs: number;
  /** Time in each operational state within this status. */
  byState: Record<string, number>;
}

/** Total time by status over the stays, in first-seen order, split by state; the states seen, in first-seen order; and the whole. */
export function timeByStatus(stays: readonly Stay[]): { totals: StatusTotal[]; states: string[]; whole: number } {
  const totals: StatusTotal[] = [];
  const states: string[] = [];
  for (const s of stays) {
    let t = totals.find((x) => x.statusId === s.statusId);
    if (!t) totals.push((t = { statusId: s.statusId, ms: 0, holdMs: 0, byState: {} }));
    t.ms += s.to - s.from;
    t.holdMs += s.holdMs;
    for (const x of s.states) {
      if (!states.includes(x.state)) states.push(x.state);
      t.byState[x.state] = (t.byState[x.state] ?? 0) + (x.to - x.from);
    }
  }
  return { totals, states, whole: totals.reduce((sum, t) => sum + t.ms, 0) };
}
