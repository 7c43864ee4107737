import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { startStoreHost, type StoreHost } from "../store/testing/storeHost";
import {
  addSenderToContacts,
  addToGroup,
  countPeople,
  deleteGroup,
  deletePeople,
  emptyPerson,
  getPerson,
  isInAddressBook,
  listGroups,
  listPeople,
  listPeopleBrief,
  peoplePhotos,
  personByEmail,
  saveGroup,
  savePerson,
  suggestGroups,
  upcomingBirthdays,
  validatePerson,
  type ContactPerson,
} from "./addressBook";

let h: StoreHost;
beforeAll(async () => {
  h = await startStoreHost();
  await h.store.init();
});
afterAll(async () => {
  await h.stop();
});
beforeEach(async () => {
  await h.sql.batch(["people", "people_emails", "contact_groups", "contact_group_members"].map((t) => ({ sql: `delete from ${t}` })));
});

function person(id: string, name: string, emails: string[] = [], more: Partial<ContactPerson> = {}): ContactPerson {
  return { ...emptyPerson(id), name, emails: emails.map((value) => ({ value, label: null })), ...more };
}

describe("saving and reading people", () => {
  it("stores the name, else the company, else the first address", async () => {
    expect((await savePerson(h.sql, person("a", "", ["Solo@X.org"]))).name).toBe("solo@x.org");
    expect((await savePerson(h.sql, person("b", " ", [], { company: "ACME" }))).name).toBe("ACME");
    expect((await getPerson(h.sql, "a"))?.name).toBe("solo@x.org");
    expect((await getPerson(h.sql, "b"))?.name).toBe("ACME");
  });

  it("reads back every field, addresses in order, and replaces everything but the creation time on a second save", async () => {
    const g = await saveGroup(h.sql, { name: "Family" });
    const full: ContactPerson = {
      id: "p1",
      name: "Ana Ruiz",
      company: "Ruiz & Co",
      note: "line one\nline two",
      emails: [
        { value: "ana@ruiz.es", label: "work" },
        { value: "ana.home@mail.es", label: null },
      ],
      phones: [{ value: "+34 600 000 000", label: "mobile" }],
      birthday: "1980-03-15",
      addresses: [{ label: "home", street: "Calle 1", city: "Madrid", region: "", postcode: "28001", country: "Spain" }],
      photo: "data:image/png;base64,iVBORw0KGgo=",
      groups: [g, "no-such-group"],
    };
    await savePerson(h.sql, full, 1000);
    expect(await getPerson(h.sql, "p1")).toEqual({ ...full, groups: [g] });

    await savePerson(h.sql, { ...full, emails: [{ value: "ana.home@mail.es", label: "home" }], groups: [], photo: null }, 2000);
    const again = await getPerson(h.sql, "p1");
    expect(again?.emails).toEqual([{ value: "ana.home@mail.es", label: "home" }]);
    expect(again?.groups).toEqual([]);
    expect(again?.photo).toBeNull();
    expect(await isInAddressBook(h.sql, "ana@ruiz.es")).toBe(false);
    expect(await h.sql.query("select created, updated from people where id = 'p1'")).toEqual([{ created: 1000, updated: 2000 }]);
  });

  it("finds the owner of an address whatever its case and spaces", async () => {
    await savePerson(h.sql, person("p", "Bo", ["bo@x.org"]));
    expect((await personByEmail(h.sql, "  BO@x.org "))?.id).toBe("p");
    expect(await personByEmail(h.sql, "nobody@x.org")).toBeNull();
    expect(await isInAddressBook(h.sql, "Bo@X.org")).toBe(true);
    expect(await isInAddressBook(h.sql, "  ")).toBe(false);
  });

  it("adds a sender once", async () => {
    const first = await addSenderToContacts(h.sql, "  Cy Twombly ", "Cy@Art.org");
    expect(first.added).toBe(true);
    expect(first.person.name).toBe("Cy Twombly");
    const second = await addSenderToContacts(h.sql, "Other Name", "cy@art.org");
    expect(second).toMatchObject({ added: false, person: { id: first.person.id, name: "Cy Twombly" } });
    expect((await addSenderToContacts(h.sql, null, "noname@x.org")).person.name).toBe("noname@x.org");
    expect(await countPeople(h.sql)).toBe(2);
  });

  it("deletes people with their addresses and memberships", async () => {
    const g = await saveGroup(h.sql, { name: "G" });
    await savePerson(h.sql, person("a", "A", ["a@x.org"], { groups: [g] }));
    await savePerson(h.sql, person("b", "B", ["b@x.org"], { groups: [g] }));
    await savePerson(h.sql, person("c", "C", ["c@x.org"]));
    await deletePeople(h.sql, ["a", "c"]);
    expect((await listPeople(h.sql)).map((p) => p.id)).toEqual(["b"]);
    expect(await h.sql.query("select address from people_emails")).toEqual([{ address: "b@x.org" }]);
    expect(await listGroups(h.sql)).toEqual([{ id: g, name: "G", size: 1 }]);
  });
});

