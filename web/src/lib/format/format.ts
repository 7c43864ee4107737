/** Formatters of sizes and dates for lists and details. */

/** A byte count as "1023 B", "2 KB", "1.5 MB" or "3.00 GB". */
export function formatBytes(n: number): string {
  if (n < 1024) return `${n} B`;
  if (n < 1048576) return `${Math.round(n / 1024)} KB`;
  if (n < 1024 ** 3) return `${(n / 1048576).toFixed(1)} MB`;
  return `${(n / 1024 ** 3).toFixed(2)} GB`;
}

function startOfDay(d: Date): Date {
  return new Date(d.getFullYear(), d.getMonth(), d.getDate());
}

/**
 * The date column of a list: the time for today, the short weekday within
 * the six days before, day and month in this year, else day, month and year.
 */
export function listDate(ms: number, now: number = Date.now(), locale?: string): string {
  const d = new Date(ms);
  const today = startOfDay(new Date(now));
  if (d >= today && d < new Date(today.getFullYear(), today.getMonth(), today.getDate() + 1)) {
    return d.toLocaleTimeString(locale, { hour: "2-digit", minute: "2-digit" });
  }
  const weekAgo = new Date(today.getFullYear(), today.getMonth(), today.getDate() - 6);
  if (d >= weekAgo && d < today) return d.toLocaleDateString(locale, { weekday: "short" });
  if (d.getFullYear() === today.getFullYear()) return d.toLocaleDateString(locale, { day: "numeric", month: "short" });
  return d.toLocaleDateString(locale, { day: "numeric", month: "short", year: "numeric" });
}

/** Weekday, day, month, year, hour and minute, as in a message's header. */
export function fullDateTime(ms: number, locale?: string): string {
  return new Date(ms).toLocaleString(locale, {
    weekday: "short",
    day: "numeric",
    month: "short",
    year: "numeric",
    hour: "2-digit",
    minute: "2-digit",
  });
}

/** A moment in the short weekday, day, short month, 2-digit hour and minute form ("Mon 3 Mar, 08:00"). */
export function shortWhen(ms: number, locale?: string): string {
  return new Intl.DateTimeFormat(locale, { weekday: "short", day: "numeric", month: "short", hour: "2-digit", minute: "2-digit" }).format(new Date(ms));
}
