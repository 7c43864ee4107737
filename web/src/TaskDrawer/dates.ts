/** Dates typed into the drawer's date fields, and the values saved from them. */

export const FIRST_YEAR = 2000;
export const LAST_YEAR = 2100;

export type TypedDate = { ok: true; date: { y: number; m: number; d: number } } | { ok: false; message: string };

/** A typed date ("2025-03-04"): the date, or why it is refused. */
export function readTypedDate(text: string): TypedDate {
  const m = /^\s*(\d{1,6})-(\d{1,2})-(\d{1,2})\s*$/.exec(text);
  if (!m) return { ok: false, message: "That is not a date." };
  const y = Number(m[1]);
  const mo = Number(m[2]);
  const d = Number(m[3]);
  const probe = new Date(2000, mo - 1, d);
  if (mo < 1 || mo > 12 || d < 1 || probe.getMonth() !== mo - 1 || probe.getDate() !== d) {
    return { ok: false, message: "That is not a date." };
  }
  if (y < FIRST_YEAR || y > LAST_YEAR) {
    return { ok: false, message: `The year ${y} looks like a slip — dates here run from ${FIRST_YEAR} to ${LAST_YEAR}.` };
  }
  if (new Date(y, mo - 1, d).getDate() !== d) return { ok: false, message: "That is not a date." };
  return { ok: true, date: { y, m: mo, d } };
}

const pad = (n: number) => String(n).padStart(2, "0");

/** The local date and time as an ISO time, as the service keeps it. */
export function localIso(y: number, m: number, d: number, hour = 0, minute = 0): string {
  return new Date(y, m - 1, d, hour, minute).toISOString();
}

/** The local "yyyy-mm-dd" of a stored time, or "". */
export function localDay(iso: string | null | undefined): string {
  if (!iso) return "";
  const t = new Date(iso);
  if (Number.isNaN(t.getTime())) return "";
  return `${t.getFullYear()}-${pad(t.getMonth() + 1)}-${pad(t.getDate())}`;
}

/** The local hour and minute of a stored time. */
export function localTime(iso: string | null | undefined): { hour: number; minute: number } {
  const t = iso ? new Date(iso) : null;
  return t && !Number.isNaN(t.getTime()) ? { hour: t.getHours(), minute: t.getMinutes() } : { hour: 17, minute: 0 };
}

/** The days of a month grid starting on Monday: leading days of the month before, then the month's. */
export function monthGrid(year: number, month: number): { y: number; m: number; d: number; inMonth: boolean }[] {
  const first = new Date(year, month - 1, 1);
  const lead = (first.getDay() + 6) % 7;
  const out: { y: number; m: number; d: number; inMonth: boolean }[] = [];
  for (let i = -lead; out.length < 42; i++) {
    const t = new Date(year, month - 1, 1 + i);
    out.push({ y: t.getFullYear(), m: t.getMonth() + 1, d: t.getDate(), inMonth: t.getMonth() === month - 1 });
  }
  return out;
}
