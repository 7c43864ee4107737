/**
 * Add-event links: a meeting as "#add=" and its JSON in base64url. Both
 * directions normalise, so whatever is decoded is safe to save as an event.
 */

export interface AddEventLink {
  title: string;
  allDay: boolean;
  start: string | null;
  end: string | null;
  location: string | null;
  notes: string | null;
  rrule: string | null;
}

const PREFIX = "add=";
const LIMITS = { title: 200, location: 500, notes: 2000 } as const;
const DAY = /^\d{4}-\d{2}-\d{2}$/;
const DAY_TIME = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}$/;
const RULE = /^FREQ=(?:DAILY|WEEKLY|MONTHLY|YEARLY)(?:;[A-Z]+=[A-Za-z0-9,:+-]+)*$/;

/** Cuts a text to `limit` UTF-16 units with "…" at the end, never splitting a surrogate pair. */
function cut(text: string, limit: number): string {
  if (text.length <= limit) return text;
  let head = text.slice(0, limit - 1);
  const last = head.charCodeAt(head.length - 1);
  if (last >= 0xd800 && last <= 0xdbff) head = head.slice(0, -1);
  return head + "\u2026";
}

function textOf(value: unknown, limit: number): string | null {
  if (typeof value !== "string") return null;
  const trimmed = value.trim();
  return trimmed ? cut(trimmed, limit) : null;
}

/** The normal form of a payload; anything that is not an object counts as an empty one. */
export function normaliseAddEventLink(input: unknown): AddEventLink {
  const o = (input !== null && typeof input === "object" ? input : {}) as Record<string, unknown>;
  const candidate = o.allDay === true;
  const form = candidate ? DAY : DAY_TIME;
  let start = typeof o.start === "string" && form.test(o.start) ? o.start : null;
  let end = typeof o.end === "string" && form.test(o.end) ? o.end : null;
  if (start === null || (end !== null && !(end > start))) {
    start = null;
    end = null;
  }
  const rrule = start !== null && typeof o.rrule === "string" && RULE.test(o.rrule) ? o.rrule : null;
  return {
    title: textOf(o.title, LIMITS.title) ?? "New event",
    allDay: candidate && start !== null,
    start,
    end,
    location: textOf(o.location, LIMITS.location),
    notes: textOf(o.notes, LIMITS.notes),
    rrule,
  };
}

function toBase64Url(bytes: Uint8Array): string {
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

/** The fragment ("#add=…") of a meeting. */
export function encodeAddEventLink(payload: Partial<AddEventLink> | Record<string, unknown>): string {
  const json = JSON.stringify(normaliseAddEventLink(payload));
  return `#${PREFIX}${toBase64Url(new TextEncoder().encode(json))}`;
}

/** The meeting of a fragment (with or without "#"), or null when it is not an add-event link. */
export function decodeAddEventLink(fragment: string): AddEventLink | null {
  const text = fragment.startsWith("#") ? fragment.slice(1) : fragment;
  if (!text.startsWith(PREFIX)) return null;
  let b64 = text.slice(PREFIX.length).replace(/-/g, "+").replace(/_/g, "/");
  while (b64.length % 4 !== 0) b64 += "=";
  try {
    const binary = atob(b64);
    const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
    return normaliseAddEventLink(JSON.parse(new TextDecoder("utf-8").decode(bytes)));
  } catch {
    return null;
  }
}
