import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import ICAL from "ical.js";
import { startStoreHost, type StoreHost } from "../store/testing/storeHost";
import { emptyPerson, getPerson, listGroups, listPeople, personByEmail, saveGroup, savePerson, type ContactPerson } from "./addressBook";
import { decodeTextFile } from "./decodeText";
import { exportVCard, importCsv, importVCard, mergeImport } from "./importExport";
import { emptyCard } from "./card";

let h: StoreHost;
beforeAll(async () => {
  h = await startStoreHost();
  await h.store.init();
});
afterAll(async () => {
  await h.stop();
});
const clear = () => h.sql.batch(["people", "people_emails", "contact_groups", "contact_group_members"].map((t) => ({ sql: `delete from ${t}` })));
beforeEach(clear);

const testdata = join(import.meta.dirname, "testdata");
const fileText = (folder: string, name: string) => decodeTextFile(readFileSync(join(testdata, folder, name)));

/** The book as comparable records: no ids, groups by name, people by name. */
async function book() {
  const names = new Map((await listGroups(h.sql)).map((g) => [g.id, g.name]));
  return (await listPeople(h.sql)).map(({ id: _, groups, ...p }) => ({ ...p, groups: groups.map((g) => names.get(g)).sort() }));
}

describe("merging imported cards", () => {
  it("adds a file once and brings it up to date the second time, without doubling anything", async () => {
    const text = fileText("valid", "v30-address-book.vcf");
    expect(await importVCard(h.sql, text, 1000)).toEqual({ added: 2, updated: 0, groups: 3, skipped: 0 });
    const first = await book();
    expect(first.map((p) => p.name)).toEqual(["No Mail Person", "Siobhán O'Brien"]);
    expect(first.find((p) => p.name === "Siobhán O'Brien")?.groups).toEqual(["Book Club", "Friends, close", "Work"]);
    expect(first.find((p) => p.name === "No Mail Person")?.groups).toEqual(["Book Club"]);

    // The card without an address cannot be recognised, so it comes in again.
    expect(await importVCard(h.sql, text, 2000)).toEqual({ added: 1, updated: 1, groups: 0, skipped: 0 });
    const second = await book();
    expect(second.filter((p) => p.name === "No Mail Person")).toHaveLength(2);
    expect(second.find((p) => p.name === "Siobhán O'Brien")).toEqual(first.find((p) => p.name === "Siobhán O'Brien"));
    expect(await listGroups(h.sql)).toHaveLength(3);
  });

  it("merges a card into the person who owns one of its addresses, keeping what they have", async () => {
    await savePerson(h.sql, {
      ...emptyPerson("known"),
      name: "Known Name",
      emails: [{ value: "second@x.org", label: "work" }],
      phones: [{ value: "+44 (20) 7946-0000", label: "work" }],
      addresses: [{ label: "home", street: "1 High St.", city: "London", region: "", postcode: "", country: "" }],
      note: "kept",
    });
    const owned = await saveGroup(h.sql, { name: "Old" });
    await savePerson(h.sql, { ...emptyPerson("other"), name: "Other", emails: [{ value: "taken@x.org", label: null }], groups: [owned] });
    const card = {
      ...emptyCard(),
      name: "Card Name",
      company: "New Co",
      note: "card note",
      emails: [
        { value: "first@x.org", label: null },
        { value: "second@x.org", label: null },
        { value: "taken@x.org", label: null },
      ],
      phones: [
        { value: "+442079460000", label: "mobile" },
        { value: "+1 555 0100", label: null },
      ],
      addresses: [
        { label: "home", street: "1 HIGH ST", city: "london", region: "", postcode: "", country: "UK" },
        { label: "work", street: "2 Low Rd", city: "Leeds", region: "", postcode: "", country: "" },
      ],
      groups: ["old"],
    };
    // "second@x.org" is the card's first owned address, so it decides; "taken@x.org" stays with its owner.
    expect(await mergeImport(h.sql, [card], 5)).toEqual({ added: 0, updated: 1, groups: 0, skipped: 0 });
    const p = (await getPerson(h.sql, "other"))!;
    expect(p.name).toBe("Other");
    const known = (await personByEmail(h.sql, "second@x.org"))!;
    expect(known).toMatchObject({
      id: "known",
      name: "Known Name",
      company: "New Co",
      note: "kept",
      emails: [
        { value: "second@x.org", label: "work" },
        { value: "first@x.org", label: null },
      ],
      phones: [
        { value: "+44 (20) 7946-0000", label: "work" },
        { value: "+1 555 0100", label: null },
      ],
      groups: [owned],
    });
    expect(known.addresses.map((a) => a.street)).toEqual(["1 High St.", "2 Low Rd"]);
  });

  it("keeps the good address of a card with a malformed one and skips a card with nothing to go by", async () => {
    const cards = [
      { ...emptyCard(), name: "Half", emails: [{ value: "half@localhost", label: null }, { value: "good@x.org", label: null }] },
      { ...emptyCard(), name: " ", emails: [{ value: "no@dot", label: null }] },
      { ...emptyCard(), name: "Bad Birthday Text Is Already Null", birthday: null },
    ];
    expect(await mergeImport(h.sql, cards)).toEqual({ added: 2, updated: 0, groups: 0, skipped: 1 });
    expect((await personByEmail(h.sql, "good@x.org"))?.emails).toEqual([{ value: "good@x.org", label: null }]);
  });

  it("makes each group card's group once and fills it with the members it names", async () => {
    const text = fileText("valid", "v40-phone.vcf");
    await importVCard(h.sql, text);
    await importVCard(h.sql, text);
    const groups = await listGroups(h.sql);
    expect(groups.map((g) => [g.name, g.size])).toEqual([["Clinic team", 2]]);
  });

  it("writes a batch that fails again card by card, so one bad write skips only its card", async () => {
    let refused = 0;
    // Refuses every batch of more than one person's statements, and the write of one card.
    const flaky: typeof h.sql = {
      ...h.sql,
      query: (s, p) => h.sql.query(s, p),
      exec: (s, p) => h.sql.exec(s, p),
      batch: async (statements) => {
        const people = statements.filter((st) => st.sql.includes("insert into people "));
        if (people.length > 1 || JSON.stringify(people[0]?.params).includes("Refused")) {
          refused++;
          throw new Error("disk I/O error");
        }
        return h.sql.batch(statements);
      },
    };
    const cards = ["Ann", "Refused", "Cal"].map((name, i) => ({ ...emptyCard(), name, emails: [{ value: `p${i}@x.org`, label: null }] }));
    expect(await mergeImport(flaky, cards)).toEqual({ added: 2, updated: 0, groups: 0, skipped: 1 });
    expect(refused).toBe(2);
    expect((await listPeople(h.sql)).map((p) => p.name)).toEqual(["Ann", "Cal"]);
    // The refused card's address is free again for the next import.
    expect(await mergeImport(h.sql, [{ ...cards[1], name: "Again" }])).toEqual({ added: 1, updated: 0, groups: 0, skipped: 0 });
  });

  it("imports CSV the same way", async () => {
    const csv = readFileSync(join(testdata, "csv", "google.csv"));
    expect(await importCsv(h.sql, decodeTextFile(csv))).toEqual({ added: 2, updated: 0, groups: 2, skipped: 0 });
    expect(await importCsv(h.sql, decodeTextFile(csv))).toEqual({ added: 0, updated: 2, groups: 0, skipped: 0 });
    expect((await personByEmail(h.sql, "praman@corp.example"))?.phones).toHaveLength(3);
  });
});

