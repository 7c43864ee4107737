/** Answering an invitation: the iTIP REPLY sent to its organiser, and the answer kept per UID. */
import type { MailAccount } from "../accounts/account";
import { ownAddresses } from "../accounts/account";
import type { SqlApi } from "../store/sqlApi";
import { kvGet, kvSet } from "../store/kv";
import { parseContentLine, unescapeText, unfoldLines, type ContentLine } from "../format/icalendar";

export type InviteAnswer = "ACCEPTED" | "TENTATIVE" | "DECLINED";

export const ANSWER_WORDS: Record<InviteAnswer, string> = { ACCEPTED: "Accepted", TENTATIVE: "Tentative", DECLINED: "Declined" };

export interface InviteReply {
  ics: string;
  organizer: { name: string | null; address: string };
  summary: string;
  /** Whether one of my addresses is among the invitation's attendees. */
  named: boolean;
}

const encoder = new TextEncoder();

/** Folds one content line at 75 octets (74 after the first), never inside a character. */
export function foldCalendarLine(line: string): string {
  if (encoder.encode(line).length <= 75) return line;
  const pieces: string[] = [];
  let piece = "";
  let size = 0;
  for (const ch of line) {
    const n = encoder.encode(ch).length;
    const room = pieces.length === 0 ? 75 : 74;
    if (size + n > room) {
      pieces.push(piece);
      piece = "";
      size = 0;
    }
    piece += ch;
    size += n;
  }
  pieces.push(piece);
  return pieces.join("\r\n ");
}

/** Splits at `sep` outside double quotes. */
function splitParams(text: string): string[] {
  const out: string[] = [];
  let quoted = false;
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    if (text[i] === '"') quoted = !quoted;
    else if (text[i] === ";" && !quoted) {
      out.push(text.slice(start, i));
      start = i + 1;
    }
  }
  out.push(text.slice(start));
  return out;
}

function mailtoOf(value: string): string | null {
  const m = /mailto:([^;,\s]+)/i.exec(value);
  return m ? m[1].toLowerCase() : null;
}

/** The part of a raw line before its first colon outside double quotes. */
function headOf(raw: string): string {
  let quoted = false;
  for (let i = 0; i < raw.length; i++) {
    if (raw[i] === '"') quoted = !quoted;
    else if (raw[i] === ":" && !quoted) return raw.slice(0, i);
  }
  return raw;
}

function stampNow(now: Date): string {
  return now.toISOString().replace(/[-:]/g, "").slice(0, 15) + "Z";
}

const KEPT = ["UID", "SEQUENCE", "RECURRENCE-ID", "DTSTART", "DTEND", "DURATION", "SUMMARY", "ORGANIZER"];

/**
 * The REPLY to an invitation, with the given answer, from the first of my
 * accounts named among its attendees (else from the first account); null
 * unless it is a REQUEST with a UID and an organiser who is not me.
 */
