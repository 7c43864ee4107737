/** The vCard 3.0 writer: one card per person, escaped, folded at 75 bytes, CR LF line ends. */
import { checkPhoto, type ContactPerson } from "./person";

const TYPE_OF_LABEL: Record<string, string> = {
  mobile: "CELL",
  home: "HOME",
  work: "WORK",
  other: "OTHER",
  fax: "FAX",
  iphone: "IPHONE",
  main: "MAIN",
};

/** The vCard type of a label; empty when nothing of it can stand in a type. */
export function labelType(label: string): string {
  return TYPE_OF_LABEL[label] ?? label.toUpperCase().replace(/[^A-Z0-9-]/g, "");
}

/** Escapes a text value; every line-break form becomes `\n`, so a bare CR cannot end the line. */
export function escapeValue(text: string): string {
  return text.replace(/[\\,;]|\r\n|\r|\n/g, (c) => (c === "\\" ? "\\\\" : c === "," ? "\\," : c === ";" ? "\\;" : "\\n"));
}

/** A line cut into pieces of at most 75 UTF-8 bytes, the later ones after CR LF and a space; no character is split. */
export function foldLine(line: string): string {
  if (line.length <= 25) return line;
  const pieces: string[] = [];
  let start = 0;
  let bytes = 0;
  let limit = 75;
  for (let i = 0; i < line.length; ) {
    const cp = line.codePointAt(i)!;
    const units = cp > 0xffff ? 2 : 1;
    const size = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    if (bytes + size > limit) {
      pieces.push(line.slice(start, i));
      start = i;
      bytes = 0;
      limit = 74;
    }
    bytes += size;
    i += units;
  }
  pieces.push(line.slice(start));
  return pieces.join("\r\n ");
}

function typeParam(label: string | null): string {
  const type = label ? labelType(label) : "";
  return type ? `;TYPE=${type}` : "";
}

/** One vCard for a person whose `groups` hold group names. */
export function personToVCard(p: ContactPerson): string {
  const lines = ["BEGIN:VCARD", "VERSION:3.0", `UID:${p.id}`, `FN:${escapeValue(p.name)}`];
  const words = p.name.trim().split(/\s+/).filter(Boolean);
  const family = words.length > 1 ? words[words.length - 1] : "";
  const given = words.length > 1 ? words.slice(0, -1).join(" ") : (words[0] ?? "");
  lines.push(`N:${escapeValue(family)};${escapeValue(given)};;;`);
  if (p.company) lines.push(`ORG:${escapeValue(p.company)}`);
  for (const e of p.emails) {
    const type = e.label ? labelType(e.label) : "";
    lines.push(`EMAIL;TYPE=INTERNET${type ? `,${type}` : ""}:${e.value}`);
  }
  for (const ph of p.phones) lines.push(`TEL${typeParam(ph.label)}:${escapeValue(ph.value)}`);
  for (const a of p.addresses) {
    const fields = [a.street, a.city, a.region, a.postcode, a.country].map(escapeValue).join(";");
    lines.push(`ADR${typeParam(a.label)}:;;${fields}`);
  }
  if (p.birthday) {
    lines.push(p.birthday.startsWith("--") ? `BDAY;X-APPLE-OMIT-YEAR=1604:1604-${p.birthday.slice(2)}` : `BDAY:${p.birthday}`);
  }
  const photo = checkPhoto(p.photo);
  if (photo) {
    const m = photo.match(/^data:image\/([a-z]+);base64,(.*)$/s);
    if (m) lines.push(`PHOTO;ENCODING=b;TYPE=${m[1].toUpperCase()}:${m[2]}`);
  }
  if (p.note) lines.push(`NOTE:${escapeValue(p.note)}`);
  if (p.groups.length > 0) lines.push(`CATEGORIES:${p.groups.map(escapeValue).join(",")}`);
  lines.push("END:VCARD");
  return lines.map(foldLine).join("\r\n") + "\r\n";
}