describe("every fixture survives read, merge, export and read", () => {
  it.each(readdirSync(join(testdata, "valid")))("%s", async (name) => {
    await importVCard(h.sql, fileText("valid", name));
    const before = await book();
    expect(before.length).toBeGreaterThan(0);
    const { text, count } = await exportVCard(h.sql);
    expect(count).toBe(before.length);
    // Every exported card is one ical.js can read too.
    const parsed: unknown[] = ICAL.parse(text);
    expect(typeof parsed[0] === "string" ? 1 : parsed.length).toBe(count);
    await clear();
    await importVCard(h.sql, text);
    expect(await book()).toEqual(before);
  });
});

describe("exporting", () => {
  it("writes the listed people in list order with their group names, and nothing for nobody", async () => {
    const g = await saveGroup(h.sql, { name: "Team; A" });
    const people: ContactPerson[] = [
      { ...emptyPerson("b"), name: "Bea", groups: [g] },
      { ...emptyPerson("a"), name: "Al" },
      { ...emptyPerson("c"), name: "Cy" },
    ];
    for (const p of people) await savePerson(h.sql, p);
    const some = await exportVCard(h.sql, ["c", "b"]);
    expect(some.count).toBe(2);
    expect([...some.text.matchAll(/^FN:(.*)\r$/gm)].map((m) => m[1])).toEqual(["Bea", "Cy"]);
    expect(some.text).toContain("\r\nCATEGORIES:Team\\; A\r\n");
    expect(await exportVCard(h.sql, [])).toEqual({ text: "", count: 0 });
  });
});
