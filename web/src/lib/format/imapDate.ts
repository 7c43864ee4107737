/**
 * The IMAP date forms (RFC 3501): date-time for APPEND and INTERNALDATE
 * ("05-Mar-2025 09:04:00 +0000") and the day of a SEARCH SINCE ("5-Mar-2025").
 * Every layer that writes or reads them uses these.
 */

const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
const two = (n: number) => String(n).padStart(2, "0");

/** An IMAP date-time in UTC, such as 05-Mar-2025 09:04:00 +0000. */
export function imapDateTime(date: Date | number): string {
  const d = typeof date === "number" ? new Date(date) : date;
  return (
    `${two(d.getUTCDate())}-${MONTHS[d.getUTCMonth()]}-${d.getUTCFullYear()} ` +
    `${two(d.getUTCHours())}:${two(d.getUTCMinutes())}:${two(d.getUTCSeconds())} +0000`
  );
}

/** A search day of a UTC day given as yyyy-mm-dd, such as 5-Mar-2025. */
export function imapSearchDate(day: string): string {
  const d = new Date(`${day}T00:00:00Z`);
  return `${d.getUTCDate()}-${MONTHS[d.getUTCMonth()]}-${d.getUTCFullYear()}`;
}

const DATE_TIME = /^\s*(\d{1,2})-([A-Za-z]{3})-(\d{4})\s+(\d{2}):(\d{2}):(\d{2})(?:\s+([+-])(\d{2})(\d{2}))?/;
const STRICT_DATE_TIME = /^[ \d]?\d-(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)-\d{4} \d{2}:\d{2}:\d{2} [+-]\d{4}$/;

/** Whether `text` is an IMAP date-time as a command may carry it. */
export function isImapDateTime(text: string): boolean {
  return STRICT_DATE_TIME.test(text);
}

/** Reads an IMAP date-time ("7-Feb-2026 09:05:00 +0200"); null when it is not one or names no real month. */
export function parseImapDateTime(text: string): Date | null {
  const m = DATE_TIME.exec(text);
  if (!m) return null;
  const month = MONTHS.findIndex((name) => name.toLowerCase() === m[2].toLowerCase());
  if (month < 0) return null;
  const offsetMin = m[7] ? (m[7] === "-" ? -1 : 1) * (Number(m[8]) * 60 + Number(m[9])) : 0;
  const t = Date.UTC(Number(m[3]), month, Number(m[1]), Number(m[4]), Number(m[5]), Number(m[6])) - offsetMin * 60000;
  return Number.isNaN(t) ? null : new Date(t);
}
