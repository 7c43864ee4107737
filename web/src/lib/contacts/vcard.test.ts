import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import fc from "fast-check";
import ICAL from "ical.js";
import { decodeTextFile } from "./decodeText";
import { parseVCards } from "./vcardRead";
import { escapeValue, foldLine, personToVCard } from "./vcardWrite";
import { emptyPerson, type ContactPerson } from "./person";
import type { ImportedCard } from "./card";

const dir = join(import.meta.dirname, "testdata");
const read = (folder: string, name: string) => parseVCards(decodeTextFile(readFileSync(join(dir, folder, name))));
const PNG_2X2 = "iVBORw0KGgo";

describe("valid cards as address books and phones write them", () => {
  const expectations: Record<string, (cards: ImportedCard[]) => void> = {
    "v21-quoted-printable.vcf": ([jorg, eleni]) => {
      expect(jorg).toMatchObject({
        name: "Jörg Müller",
        company: "Bäckerei Müller",
        emails: [
          { value: "joerg@example.de", label: null },
          { value: "joerg.privat@example.org", label: null },
        ],
        phones: [
          { value: "+49 170 1234567", label: "mobile" },
          { value: "+49 30 1234-0", label: "work" },
        ],
        addresses: [{ label: "home", street: "Hauptstraße 5", city: "München", region: "Bayern", postcode: "80331", country: "Deutschland" }],
        note: "Erste Zeile\r\nzweite Zeile mit ä und ein Text, der weitergeht",
        birthday: "1975-07-04",
      });
      expect(jorg.photo).toMatch(/^data:image\/jpeg;base64,\/9j\/[A-Za-z0-9+/]+=*$/);
      expect(eleni).toMatchObject({ name: "Ελένη Νικολάου", emails: [{ value: "eleni@example.gr", label: "home" }], phones: [{ label: "home" }] });
    },
    "v21-windows-1252.vcf": ([jose]) => {
      expect(jose).toMatchObject({ name: "José Núñez", company: "Café Olé", note: "Très bien – déjà vu" });
    },
    "v21-windows-1253.vcf": ([g]) => {
      expect(g).toMatchObject({
        name: "Γιώργος Παπαδόπουλος",
        company: "Εταιρεία Ελιάς",
        addresses: [{ label: "work", street: "Οδός Αθηνάς 12", city: "Αθήνα", postcode: "10551", country: "Ελλάδα" }],
      });
    },
    "v21-utf8-bom.vcf": ([p]) => expect(p).toMatchObject({ name: "Bom Person", emails: [{ value: "bom@example.com" }] }),
    "v30-address-book.vcf": ([s, noMail, club]) => {
      expect(s).toMatchObject({
        uid: "4B3A1C00-1111-2222-3333-444455556666",
        name: "Siobhán O'Brien",
        company: "Smith, Jones & Co;Ltd",
        emails: [
          { value: "siobhan@example.ie", label: null },
          { value: "s.obrien@smithjones.example", label: "work" },
        ],
        phones: [
          { value: "+353 87 123 4567", label: "mobile" },
          { value: "+353 1 555 0000", label: "work" },
        ],
        addresses: [{ label: "home", street: "Apt 4\n12 Harbour Road\nBlock B", city: "Dublin", region: "Leinster", postcode: "D02 X285", country: "Ireland" }],
        birthday: "--11-23",
        note: "Met at the conference, 2019.\nLikes tea; not coffee. Path C:\\temp",
        groups: ["Work", "Friends, close"],
        isGroup: false,
      });
      expect(s.photo?.startsWith(`data:image/png;base64,${PNG_2X2}`)).toBe(true);
      expect(noMail).toMatchObject({ name: "No Mail Person", emails: [], phones: [{ value: "01 234 5678", label: "home" }] });
      expect(club).toMatchObject({
        name: "Book Club",
        isGroup: true,
        members: ["4B3A1C00-1111-2222-3333-444455556666", "4B3A1C00-AAAA-BBBB-CCCC-DDDDEEEEFFFF", "00000000-0000-0000-0000-000000000000"],
      });
    },
    "v40-phone.vcf": ([amara, kofi, team]) => {
      expect(amara).toMatchObject({
        uid: "0a1b2c3d-0000-4000-8000-000000000001",
        name: "Dr. Amara Okafor",
        emails: [
          { value: "amara@clinic.example", label: "work" },
          { value: "amara.o@home.example", label: "home" },
        ],
        phones: [
          { value: "+234-803-555-0101", label: "mobile" },
          { value: "+234-1-555-0102", label: "work" },
        ],
        birthday: "--03-15",
        addresses: [{ label: "work", street: "12 Marina", city: "Lagos", region: "Lagos State", postcode: "101001", country: "Nigeria" }],
      });
      expect(amara.photo?.startsWith(`data:image/png;base64,${PNG_2X2}`)).toBe(true);
      expect(kofi).toMatchObject({ name: "Kofi Mensah", birthday: "1988-08-01" });
      expect(team).toMatchObject({ name: "Clinic team", isGroup: true, members: [amara.uid, kofi.uid] });
    },
  };

  it("has an expectation for every fixture", () => {
    expect(readdirSync(join(dir, "valid")).sort()).toEqual(Object.keys(expectations).sort());
  });
  it.each(Object.keys(expectations))("%s", (name) => {
    expectations[name](read("valid", name));
  });
});

