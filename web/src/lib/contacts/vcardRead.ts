/**
 * A vCard reader for versions 2.1, 3.0 and 4.0 as address books and phones
 * write them: quoted-printable values in any charset, folded lines, bare
 * 2.1 types, `itemN.` group prefixes, base64 and `data:` pictures, group
 * cards of both kinds. It never throws: what it cannot read is left out.
 */
import { decodeCharset } from "../mime/headers";
import { checkPhoto, parseBirthday, type PostalAddress } from "./person";
import { emptyCard, type ImportedCard } from "./card";

/** One property line. */
export interface VCardLine {
  /** Upper case, without a group prefix. */
  name: string;
  /** Upper-case parameter names to their lower-case values. */
  params: Map<string, string[]>;
  /** Parameters without `=`, lower case. */
  bare: string[];
  value: string;
}

const QP_MARK = /ENCODING=QUOTED-PRINTABLE|;QUOTED-PRINTABLE/i;

/** Joins quoted-printable soft line breaks; the joined line keeps its parameters, so further breaks join too. */
function joinSoftBreaks(lines: string[]): string[] {
  const out: string[] = [];
  for (let i = 0; i < lines.length; i++) {
    let line = lines[i];
    if (!line.endsWith("=") || !QP_MARK.test(line)) {
      out.push(line);
      continue;
    }
    const pieces: string[] = [];
    while (line.endsWith("=") && i + 1 < lines.length) {
      pieces.push(line.slice(0, -1));
      line = lines[++i];
    }
    pieces.push(line);
    out.push(pieces.join(""));
  }
  return out;
}

/** The index of the first `ch` outside double quotes, or -1. */
function indexOutsideQuotes(text: string, ch: string, from = 0): number {
  let quoted = false;
  for (let i = from; i < text.length; i++) {
    const c = text[i];
    if (c === '"') quoted = !quoted;
    else if (c === ch && !quoted) return i;
  }
  return -1;
}

function splitOutsideQuotes(text: string, ch: string): string[] {
  const parts: string[] = [];
  let start = 0;
  for (let i = indexOutsideQuotes(text, ch); i >= 0; i = indexOutsideQuotes(text, ch, start)) {
    parts.push(text.slice(start, i));
    start = i + 1;
  }
  parts.push(text.slice(start));
  return parts;
}

const unquote = (v: string) => (v.length >= 2 && v.startsWith('"') && v.endsWith('"') ? v.slice(1, -1) : v);

/** One line as name, parameters and value; null for a line without a colon outside quotes. */
export function parseLine(raw: string): VCardLine | null {
  const line = raw.trimEnd();
  const colon = indexOutsideQuotes(line, ":");
  if (colon < 0) return null;
  const [head, ...rest] = splitOutsideQuotes(line.slice(0, colon), ";");
  const dot = head.indexOf(".");
  const params = new Map<string, string[]>();
  const bare: string[] = [];
  for (const p of rest) {
    const eq = p.indexOf("=");
    if (eq < 0) {
      if (p.trim() !== "") bare.push(p.trim().toLowerCase());
      continue;
    }
    const key = p.slice(0, eq).trim().toUpperCase();
    const values = unquote(p.slice(eq + 1).trim())
      .split(",")
      .map((v) => unquote(v.trim()).toLowerCase());
    params.set(key, [...(params.get(key) ?? []), ...values]);
  }
  return { name: head.slice(dot + 1).trim().toUpperCase(), params, bare, value: line.slice(colon + 1) };
}

function isQuotedPrintable(l: VCardLine): boolean {
  return (l.params.get("ENCODING") ?? []).includes("quoted-printable") || l.bare.includes("quoted-printable");
}

/** The value's text: quoted-printable decoded in its charset (UTF-8 when none or unknown). */
export function valueText(l: VCardLine): string {
  if (!isQuotedPrintable(l)) return l.value;
  const v = l.value;
  const bytes = new Uint8Array(v.length);
  let n = 0;
  for (let i = 0; i < v.length; i++) {
    if (v[i] === "=" && /^[0-9A-Fa-f]{2}$/.test(v.slice(i + 1, i + 3))) {
      bytes[n++] = parseInt(v.slice(i + 1, i + 3), 16);
      i += 2;
    } else {
      bytes[n++] = v.charCodeAt(i) & 0xff;
    }
  }
  return decodeCharset(bytes.subarray(0, n), l.params.get("CHARSET")?.[0] ?? "utf-8");
}

/** Undoes vCard escapes: `\n` and `\N` are line breaks, `\,` `\;` `\:` `\\` the character. */
export function unescapeValue(text: string): string {
  return text.replace(/\\([nN,;:\\])/g, (_, c: string) => (c === "n" || c === "N" ? "\n" : c));
}

/** Splits a structured value at an unescaped separator; the parts stay escaped. */
export function splitEscaped(text: string, sep: ";" | ","): string[] {
  const parts: string[] = [];
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    if (text[i] === "\\") i++;
    else if (text[i] === sep) {
      parts.push(text.slice(start, i));
      start = i + 1;
    }
  }
  parts.push(text.slice(start));
  return parts;
}

const NOT_LABELS = new Set(["pref", "internet", "voice", "x400", "msg", "text", "quoted-printable", "charset", "encoding", "utf-8", "base64", "b"]);

function labelOf(l: VCardLine): string | null {
  for (const t of [...(l.params.get("TYPE") ?? []), ...l.bare]) {
    if (t === "" || NOT_LABELS.has(t)) continue;
    return t === "cell" ? "mobile" : t;
  }
  return null;
}

