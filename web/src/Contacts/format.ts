/** How the Contacts tab writes birthdays, labels and postal addresses. */
import { birthdayParts, type PostalAddress } from "../lib/contacts/person";

/** A stored birthday as the day and the full month name in the user's locale, and the year when known; "" for anything else. */
export function birthdayText(stored: string | null | undefined): string {
  const b = birthdayParts(stored);
  if (!b) return "";
  const date = new Date(2000, b.month - 1, b.day);
  const dayMonth = new Intl.DateTimeFormat(undefined, { day: "numeric", month: "long" }).format(date);
  return b.year === null ? dayMonth : `${dayMonth} ${b.year}`;
}

/** A stored birthday as the editor shows it: day/month/year or day/month. */
export function birthdayInput(stored: string | null | undefined): string {
  const b = birthdayParts(stored);
  if (!b) return stored ?? "";
  const dm = `${String(b.day).padStart(2, "0")}/${String(b.month).padStart(2, "0")}`;
  return b.year === null ? dm : `${dm}/${b.year}`;
}

/** "Today", or the short weekday, day and month of a coming date. */
export function soonText(when: Date, today: Date = new Date()): string {
  if (when.toDateString() === today.toDateString()) return "Today";
  return new Intl.DateTimeFormat(undefined, { weekday: "short", day: "numeric", month: "short" }).format(when);
}

/** A label with a capital first letter. */
export function labelText(label: string): string {
  return label.charAt(0).toUpperCase() + label.slice(1);
}

/** The lines of a postal address: street, then postcode and city, then region, then country; empty lines left out. */
export function addressLines(a: PostalAddress): string[] {
  return [...a.street.split("\n"), [a.postcode, a.city].filter(Boolean).join(" "), a.region, a.country].filter((l) => l.trim() !== "");
}