describe("checks before saving", () => {
  beforeEach(async () => {
    await savePerson(h.sql, person("owner", "Dana Owner", ["dana@x.org"]));
    await savePerson(h.sql, person("blank", "", ["blank@x.org"]));
    await h.sql.exec("update people set name = '' where id = 'blank'");
  });

  it.each<[string, Partial<ContactPerson>, string | null]>([
    ["nothing at all", { name: " ", emails: [{ value: " ", label: null }] }, "Give them a name or an email address."],
    ["a company alone", { name: "", company: "ACME" }, null],
    ["a birthday that is no date", { birthday: "31/04" }, '"31/04" is not a date.'],
    ["a picture of another kind", { photo: "data:image/bmp;base64,Qk0=" }, "That picture is too big, or not a JPEG, PNG or GIF."],
    ["an address without a dot", { emails: [{ value: "me@localhost", label: null }] }, '"me@localhost" is not an email address.'],
    ["someone else's address", { emails: [{ value: "DANA@x.org", label: null }] }, "dana@x.org is already in Contacts, as Dana Owner."],
    ["an address of a nameless person", { emails: [{ value: "blank@x.org", label: null }] }, "blank@x.org is already in Contacts, as someone else."],
    ["the first failure in order", { emails: [{ value: "ok@x.org", label: null }, { value: "bad", label: null }, { value: "dana@x.org", label: null }] }, '"bad" is not an email address.'],
    ["its own address", { id: "owner", emails: [{ value: "dana@x.org", label: null }] }, null],
  ])("%s", async (_, change, want) => {
    const p = { ...person("new", "New Person"), ...change };
    expect(await validatePerson(h.sql, p)).toBe(want);
    if (want) await expect(savePerson(h.sql, p)).rejects.toThrow(want);
  });

  it("keeps an address typed twice once", async () => {
    const saved = await savePerson(h.sql, person("twice", "T", ["t@x.org", " T@X.org "]));
    expect(saved.emails).toEqual([{ value: "t@x.org", label: null }]);
  });
});

describe("searching", () => {
  beforeEach(async () => {
    await savePerson(h.sql, person("1", "Ana María López", ["ana.lopez@work.example"], { company: "Pérez Hermanos" }));
    await savePerson(h.sql, person("2", "Ana Smith", ["asmith@example.org"]));
    await savePerson(h.sql, person("3", "bob lopez", ["bob@example.org"]));
    await savePerson(h.sql, person("4", "100%_off\\shop", ["deals@shop.example"]));
  });

  it.each([
    ["ana lop", ["1"]],
    ["  ANA  ", ["1", "2"]],
    ["lopez", ["1", "3"]],
    ["opez", []],
    ["perez herm", ["1"]],
    ["work", ["1"]],
    ["asmith@", ["2"]],
    ["100%", ["4"]],
    ["%", []],
    ["_", []],
    ["\\", []],
    ["", ["4", "1", "2", "3"]],
  ])("%j finds %j", async (q, ids) => {
    expect((await listPeople(h.sql, { q })).map((p) => p.id)).toEqual(ids);
  });

  it("orders by name without regard to case and keeps only a group's members", async () => {
    expect((await listPeople(h.sql)).map((p) => p.name)).toEqual(["100%_off\\shop", "Ana María López", "Ana Smith", "bob lopez"]);
    const g = await saveGroup(h.sql, { name: "Lopez family" });
    await addToGroup(h.sql, g, ["3", "1", "missing"]);
    await addToGroup(h.sql, g, ["1"]);
    expect((await listPeople(h.sql, { group: g })).map((p) => p.id)).toEqual(["1", "3"]);
    expect((await listPeople(h.sql, { group: g, q: "bob" })).map((p) => p.id)).toEqual(["3"]);
    expect(await listGroups(h.sql)).toEqual([{ id: g, name: "Lopez family", size: 2 }]);
  });

  it("gives the same people in the brief list, with their first address, company and first phone", async () => {
    await savePerson(h.sql, person("6", "Zed Ana", [], { company: "Zed Co", phones: [{ value: "+1 1", label: null }, { value: "+1 2", label: null }] }));
    for (const q of ["ana", "lopez", ""]) {
      expect((await listPeopleBrief(h.sql, { q })).map((p) => p.id)).toEqual((await listPeople(h.sql, { q })).map((p) => p.id));
    }
    expect(await listPeopleBrief(h.sql, { q: "ana" })).toEqual([
      { id: "1", name: "Ana María López", company: "Pérez Hermanos", email: "ana.lopez@work.example", phone: null },
      { id: "2", name: "Ana Smith", company: null, email: "asmith@example.org", phone: null },
      { id: "6", name: "Zed Ana", company: "Zed Co", email: null, phone: "+1 1" },
    ]);
  });

  it("leaves pictures out of a list that asks so, and reads them for chosen rows", async () => {
    await savePerson(h.sql, person("5", "Pic", [], { photo: "data:image/gif;base64,R0lGOD==" }));
    expect((await listPeople(h.sql, { q: "pic", photos: false }))[0].photo).toBeNull();
    expect(await peoplePhotos(h.sql, ["5", "1"])).toEqual(new Map([["5", "data:image/gif;base64,R0lGOD=="]]));
  });
});