describe("damaged input never throws", () => {
  it("reads nothing from binary junk and drops a card that never ends", () => {
    expect(read("malformed", "binary-junk.vcf")).toEqual([]);
    expect(read("malformed", "begin-without-end.vcf").map((c) => c.name)).toEqual(["Finished Card"]);
  });

  it("keeps what is readable of a card with bad values", () => {
    const [card] = read("malformed", "bad-values.vcf");
    expect(card).toMatchObject({ name: "Café =ZZ Owner", photo: null, birthday: null, phones: [] });
    // The reader keeps any one-at-sign form; the merge keeps only real addresses.
    expect(card.emails.map((e) => e.value)).toEqual(["good@example.com", "half@localhost"]);
  });

  it("reads a 20 MB card and a card of only soft breaks", () => {
    const note = "x".repeat(20 * 1024 * 1024);
    const [big] = parseVCards(`BEGIN:VCARD\r\nFN:Big\r\nNOTE:${note}\r\nEND:VCARD\r\n`);
    expect(big.note?.length).toBe(note.length);
    const soft = `BEGIN:VCARD\nFN;ENCODING=QUOTED-PRINTABLE:${"a=\n".repeat(50_000)}b\nEND:VCARD\n`;
    expect(parseVCards(soft)[0].name).toBe(`${"a".repeat(50_000)}b`);
  });

  it.each([
    ["a bare CR inside a note", "BEGIN:VCARD\rFN:A\rNOTE:one\rEND:VCARD\r", ["A"]],
    ["a lower-case card", "begin:vcard\nfn:low\nend:vcard\n", ["low"]],
    ["lines outside any card", "FN:Stray\nBEGIN:VCARD\nFN:Inside\nEND:VCARD\nEMAIL:stray@x.org\n", ["Inside"]],
    ["a quoted colon in a parameter", 'BEGIN:VCARD\nFN;X-P="a:b":Quoted\nEND:VCARD\n', ["Quoted"]],
    ["a name only in N", "BEGIN:VCARD\nN:Doe;Jane;Q.;Ms.;PhD\nEND:VCARD\n", ["Ms. Jane Q. Doe PhD"]],
    ["a company only", "BEGIN:VCARD\nORG:Acme;Sales\nEND:VCARD\n", ["Acme"]],
    ["an address only", "BEGIN:VCARD\nEMAIL:Only@X.org\nEND:VCARD\n", ["only@x.org"]],
  ])("%s", (_, text, names) => {
    expect(parseVCards(text).map((c) => c.name)).toEqual(names);
  });
});

