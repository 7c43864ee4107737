/**
 * CSV address-book exports: the reader (RFC 4180 quoting, the delimiter
 * guessed from the first line) and the mapper from the column names of the
 * common exports (one value per column, or `:::` lists with type columns
 * beside them; numbered address groups, or Home/Business column families).
 */
import { ADDRESS_FORM, cleanAddress, parseBirthday, type LabelledValue, type PostalAddress } from "./person";
import { emptyCard, guessLabel, type ImportedCard } from "./card";

/** The records of a CSV text; records whose fields are all blank are dropped. */
export function parseCsv(source: string): string[][] {
  const text = source.startsWith("\ufeff") ? source.slice(1) : source;
  const first = text.slice(0, text.search(/[\r\n]|$/));
  let delimiter = ",";
  let most = -1;
  for (const d of [",", ";", "\t"]) {
    const parts = first.split(d).length;
    if (parts > most) [delimiter, most] = [d, parts];
  }
  const records: string[][] = [];
  let record: string[] = [];
  let field = "";
  let i = 0;
  const endRecord = () => {
    record.push(field);
    if (record.some((f) => f.trim() !== "")) records.push(record);
    record = [];
    field = "";
  };
  while (i < text.length) {
    const c = text[i];
    if (c === '"' && field === "") {
      // A quoted field: up to the lone closing quote (or the end of the text when there is none).
      i++;
      const parts: string[] = [];
      for (;;) {
        const q = text.indexOf('"', i);
        if (q < 0) {
          parts.push(text.slice(i));
          i = text.length;
          break;
        }
        parts.push(text.slice(i, q));
        if (text[q + 1] === '"') {
          parts.push('"');
          i = q + 2;
        } else {
          i = q + 1;
          break;
        }
      }
      field = parts.join("");
      // Anything after the closing quote up to the delimiter belongs to the field.
      while (i < text.length && text[i] !== delimiter && text[i] !== "\n" && text[i] !== "\r") field += text[i++];
      continue;
    }
    if (c === delimiter) {
      record.push(field);
      field = "";
      i++;
    } else if (c === "\n" || c === "\r") {
      endRecord();
      i += c === "\r" && text[i + 1] === "\n" ? 2 : 1;
    } else {
      let stop = i;
      while (stop < text.length && text[stop] !== delimiter && text[stop] !== "\n" && text[stop] !== "\r") stop++;
      field += text.slice(i, stop);
      i = stop;
    }
  }
  if (field !== "" || record.length > 0) endRecord();
  return records;
}

const headerKey = (h: string) => h.trim().toLowerCase().replace(/[_\s]+/g, " ");

const NAME_COLUMNS = ["name", "display name", "full name", "file as"];
const NAME_PARTS = [
  "prefix",
  "name prefix",
  "title",
  "first name",
  "given name",
  "middle name",
  "additional name",
  "last name",
  "family name",
  "surname",
  "suffix",
  "name suffix",
];
const COMPANY_COLUMNS = ["company", "organization", "organization 1 - name", "organization name", "organisation"];
const NOTE_COLUMNS = ["notes", "note"];
const BIRTHDAY_COLUMNS = ["birthday", "date of birth", "birth date"];
const GROUP_COLUMNS = new Set(["group membership", "labels", "categories"]);

const NUMBERED_ADDRESS = /^address (\d+) - (street|city|region|postal code|country|po box|extended address|type|label|formatted)$/;
const FAMILY_ADDRESS =
  /^(home|business|work|other) (street|street 2|street 3|city|state|postal code|zipcode|zip code|country|country\/region|address|address 2)$/;

const LIST = /\s*:::\s*/;

const isTypeOrLabel = (h: string) => h.endsWith(" - type") || h.endsWith(" - label");

function isEmailColumn(h: string): boolean {
  return (h.includes("email") || h.includes("e-mail")) && !isTypeOrLabel(h) && !h.includes("display name") && !h.endsWith("type");
}

function isPhoneColumn(h: string): boolean {
  if (!(/phone|mobile|fax|pager/.test(h) || h.startsWith("tel"))) return false;
  return !isTypeOrLabel(h) && !h.endsWith("type") && !h.includes("email") && !h.includes("e-mail");
}

/** The column of a value column's type (else label) cell: "X - value" or "X - address" beside "X - type". */
function companionOf(h: string, index: Map<string, number>): number | undefined {
  const m = h.match(/^(.*) - (value|address)$/);
  if (!m) return undefined;
  return index.get(`${m[1]} - type`) ?? index.get(`${m[1]} - label`);
}

interface AddressColumns {
  name: string;
  parts: Map<string, number>;
}