export function inviteReply(text: string, accounts: readonly MailAccount[], answer: InviteAnswer, now = new Date()): InviteReply | null {
  const timezones: { tzid: string; lines: string[] }[] = [];
  const kept = new Map<string, ContentLine>();
  const attendees: ContentLine[] = [];
  let method: string | null = null;
  let zone: { tzid: string; lines: string[] } | null = null;
  let depth = 0; // components nested inside the event
  let state: "before" | "event" | "after" = "before";
  for (const raw of unfoldLines(text)) {
    const line = parseContentLine(raw);
    if (!line) continue;
    const value = line.value.trim().toUpperCase();
    if (zone) {
      zone.lines.push(raw);
      if (line.name === "TZID" && !zone.tzid) zone.tzid = line.value.trim();
      if (line.name === "END" && value === "VTIMEZONE") {
        timezones.push(zone);
        zone = null;
      }
      continue;
    }
    if (state !== "event") {
      if (line.name === "BEGIN" && value === "VTIMEZONE") zone = { tzid: "", lines: [raw] };
      else if (line.name === "METHOD" && state === "before") method = value;
      else if (line.name === "BEGIN" && value === "VEVENT" && state === "before") state = "event";
      continue;
    }
    if (line.name === "BEGIN") depth++;
    else if (line.name === "END") {
      if (depth === 0 && value === "VEVENT") state = "after";
      else depth = Math.max(0, depth - 1);
    } else if (depth === 0) {
      if (line.name === "ATTENDEE") attendees.push(line);
      else if (KEPT.includes(line.name) && !kept.has(line.name)) kept.set(line.name, line);
    }
  }
  const uid = kept.get("UID");
  const organizer = kept.get("ORGANIZER");
  if (method !== "REQUEST" || !uid || !organizer) return null;
  const organizerAddress = mailtoOf(organizer.value);
  const mine = ownAddresses(accounts);
  if (!organizerAddress || mine.includes(organizerAddress) || accounts.length === 0) return null;

  const me = attendees.find((a) => {
    const address = mailtoOf(a.value);
    return address !== null && mine.includes(address);
  });
  let attendee: string;
  if (me) {
    const [, ...params] = splitParams(headOf(me.raw));
    const rest = params.filter((p) => !/^\s*(PARTSTAT|RSVP)\s*=/i.test(p));
    attendee = ["ATTENDEE", ...rest, `PARTSTAT=${answer}`].join(";") + ":" + me.value.trim();
  } else {
    const first = accounts[0];
    const name = first.name.trim() ? `;CN="${first.name.trim().replace(/"/g, "'")}"` : "";
    attendee = `ATTENDEE${name};PARTSTAT=${answer}:mailto:${first.address.toLowerCase()}`;
  }

  const used = new Set(["DTSTART", "DTEND", "RECURRENCE-ID"].map((n) => kept.get(n)?.params.TZID).filter((z): z is string => !!z));
  const sequence = Number(kept.get("SEQUENCE")?.value.trim() ?? "0");
  const lines = ["BEGIN:VCALENDAR", "PRODID:-//Helmardtronix//Varnoke Mail//EN", "VERSION:2.0", "METHOD:REPLY"];
  for (const z of timezones) if (used.has(z.tzid)) lines.push(...z.lines);
  lines.push("BEGIN:VEVENT", uid.raw);
  if (Number.isInteger(sequence) && sequence !== 0) lines.push(`SEQUENCE:${sequence}`);
  const raw = (name: string) => kept.get(name)?.raw;
  lines.push(...[raw("RECURRENCE-ID"), `DTSTAMP:${stampNow(now)}`, raw("DTSTART"), raw("DTEND") ?? raw("DURATION"), raw("SUMMARY"), organizer.raw, attendee].filter((l): l is string => !!l));
  lines.push("END:VEVENT", "END:VCALENDAR");
  const summary = kept.get("SUMMARY");
  return {
    ics: lines.map(foldCalendarLine).join("\r\n") + "\r\n",
    organizer: { name: organizer.params.CN ? unescapeText(organizer.params.CN).trim() || null : null, address: organizerAddress },
    summary: summary ? unescapeText(summary.value).replace(/\s*\n\s*/g, " ").trim() : "",
    named: me !== undefined,
  };
}

/** The kv key of the answer given to an invitation. */
export function rsvpKey(uid: string, recurrenceId?: string | null): string {
  return recurrenceId ? `rsvp:${uid}#${recurrenceId}` : `rsvp:${uid}`;
}

export async function readRsvp(sql: SqlApi, uid: string): Promise<InviteAnswer | null> {
  const value = await kvGet<string>(sql, rsvpKey(uid));
  return value === "ACCEPTED" || value === "TENTATIVE" || value === "DECLINED" ? value : null;
}

export async function writeRsvp(sql: SqlApi, uid: string, answer: InviteAnswer): Promise<void> {
  await kvSet(sql, rsvpKey(uid), answer);
}