describe("groups", () => {
  it("refuses blank and repeated names, renames, and deletes without touching the people", async () => {
    await expect(saveGroup(h.sql, { name: "  " })).rejects.toThrow("Give the group a name.");
    const a = await saveGroup(h.sql, { name: " Project partners " });
    await expect(saveGroup(h.sql, { name: "PROJECT partners" })).rejects.toThrow("There is a group called PROJECT partners already.");
    expect(await saveGroup(h.sql, { id: a, name: "project Partners" })).toBe(a);
    const b = await saveGroup(h.sql, { name: "Book club" });
    expect((await listGroups(h.sql)).map((g) => g.name)).toEqual(["Book club", "project Partners"]);

    await savePerson(h.sql, person("p", "P", ["p@x.org"], { groups: [a, b] }));
    await deleteGroup(h.sql, a);
    expect((await getPerson(h.sql, "p"))?.groups).toEqual([b]);
    expect(await listGroups(h.sql)).toEqual([{ id: b, name: "Book club", size: 1 }]);
  });

  it("suggests groups by a word start with their members' first addresses", async () => {
    const team = await saveGroup(h.sql, { name: "Έργο Team" });
    const empty = await saveGroup(h.sql, { name: "Team without mail" });
    await saveGroup(h.sql, { name: "Steam" });
    await savePerson(h.sql, person("z", "zed", ["z1@x.org", "z2@x.org"], { groups: [team] }));
    await savePerson(h.sql, person("a", "Amy", ["amy@x.org"], { groups: [team] }));
    await savePerson(h.sql, person("n", "No Mail", [], { groups: [team, empty] }));
    expect(await suggestGroups(h.sql, "tea")).toEqual([
      { id: team, name: "Έργο Team", people: [{ name: "Amy", address: "amy@x.org" }, { name: "zed", address: "z1@x.org" }] },
    ]);
    expect((await suggestGroups(h.sql, "εργ"))[0]?.id).toBe(team);
    expect(await suggestGroups(h.sql, " ")).toEqual([]);
  });
});

describe("birthdays soon", () => {
  const born = async (id: string, name: string, birthday: string) => savePerson(h.sql, person(id, name, [], { birthday }));

  it("lists today, 14 days away and 29 February on the 28th, by date then name", async () => {
    await born("today", "Today Person", "1990-06-10");
    await born("in14", "Fourteen", "--06-24");
    await born("in15", "Fifteen", "2000-06-25");
    await born("past", "Yesterday", "2000-06-09");
    await born("leap", "Leap", "2000-02-29");
    const june = await upcomingBirthdays(h.sql, new Date(2026, 5, 10, 15, 30));
    expect(june.map((b) => [b.person.id, b.when.toDateString(), b.turns])).toEqual([
      ["today", new Date(2026, 5, 10).toDateString(), 36],
      ["in14", new Date(2026, 5, 24).toDateString(), null],
    ]);
    const feb = await upcomingBirthdays(h.sql, new Date(2027, 1, 28));
    expect(feb.map((b) => [b.person.id, b.when.getDate(), b.turns])).toEqual([["leap", 28, 27]]);
    const leapYear = await upcomingBirthdays(h.sql, new Date(2028, 1, 28), 1);
    expect(leapYear.map((b) => [b.person.id, b.when.getDate()])).toEqual([["leap", 29]]);
    const newYear = await upcomingBirthdays(h.sql, new Date(2026, 11, 30), 5);
    expect(newYear).toEqual([]);
    await born("jan", "January", "--01-02");
    expect((await upcomingBirthdays(h.sql, new Date(2026, 11, 30), 5)).map((b) => b.when.getFullYear())).toEqual([2027]);
  });
});
