import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { checkPhoto, normalisePerson, parseBirthday, personFolded, type ContactPerson } from "./person";

describe("birthdays as typed and imported (on 10 June 2026)", () => {
  beforeAll(() => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date(2026, 5, 10, 12));
  });
  afterAll(() => vi.useRealTimers());

  it.each([
    ["1980-03-15", undefined, "1980-03-15"],
    ["1980-03-15T08:30:00Z", undefined, "1980-03-15"],
    ["19800315", undefined, "1980-03-15"],
    ["--0315", undefined, "--03-15"],
    ["--03-15", undefined, "--03-15"],
    ["  15/03/1980 ", undefined, "1980-03-15"],
    ["3/15/1980", undefined, "1980-03-15"],
    ["15.03", undefined, "--03-15"],
    ["15-3-80", undefined, "1980-03-15"],
    ["29/02", undefined, "--02-29"],
    ["31/04", undefined, null],
    ["31/04/1990", undefined, null],
    ["13/13", undefined, null],
    ["0/3", undefined, null],
    ["15/03/1799", undefined, "--03-15"],
    ["0000-03-15", undefined, "--03-15"],
    ["1/2/26", undefined, "2026-02-01"],
    ["1/2/27", undefined, "1927-02-01"],
    ["1604-03-15", "1604", "--03-15"],
    ["1980-03-15", 1980, "--03-15"],
    ["1980-03-15", "", "1980-03-15"],
    ["", undefined, null],
    ["March 15", undefined, null],
    ["15/03/19800", undefined, null],
  ] as const)("%j (leave out %j) → %j", (text, omit, want) => {
    expect(parseBirthday(text, omit)).toBe(want);
  });
});

describe("pictures", () => {
  it.each([
    ["data:image/jpeg;base64,/9j/AAA=", true],
    ["data:image/webp;base64,UklGRg==", true],
    ["data:image/svg+xml;base64,PHN2Zz4=", false],
    ["data:image/png;base64,iVBOR w0K", false],
    ["https://example.com/a.jpg", false],
    [`data:image/png;base64,${"A".repeat(700_040 - 22)}`, true],
    [`data:image/png;base64,${"A".repeat(700_040 - 21)}`, false],
  ])("%s… kept: %s", (value, kept) => {
    expect(checkPhoto(value)).toBe(kept ? value : null);
  });
});

describe("cleaning a person", () => {
  const raw: ContactPerson = {
    id: "p1",
    name: "  Zoë Ångström ",
    company: "  ",
    note: " hi ",
    emails: [
      { value: " MAILTO:Zoe@Example.COM ", label: " " },
      { value: "zoe@example.com", label: "work" },
      { value: "  ", label: "home" },
      { value: "z.a+list@mail.example.org", label: " home " },
    ],
    phones: [
      { value: " +30 210 1234 ", label: "" },
      { value: " ", label: "work" },
    ],
    birthday: "15/03",
    addresses: [
      { label: " ", street: " ", city: "", region: "", postcode: "", country: "" },
      { label: "home", street: "Odos 1\nFloor 2 ", city: " Athens", region: "", postcode: "", country: "" },
    ],
    photo: "data:image/bmp;base64,Qk0=",
    groups: ["g1", "g2", "g1"],
  };

  it("trims, lower-cases, keeps the first of repeated addresses and drops empty rows", () => {
    expect(normalisePerson(raw)).toEqual({
      id: "p1",
      name: "Zoë Ångström",
      company: null,
      note: "hi",
      emails: [
        { value: "zoe@example.com", label: null },
        { value: "z.a+list@mail.example.org", label: "home" },
      ],
      phones: [{ value: "+30 210 1234", label: null }],
      birthday: "--03-15",
      addresses: [{ label: "home", street: "Odos 1\nFloor 2", city: "Athens", region: "", postcode: "", country: "" }],
      photo: null,
      groups: ["g1", "g2"],
    });
  });

  it("folds the name, company and each address whole and split at its punctuation", () => {
    const p = normalisePerson(raw);
    expect(personFolded(p.name, "ACME  Ltd", p.emails)).toBe(
      "zoe angstrom acme ltd zoe@example.com zoe example com z.a+list@mail.example.org z a list mail example org",
    );
  });
});