function addressGroups(headers: string[]): AddressColumns[] {
  const groups = new Map<string, AddressColumns>();
  headers.forEach((h, i) => {
    const m = h.match(NUMBERED_ADDRESS) ?? h.match(FAMILY_ADDRESS);
    if (!m) return;
    const name = NUMBERED_ADDRESS.test(h) ? `address ${m[1]}` : m[1];
    const g = groups.get(name) ?? { name, parts: new Map<string, number>() };
    if (!g.parts.has(m[2])) g.parts.set(m[2], i);
    groups.set(name, g);
  });
  return [...groups.values()];
}

function addressOf(g: AddressColumns, row: string[]): PostalAddress | null {
  const cell = (part: string) => {
    const i = g.parts.get(part);
    return i === undefined ? "" : (row[i] ?? "").trim();
  };
  const join = (parts: string[], sep: string) => parts.map(cell).filter(Boolean).join(sep);
  let street = join(["po box", "street", "extended address", "street 2", "street 3", "address", "address 2"], "\n");
  const city = cell("city");
  if (!street && !city) street = cell("formatted");
  const a: PostalAddress = {
    label: guessLabel(cell("type") || cell("label") || g.name),
    street,
    city,
    region: join(["region", "state"], " "),
    postcode: join(["postal code", "zipcode", "zip code"], " "),
    country: join(["country", "country/region"], " "),
  };
  return a.street || a.city || a.postcode || a.country ? a : null;
}

/** The cards of an address-book CSV export with a header line. */
export function csvToCards(source: string): ImportedCard[] {
  const records = parseCsv(source);
  if (records.length < 2) return [];
  const headers = records[0].map(headerKey);
  const index = new Map<string, number>();
  headers.forEach((h, i) => {
    if (!index.has(h)) index.set(h, i);
  });
  const firstOf = (names: string[]) => names.map((n) => index.get(n)).find((i) => i !== undefined);
  const nameColumn = firstOf(NAME_COLUMNS);
  const nameParts = NAME_PARTS.map((n) => index.get(n)).filter((i): i is number => i !== undefined);
  const companyColumn = firstOf(COMPANY_COLUMNS);
  const noteColumn = firstOf(NOTE_COLUMNS);
  const birthdayColumn = firstOf(BIRTHDAY_COLUMNS);
  const [birthMonth, birthDay, birthYear] = ["birth month", "birth day", "birth year"].map((n) => index.get(n));
  const groupColumns = headers.flatMap((h, i) => (GROUP_COLUMNS.has(h) ? [i] : []));
  const emailColumns = headers.flatMap((h, i) => (isEmailColumn(h) ? [i] : []));
  const phoneColumns = headers.flatMap((h, i) => (isPhoneColumn(h) ? [i] : []));
  const addressColumns = addressGroups(headers);

  const cards: ImportedCard[] = [];
  for (const row of records.slice(1)) {
    const cell = (i: number | undefined) => (i === undefined ? "" : (row[i] ?? "").trim());
    const labelFor = (column: number) => {
      const companion = companionOf(headers[column], index);
      return guessLabel(companion !== undefined && cell(companion) ? cell(companion) : headers[column]);
    };
    const card = emptyCard();
    card.name = cell(nameColumn) || nameParts.map(cell).filter(Boolean).join(" ");
    card.company = cell(companyColumn) || null;
    card.note = cell(noteColumn) || null;
    if (birthdayColumn !== undefined && cell(birthdayColumn)) card.birthday = parseBirthday(cell(birthdayColumn));
    else if (cell(birthMonth) && cell(birthDay)) {
      const md = `${cell(birthMonth).padStart(2, "0")}-${cell(birthDay).padStart(2, "0")}`;
      card.birthday = parseBirthday(cell(birthYear) ? `${cell(birthYear).padStart(4, "0")}-${md}` : `--${md}`);
    }
    for (const i of groupColumns) {
      for (const g of cell(i).split(/\s*:::\s*|;/).map((v) => v.trim())) {
        if (g === "" || g.startsWith("*") || /^(my contacts|starred)$/i.test(g) || card.groups.includes(g)) continue;
        card.groups.push(g);
      }
    }
    for (const i of emailColumns) {
      for (const raw of cell(i).split(/\s*:::\s*|[;,]/)) {
        const value = cleanAddress(raw);
        if (ADDRESS_FORM.test(value) && !card.emails.some((e) => e.value === value)) card.emails.push({ value, label: labelFor(i) });
      }
    }
    for (const i of phoneColumns) {
      for (const raw of cell(i).split(LIST)) {
        const value = raw.trim();
        if (value !== "" && /\d/.test(value) && !card.phones.some((p: LabelledValue) => p.value === value)) {
          card.phones.push({ value, label: labelFor(i) });
        }
      }
    }
    for (const g of addressColumns) {
      const a = addressOf(g, row);
      if (a) card.addresses.push(a);
    }
    if (card.name === "" && card.emails.length === 0) continue;
    if (card.name === "") card.name = card.company ?? card.emails[0].value;
    cards.push(card);
  }
  return cards;
}
