import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { csvToCards, parseCsv } from "./csv";
import { decodeTextFile } from "./decodeText";

const fixture = (name: string) => csvToCards(decodeTextFile(readFileSync(join(import.meta.dirname, "testdata", "csv", name))));

describe("reading CSV records", () => {
  it.each([
    ["commas", "a,b;c\n1,2;3\n", [["a", "b;c"], ["1", "2;3"]]],
    ["semicolons", "a;b;c,d\r\n1;2;3,4\r\n", [["a", "b", "c,d"], ["1", "2", "3,4"]]],
    ["tabs", "a\tb\tc\n1\t\t3", [["a", "b", "c"], ["1", "", "3"]]],
    ["a tie goes to the comma", "a,b;c\n", [["a", "b;c"]]],
    ["quoted line breaks and doubled quotes", 'n,t\r\n"x ""y""\r\nz",2\r\n', [["n", "t"], ['x "y"\r\nz', "2"]]],
    ["a quote inside a field is a character", 'a,b\n5" tall,x"y\n', [["a", "b"], ['5" tall', 'x"y']]],
    ["blank records and a lone CR", "a,b\r\r\n , \n1,2\r", [["a", "b"], ["1", "2"]]],
    ["a byte-order mark", "\ufeffName,E-mail\nA,a@x.org", [["Name", "E-mail"], ["A", "a@x.org"]]],
    ["an unterminated quote runs to the end", 'a,b\n"open,x\ny', [["a", "b"], ["open,x\ny"]]],
  ])("%s", (_, text, records) => {
    expect(parseCsv(text)).toEqual(records);
  });
});

describe("the common export layouts", () => {
  it("reads the numbered layout with ::: lists and type columns", () => {
    const [priya, tom, ...rest] = fixture("google.csv");
    expect(rest).toEqual([]);
    expect(priya).toMatchObject({
      name: "Priya Raman",
      company: "Corp Example",
      birthday: "1991-02-07",
      note: 'Met at the "data" meetup\r\nsecond line',
      groups: ["Friends", "Running club"],
      emails: [
        { value: "priya@example.in", label: "home" },
        { value: "priya.r@mail.example", label: "home" },
        { value: "praman@corp.example", label: "work" },
      ],
      phones: [
        { value: "+91 98765 43210", label: "mobile" },
        { value: "+91 98765 00000", label: "mobile" },
        { value: "+91 80 5550 1234", label: "work" },
      ],
      addresses: [{ label: "home", street: "7 MG Road", city: "Bengaluru", region: "Karnataka", postcode: "560001", country: "India" }],
    });
    expect(tom).toMatchObject({ name: "Mr. Tom Baker", emails: [{ value: "tom.baker@example.co.uk", label: "other" }], groups: [] });
  });

  it("reads the named-column layout: name parts, column families of addresses, labels from column names", () => {
    const [karl, company] = fixture("outlook.csv");
    expect(karl).toMatchObject({
      name: "Mr. Karl Svensson",
      company: "Nordic Supply AB",
      birthday: "1970-04-23",
      note: "Prefers email",
      groups: ["Suppliers", "Nordic"],
      emails: [
        { value: "karl@nordic.example", label: null },
        { value: "karl.home@mail.example", label: null },
      ],
      phones: [
        { value: "+46 8 555 000 01", label: "work" },
        { value: "+46 8 555 000 00", label: "work" },
        { value: "+46 70 555 00 00", label: "mobile" },
      ],
      addresses: [{ label: "work", street: "Storgatan 1", city: "Stockholm", region: "", postcode: "111 22", country: "Sweden" }],
    });
    // A row with a company and no name nor address is dropped.
    expect(company).toBeUndefined();
  });

  it("reads semicolon and tab files, birth month and day columns, and drops repeated addresses", () => {
    expect(fixture("semicolon.csv")).toMatchObject([
      {
        name: "Anna Schmidt",
        emails: [{ value: "anna@example.de" }],
        phones: [{ value: "+49 151 000", label: "mobile" }],
        addresses: [{ label: "home", street: "Lindenallee 3; Hinterhaus", city: "Köln", postcode: "50667" }],
        note: "Notiz; mit Semikolon",
      },
    ]);
    const [ines, rui] = fixture("tab.csv");
    expect(ines).toMatchObject({
      name: "Inês Costa",
      birthday: "--05-09",
      emails: [{ value: "ines@example.pt", label: null }],
      phones: [
        { value: "+351 21 000 0000", label: "work" },
        { value: "+351 91 000 0000", label: "mobile" },
      ],
      addresses: [{ label: "home", street: "Rua Augusta 10", city: "Lisboa", postcode: "1100-053", country: "Portugal" }],
    });
    expect(rui).toMatchObject({ name: "Rui Silva", birthday: "1960-12-01" });
  });

  it.each([
    ["a header alone", "Name,E-mail\n", []],
    ["a row without name takes the company, else the address", "Company,Email\nACME,\n,solo@x.org\n", ["solo@x.org"]],
    ["an e-mail list split at commas and semicolons", 'Name,Email\nA,"a@x.org, b@x.org;bad;mailto:C@X.org"\n', ["A"]],
  ])("%s", (_, text, names) => {
    expect(csvToCards(text).map((c) => c.name)).toEqual(names);
  });

  it("splits e-mail lists and leaves out what is not an address", () => {
    const [c] = csvToCards('Name,Email\nA,"a@x.org, b@x.org;bad;mailto:C@X.org"\n');
    expect(c.emails.map((e) => e.value)).toEqual(["a@x.org", "b@x.org", "c@x.org"]);
  });
});
