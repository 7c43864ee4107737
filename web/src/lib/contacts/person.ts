/**
 * The person record of the address book and its value rules: cleaning a
 * record, birthdays typed or imported in the common forms, and pictures as
 * `data:` URLs. Nothing here touches the database.
 */
import { foldText } from "../store/fold";

export interface LabelledValue {
  value: string;
  label: string | null;
}

export interface PostalAddress {
  label: string | null;
  /** May hold several lines. */
  street: string;
  city: string;
  region: string;
  postcode: string;
  country: string;
}

export interface ContactPerson {
  id: string;
  /** The display name; empty only while editing. */
  name: string;
  company: string | null;
  note: string | null;
  /** Lower-case addresses in the person's order. */
  emails: LabelledValue[];
  phones: LabelledValue[];
  /** `YYYY-MM-DD`, or `--MM-DD` without a year. */
  birthday: string | null;
  addresses: PostalAddress[];
  /** A `data:` URL of a JPEG, PNG, GIF or WebP picture. */
  photo: string | null;
  /** Group ids. */
  groups: string[];
}

/** The longest picture kept, in characters of its `data:` URL. */
export const MAX_PHOTO_CHARS = 700_040;

/** The address form every stored e-mail address has. */
export const ADDRESS_FORM = /^[^\s@,;<>]+@[^\s@,;<>]+\.[^\s@,;<>]+$/;

/** A person with nothing filled in. */
export function emptyPerson(id: string): ContactPerson {
  return { id, name: "", company: null, note: null, emails: [], phones: [], birthday: null, addresses: [], photo: null, groups: [] };
}

const DAYS_IN_MONTH = [31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31];

const ISO_DATE = /^(\d{4})-?(\d{2})-?(\d{2})(?:T.*)?$/;
const NO_YEAR = /^--(\d{2})-?(\d{2})$/;
const TYPED = /^(\d{1,2})[/.-](\d{1,2})(?:[/.-](\d{2,4}))?$/;

const pad = (n: number, width = 2) => String(n).padStart(width, "0");

/**
 * A birthday as stored (`YYYY-MM-DD`, or `--MM-DD` without a year), from an
 * ISO date or date-time, `--MM-DD`, or day/month[/year] typed with `/`, `.`
 * or `-` (month first when only that reading is a date). Null when the text
 * is no date. The year is left out when it is `omitYear` (the marker some
 * address books write for "no year"), before 1800, or 0000.
 */
export function parseBirthday(text: string | null | undefined, omitYear?: string | number | null): string | null {
  const t = (text ?? "").trim();
  if (t === "") return null;
  let year: number | null = null;
  let month: number;
  let day: number;
  let m: RegExpMatchArray | null;
  if ((m = t.match(ISO_DATE))) {
    year = Number(m[1]);
    month = Number(m[2]);
    day = Number(m[3]);
  } else if ((m = t.match(NO_YEAR))) {
    month = Number(m[1]);
    day = Number(m[2]);
  } else if ((m = t.match(TYPED))) {
    day = Number(m[1]);
    month = Number(m[2]);
    if (month > 12 && day <= 12) [day, month] = [month, day];
    if (m[3] !== undefined) {
      year = Number(m[3]);
      if (m[3].length === 2) {
        const now = new Date().getFullYear() % 100;
        year += year > now ? 1900 : 2000;
      }
    }
  } else {
    return null;
  }
  if (month < 1 || month > 12 || day < 1 || day > DAYS_IN_MONTH[month - 1]) return null;
  const omit = omitYear == null || String(omitYear).trim() === "" ? null : Number(String(omitYear).trim());
  if (year !== null && (year === omit || year < 1800)) year = null;
  return year === null ? `--${pad(month)}-${pad(day)}` : `${pad(year, 4)}-${pad(month)}-${pad(day)}`;
}

/** The month, day and year (null without one) of a stored birthday, or null when it is not one. */
export function birthdayParts(stored: string | null | undefined): { year: number | null; month: number; day: number } | null {
  const m = (stored ?? "").match(/^(?:(\d{4})|-)-(\d{2})-(\d{2})$/);
  if (!m) return null;
  return { year: m[1] === undefined ? null : Number(m[1]), month: Number(m[2]), day: Number(m[3]) };
}

const PHOTO = /^data:image\/(?:jpeg|png|gif|webp);base64,[A-Za-z0-9+/]*=*$/;

/** The picture when it is a base64 `data:` URL of a JPEG, PNG, GIF or WebP image of at most 700,040 characters, else null. */
export function checkPhoto(value: string | null | undefined): string | null {
  if (typeof value !== "string" || value.length > MAX_PHOTO_CHARS) return null;
  return PHOTO.test(value) ? value : null;
}

const trimOrNull = (v: string | null | undefined) => {
  const t = (v ?? "").trim();
  return t === "" ? null : t;
};

/** Strips a leading `mailto:` and lower-cases an address. */
export function cleanAddress(value: string): string {
  return value.trim().replace(/^mailto:/i, "").trim().toLowerCase();
}

/** A person record cleaned: trimmed texts, addresses lower-cased and each once, empty rows dropped, the value rules applied. */
export function normalisePerson(p: ContactPerson): ContactPerson {
  const seen = new Set<string>();
  const emails: LabelledValue[] = [];
  for (const e of p.emails ?? []) {
    const value = cleanAddress(e.value ?? "");
    if (value === "" || seen.has(value)) continue;
    seen.add(value);
    emails.push({ value, label: trimOrNull(e.label) });
  }
  const phones = (p.phones ?? [])
    .map((ph) => ({ value: (ph.value ?? "").trim(), label: trimOrNull(ph.label) }))
    .filter((ph) => ph.value !== "");
  const addresses = (p.addresses ?? [])
    .map((a) => ({
      label: trimOrNull(a.label),
      street: (a.street ?? "").replace(/\r\n?/g, "\n").trim(),
      city: (a.city ?? "").trim(),
      region: (a.region ?? "").trim(),
      postcode: (a.postcode ?? "").trim(),
      country: (a.country ?? "").trim(),
    }))
    .filter((a) => a.street || a.city || a.region || a.postcode || a.country);
  return {
    id: p.id,
    name: (p.name ?? "").trim(),
    company: trimOrNull(p.company),
    note: trimOrNull(p.note?.replace(/\r\n?/g, "\n")),
    emails,
    phones,
    birthday: parseBirthday(p.birthday),
    addresses,
    photo: checkPhoto(p.photo),
    groups: [...new Set(p.groups ?? [])],
  };
}

/** The text a person is searched by: name, company and every address, whole and split at its punctuation. */
export function personFolded(name: string, company: string | null, emails: readonly LabelledValue[]): string {
  const parts = [name, company ?? ""];
  for (const e of emails) parts.push(e.value, e.value.replace(/[@._+-]+/g, " "));
  return foldText(parts.join(" ")).replace(/\s+/g, " ").trim();
}

/** The name a person is stored under: the name, else the company, else the first address. */
export function storedName(p: ContactPerson): string {
  return p.name || p.company || p.emails[0]?.value || "";
}

/** Makes a text safe inside a LIKE pattern with `escape '\'`. */
export function likeEscape(text: string): string {
  return text.replace(/[\\%_]/g, (c) => `\\${c}`);
}
