/** What a list row says: its correspondent, its spoken name and its dates. */
import type { MessageRow } from "../lib/store/types";

/**
 * The person a row shows: the To recipients ("To " and their names, else
 * addresses) for rows the store marks outgoing (drafts and rows of a folder
 * whose role is sent) that have recipients; otherwise the sender.
 */
export function correspondent(row: Pick<MessageRow, "outgoing" | "draft" | "recipients" | "from_name" | "from_addr">): string {
  if (row.outgoing ?? row.draft) {
    const to = row.recipients.filter((r) => r.kind.toLowerCase() === "to");
    if (to.length > 0) return `To ${to.map((r) => r.name?.trim() || r.address).join(", ")}`;
  }
  return row.from_name?.trim() || row.from_addr?.trim() || "(unknown sender)";
}

export function subjectText(row: Pick<MessageRow, "subject">): string {
  return row.subject?.trim() || "(no subject)";
}

/** The accessible name of a row; a conversation of more than one message says how many. */
export function rowLabel(row: MessageRow): string {
  const base = `${correspondent(row)}, ${subjectText(row)}`;
  return (row.count ?? 1) > 1 ? `${base}, ${row.count} messages` : base;
}

/** Short weekday, day, short month, hour and minute: when a reminder or a scheduled send comes. */
export function shortWhen(ms: number, locale?: string): string {
  return new Date(ms).toLocaleString(locale, {
    weekday: "short",
    day: "numeric",
    month: "short",
    hour: "2-digit",
    minute: "2-digit",
  });
}

const DAY = 86_400_000;

/** Whole days from `ms` to `now`. */
export function daysSince(ms: number, now: number = Date.now()): number {
  return Math.max(0, Math.floor((now - ms) / DAY));
}