function fullPerson(): ContactPerson {
  return {
    ...emptyPerson("7d4a0f4e-1111-4222-8333-944455556666"),
    name: "Zoë d'Arcy-Ōtsuka",
    company: "Ōtsuka, Lee; Partners",
    note: "Line one\r\nline two\rline three\nend; with, commas \\ and a backslash",
    emails: [
      { value: "zoe@example.com", label: "work" },
      { value: "z@home.example", label: null },
    ],
    phones: [
      { value: "+81 3-1234-5678", label: "mobile" },
      { value: "555 0100", label: "Weird label!" },
    ],
    addresses: [{ label: "home", street: "1-2-3 Ginza\nChūō", city: "Tokyo", region: "Tōkyō-to", postcode: "104-0061", country: "Japan" }],
    birthday: "1984-12-01",
    photo: `data:image/png;base64,${PNG_2X2}${"A".repeat(400)}=`,
    groups: ["Friends, close", "Work"],
  };
}

/** What ical.js reads from one of our cards, in our terms. */
function icalRead(card: ICAL.Component) {
  const first = (name: string) => card.getFirstProperty(name);
  // ical.js leaves `\;` escaped in single text values (FN, NOTE, CATEGORIES) and unescapes everything else.
  const text = (v: unknown) => String(v).replaceAll("\\;", ";");
  const types = (p: ICAL.Property) => [p.getParameter("type") ?? []].flat().map((t) => String(t).toLowerCase());
  return {
    fn: text(first("fn")?.getFirstValue()),
    n: first("n")?.getFirstValue() as string[],
    org: first("org")?.getFirstValue(),
    emails: card.getAllProperties("email").map((p) => ({ value: p.getFirstValue(), types: types(p) })),
    tels: card.getAllProperties("tel").map((p) => ({ value: p.getFirstValue(), types: types(p) })),
    adr: card.getAllProperties("adr").map((p) => ({ value: p.getFirstValue(), types: types(p) })),
    bday: String(first("bday")?.getFirstValue()),
    note: text(first("note")?.getFirstValue()),
    categories: first("categories")?.getValues().map(text),
    photo: String(first("photo")?.getFirstValue()),
  };
}

