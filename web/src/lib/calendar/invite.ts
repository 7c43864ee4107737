/** Reading calendar invitations (iCalendar text) into the summary kept with a message. */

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

/** Reads an invitation's calendar text; null when it holds no event with a UID and a start. */
export function readInvite(_text: string): InviteInfo | null {
  throw new Error("not implemented");
}

/** Converts a wall-clock date-time (no zone) in an IANA zone to UTC ISO text. */
export function zonedToUtc(_local: string, _zone: string): string | null {
  throw new Error("not implemented");
}