const stripUuid = (v: string) => v.trim().replace(/^urn:uuid:/i, "");

const PICTURE_TYPES: Record<string, string> = { jpeg: "jpeg", jpg: "jpeg", png: "png", gif: "gif", webp: "webp" };
const SIGNATURES: [string, string][] = [
  ["/9j/", "jpeg"],
  ["iVBOR", "png"],
  ["R0lGOD", "gif"],
];

/** A picture property as a checked `data:` URL, or null (pictures by URL are not fetched). */
function photoOf(l: VCardLine): string | null {
  const value = l.value;
  if (/^data:image\//i.test(value)) {
    const url = value.replace(/\s+/g, "");
    const comma = url.indexOf(",");
    const head = url.slice(0, comma + 1).toLowerCase().replace("image/jpg;", "image/jpeg;");
    return comma < 0 ? null : checkPhoto(head + url.slice(comma + 1));
  }
  const encoding = l.params.get("ENCODING") ?? [];
  if (!encoding.includes("b") && !encoding.includes("base64") && !l.bare.includes("base64")) return null;
  const data = value.replace(/\s+/g, "");
  let type: string | undefined;
  for (const t of [...(l.params.get("TYPE") ?? []), ...l.bare]) {
    type = PICTURE_TYPES[t.replace(/^image\//, "")];
    if (type) break;
  }
  type ??= SIGNATURES.find(([start]) => data.startsWith(start))?.[1];
  return type ? checkPhoto(`data:image/${type};base64,${data}`) : null;
}

const text = (l: VCardLine) => unescapeValue(valueText(l)).trim();

function addressOf(l: VCardLine): PostalAddress | null {
  const parts = splitEscaped(valueText(l), ";").map((p) => unescapeValue(p).trim());
  const [box = "", extended = "", street = "", city = "", region = "", postcode = "", country = ""] = parts;
  const a: PostalAddress = { label: labelOf(l), street: [box, extended, street].filter(Boolean).join("\n"), city, region, postcode, country };
  return a.street || a.city || a.postcode || a.country ? a : null;
}

/** Turns the lines of one card into an imported card. */
function convert(lines: VCardLine[]): ImportedCard {
  const card = emptyCard();
  let n: string[] | null = null;
  for (const l of lines) {
    switch (l.name) {
      case "UID":
        card.uid = stripUuid(l.value) || null;
        break;
      case "FN":
        card.name = text(l);
        break;
      case "N":
        n = splitEscaped(valueText(l), ";").map((p) => unescapeValue(p).trim());
        break;
      case "ORG":
        card.company = unescapeValue(splitEscaped(valueText(l), ";")[0]).trim() || null;
        break;
      case "NOTE":
        card.note = text(l) || null;
        break;
      case "EMAIL": {
        const value = text(l).replace(/^mailto:/i, "").toLowerCase();
        if (/^[^\s@]+@[^\s@]+$/.test(value) && !card.emails.some((e) => e.value === value)) card.emails.push({ value, label: labelOf(l) });
        break;
      }
      case "TEL": {
        const value = text(l).replace(/^tel:/i, "").trim();
        if (value !== "" && !card.phones.some((p) => p.value === value)) card.phones.push({ value, label: labelOf(l) });
        break;
      }
      case "BDAY":
        card.birthday = parseBirthday(valueText(l), l.params.get("X-APPLE-OMIT-YEAR")?.[0]) ?? card.birthday;
        break;
      case "ADR": {
        const a = addressOf(l);
        if (a) card.addresses.push(a);
        break;
      }
      case "PHOTO":
        card.photo ??= photoOf(l);
        break;
      case "CATEGORIES":
        for (const g of splitEscaped(valueText(l), ",").map((p) => unescapeValue(p).trim())) {
          if (g !== "" && !card.groups.includes(g)) card.groups.push(g);
        }
        break;
      case "KIND":
      case "X-ADDRESSBOOKSERVER-KIND":
        if (l.value.trim().toLowerCase() === "group") card.isGroup = true;
        break;
      case "MEMBER":
      case "X-ADDRESSBOOKSERVER-MEMBER": {
        const uid = stripUuid(l.value);
        if (uid) card.members.push(uid);
        break;
      }
    }
  }
  if (card.name === "" && n) {
    const [family = "", given = "", additional = "", prefix = "", suffix = ""] = n;
    card.name = [prefix, given, additional, family, suffix].filter(Boolean).join(" ");
  }
  if (card.name === "") card.name = card.company ?? card.emails[0]?.value ?? "";
  return card;
}

/** Every card of a vCard text; a card without END is dropped. */
export function parseVCards(source: string): ImportedCard[] {
  const normalised = source.replace(/\r\n?/g, "\n");
  const unfolded = joinSoftBreaks(normalised.split("\n")).join("\n").replace(/\n[ \t]/g, "");
  const cards: ImportedCard[] = [];
  let open: VCardLine[] | null = null;
  for (const raw of unfolded.split("\n")) {
    const l = parseLine(raw);
    if (!l) continue;
    const isCard = l.value.trim().toUpperCase() === "VCARD";
    if (l.name === "BEGIN" && isCard) open = [];
    else if (l.name === "END" && isCard) {
      if (open) {
        try {
          cards.push(convert(open));
        } catch {
          // a card that cannot be converted is left out
        }
      }
      open = null;
    } else open?.push(l);
  }
  return cards;
}