describe("the writer, read by ical.js", () => {
  it("gives back every field", () => {
    const p = fullPerson();
    const out = personToVCard(p);
    const got = icalRead(new ICAL.Component(ICAL.parse(out)));
    expect(got).toEqual({
      fn: p.name,
      n: ["d'Arcy-Ōtsuka", "Zoë", "", "", ""],
      org: p.company,
      emails: [
        { value: "zoe@example.com", types: ["internet", "work"] },
        { value: "z@home.example", types: ["internet"] },
      ],
      tels: [
        { value: "+81 3-1234-5678", types: ["cell"] },
        { value: "555 0100", types: ["weirdlabel"] },
      ],
      adr: [{ value: ["", "", "1-2-3 Ginza\nChūō", "Tokyo", "Tōkyō-to", "104-0061", "Japan"], types: ["home"] }],
      bday: "1984-12-01",
      note: "Line one\nline two\nline three\nend; with, commas \\ and a backslash",
      categories: ["Friends, close", "Work"],
      photo: p.photo!.slice("data:image/png;base64,".length),
    });
    expect(out).toMatch(/\r\nPHOTO;ENCODING=b;TYPE=PNG:iVBOR/);
  });

  it("writes a birthday without a year as 1604 with the omit-year marker, and reads it back without one", () => {
    const out = personToVCard({ ...fullPerson(), birthday: "--02-29" });
    expect(out).toContain("\r\nBDAY;X-APPLE-OMIT-YEAR=1604:1604-02-29\r\n");
    expect(parseVCards(out)[0].birthday).toBe("--02-29");
  });

  it("reads back a WebP picture as it writes it", () => {
    const photo = "data:image/webp;base64,UklGRhYAAABXRUJQVlA4IAoAAAAwAQCdASoBAAEAAkA=";
    const out = personToVCard({ ...emptyPerson("w"), name: "W", photo });
    expect(out).toContain("PHOTO;ENCODING=b;TYPE=WEBP:UklGR");
    expect(parseVCards(out)[0].photo).toBe(photo);
  });

  it("escapes every line-break form, so a bare CR never starts a new property on reading", () => {
    expect(escapeValue("a\rEMAIL:x@evil.example\r\nb\nc")).toBe("a\\nEMAIL:x@evil.example\\nb\\nc");
    const back = parseVCards(personToVCard({ ...emptyPerson("i"), name: "N", note: "a\rEMAIL:x@evil.example" }))[0];
    expect(back.emails).toEqual([]);
    expect(back.note).toBe("a\nEMAIL:x@evil.example");
  });

  it("folds at 75 bytes without splitting a character, for any name and note", () => {
    const ch = fc.oneof(fc.constantFrom("a", " ", ",", ";", "\\", "\n", "é", "Ω", "中", "😀", "\u{10348}"), fc.string({ maxLength: 3, unit: "grapheme" }));
    const textOf = fc.array(ch, { maxLength: 200 }).map((a) => a.join(""));
    fc.assert(
      fc.property(textOf, textOf, (name, note) => {
        const out = personToVCard({ ...emptyPerson("f"), name: name.trim() || "x", note: note.trim() || null });
        const enc = new TextEncoder();
        for (const line of out.split("\r\n").slice(0, -1)) {
          expect(enc.encode(line).length).toBeLessThanOrEqual(75);
          expect(line).not.toMatch(/[\uD800-\uDBFF]$|^ ?[\uDC00-\uDFFF]/);
        }
        const back = parseVCards(out)[0];
        expect(back.name).toBe((name.trim() || "x").replace(/\r\n?/g, "\n").trim());
        expect(back.note).toBe((note.trim() || null)?.replace(/\r\n?/g, "\n").trim() || null);
      }),
      { numRuns: 300 },
    );
  });

  it("cuts a long line into 75 then 74 byte pieces", () => {
    const line = `NOTE:${"é".repeat(100)}`;
    const pieces = foldLine(line).split("\r\n");
    expect(pieces.map((p) => new TextEncoder().encode(p).length)).toEqual([75, 75, 57]);
    expect(pieces.slice(1).every((p) => p.startsWith(" "))).toBe(true);
    expect(pieces.map((p, i) => (i ? p.slice(1) : p)).join("")).toBe(line);
  });
});

describe("cards ical.js writes", () => {
  it("read with ours", () => {
    const card = new ICAL.Component(["vcard", [], []]);
    card.addPropertyWithValue("version", "3.0");
    card.addPropertyWithValue("fn", "Ümit Öz, Jr.\nsecond");
    const n = new ICAL.Property("n");
    n.setValue(["Öz", "Ümit", "", "", "Jr."]);
    card.addProperty(n);
    const email = new ICAL.Property("email");
    email.setValue("umit@example.tr");
    email.setParameter("type", ["internet", "home"]);
    card.addProperty(email);
    const tel = new ICAL.Property("tel");
    tel.setValue("+90 212 555 0000");
    tel.setParameter("type", ["voice", "cell"]);
    card.addProperty(tel);
    const adr = new ICAL.Property("adr");
    adr.setValue(["", "", "İstiklal Cd. 1; Kat 2", "İstanbul", "", "34430", "Türkiye"]);
    adr.setParameter("type", "work");
    card.addProperty(adr);
    card.addPropertyWithValue("note", "a, b\\c\nd");
    card.addPropertyWithValue("bday", "1970-01-31");
    expect(parseVCards(card.toString())[0]).toMatchObject({
      name: "Ümit Öz, Jr.\nsecond",
      emails: [{ value: "umit@example.tr", label: "home" }],
      phones: [{ value: "+90 212 555 0000", label: "mobile" }],
      addresses: [{ label: "work", street: "İstiklal Cd. 1; Kat 2", city: "İstanbul", postcode: "34430", country: "Türkiye" }],
      note: "a, b\\c\nd",
      birthday: "1970-01-31",
    });
  });
});
