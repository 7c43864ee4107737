import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { startStoreHost, type StoreHost } from "../store/testing/storeHost";
import {
  correspondentEntries,
  correspondentStatements,
  hideCorrespondent,
  rebuildCorrespondents,
  softHideCorrespondent,
  suggestAddresses,
} from "./correspondents";

let h: StoreHost;
beforeAll(async () => {
  h = await startStoreHost();
  await h.store.init();
});
afterAll(async () => {
  await h.stop();
});
beforeEach(async () => {
  await h.sql.batch([{ sql: "delete from contacts" }, { sql: "delete from people" }, { sql: "delete from people_emails" }]);
});

const count = async (role: string | null, date: number, from: { name?: string | null; address: string }, to: { name?: string | null; address: string }[] = []) =>
  h.sql.batch(correspondentStatements(role, date, from, to));

const contact = async (address: string) =>
  (await h.sql.query("select name, folded, sent, received, last, hidden from contacts where address = ?", [address]))[0];

async function person(id: string, name: string, folded: string, addresses: string[]) {
  await h.sql.batch([
    { sql: "insert into people (id, name, folded) values (?, ?, ?)", params: [id, name, folded] },
    ...addresses.map((address, pos) => ({
      sql: "insert into people_emails (address, person, pos) values (?, ?, ?)",
      params: [address, id, pos],
    })),
  ]);
}

describe("who counts for a message", () => {
  it.each([
    ["noreply@shop.com", false],
    ["No-Reply+news@shop.com", false],
    ["do-not-reply.x@shop.com", false],
    ["MAILER-DAEMON@mx.org", false],
    ["bounces-12@list.org", false],
    ["notification_7@svc.io", false],
    ["postmaster@x.org", false],
    ["noreplyer@shop.com", true],
    ["notifications2@svc.io", true],
    ["ana@x.org", true],
    ["no at sign", false],
  ])("a sender %s counts: %s", (address, counts) => {
    expect(correspondentEntries("inbox", { name: null, address }, []).length).toBe(counts ? 1 : 0);
  });

  it("count every recipient of a Sent message, and nothing in Junk, Trash or Drafts", () => {
    const to = [
      { name: "Ana", address: "Ana@X.org" },
      { name: null, address: "bo@x.org" },
      { name: "'Cy'", address: "cy@x.org" },
      { name: null, address: "not-an-address" },
    ];
    expect(correspondentEntries("sent", { address: "me@x.org" }, to)).toEqual([
      { address: "ana@x.org", name: "Ana", sent: 1, received: 0 },
      { address: "bo@x.org", name: null, sent: 1, received: 0 },
      { address: "cy@x.org", name: "Cy", sent: 1, received: 0 },
    ]);
    for (const role of ["junk", "trash", "drafts"]) expect(correspondentEntries(role, { address: "a@x.org" }, to)).toEqual([]);
  });
});

describe("counting", () => {
  it("add counters, keep a stored name for a message without one, and never touch hidden", async () => {
    await count("inbox", 100, { name: '"Ana Smith"', address: "ana@x.org" });
    expect(await contact("ana@x.org")).toEqual({ name: "Ana Smith", folded: "ana smith ana x org x.org ana@x.org", sent: 0, received: 1, last: 100, hidden: 0 });
    await hideCorrespondent(h.sql, "ANA@x.org");
    await count("inbox", 50, { name: "ANA@X.ORG", address: "ana@x.org" });
    await count("sent", 70, { address: "me@x.org" }, [{ address: "ana@x.org" }]);
    expect(await contact("ana@x.org")).toMatchObject({ name: "Ana Smith", sent: 1, received: 2, last: 100, hidden: 1 });
  });

  it("rebuild from stored mail with the same totals and the newest name", async () => {
    await h.store.applyFolders("cr-1", [
      { path: "INBOX", name: "INBOX", delimiter: "/" },
      { path: "Sent", name: "Sent", delimiter: "/" },
    ]);
    await h.sql.batch([
      ["INBOX", 10, "Old Name", "zed@x.org", "[]"],
      ["INBOX", 30, "New Name", "zed@x.org", "[]"],
      ["INBOX", 20, null, "zed@x.org", "[]"],
      ["Sent", 40, "Me", "me@x.org", '[{"kind":"bcc","name":null,"address":"zed@x.org","position":0}]'],
      ["INBOX", 5, null, "q@x.org", "not json"],
    ].map(([folder, date, name, addr, recipients]) => ({
      sql: "insert into messages (account, folder, date, from_name, from_addr, recipients) values ('cr-1', ?, ?, ?, ?, ?)",
      params: [folder, date, name, addr, recipients],
    })));
    await rebuildCorrespondents(h.sql);
    expect(await contact("zed@x.org")).toMatchObject({ name: "New Name", sent: 1, received: 3, last: 40 });
    expect(await contact("q@x.org")).toMatchObject({ name: null, received: 1 });
    await h.sql.exec("delete from messages where account = 'cr-1'");
  });
});

describe("suggestions", () => {
  it("suggest the address book first, from the start of a word only", async () => {
    await person("p1", "Maria Kowalski", "maria kowalski", ["maria@home.org", "m.k@work.org"]);
    await count("inbox", 1, { name: null, address: "kowalczyk@other.org" });
    await count("inbox", 2, { name: "Kowalski Office", address: "office@kow.org" });
    const got = await suggestAddresses(h.sql, "Kow");
    expect(got.map((s) => [s.address, s.name, s.book])).toEqual([
      ["maria@home.org", "Maria Kowalski", true],
      ["m.k@work.org", "Maria Kowalski", true],
      ["office@kow.org", "Kowalski Office", false],
      ["kowalczyk@other.org", null, false],
    ]);
    expect(await suggestAddresses(h.sql, "wal")).toEqual([]);
    expect(await suggestAddresses(h.sql, "  ")).toEqual([]);
    expect((await suggestAddresses(h.sql, "kow", ["MARIA@home.org"], 2)).map((s) => s.address)).toEqual(["m.k@work.org", "office@kow.org"]);
  });

  it("rank people written to first, and never suggest hidden correspondents except from the address book", async () => {
    await count("inbox", 9, { name: "Lee One", address: "lee1@x.org" });
    await count("inbox", 9, { name: "Lee One", address: "lee1@x.org" });
    await count("sent", 1, { address: "me@x.org" }, [{ name: "Lee Two", address: "lee2@x.org" }]);
    await count("inbox", 1, { name: "Lee Three", address: "lee3@x.org" });
    await count("inbox", 1, { name: "Lee Four", address: "lee4@x.org" });
    await hideCorrespondent(h.sql, "lee3@x.org");
    await softHideCorrespondent(h.sql, "lee4@x.org", true);
    await softHideCorrespondent(h.sql, "lee2@x.org", true);
    expect((await suggestAddresses(h.sql, "lee")).map((s) => s.address)).toEqual(["lee2@x.org", "lee1@x.org"]);
    expect((await contact("lee2@x.org")).hidden).toBe(0);

    await person("p3", "Lee Three", "lee three", ["lee3@x.org"]);
    expect((await suggestAddresses(h.sql, "lee")).map((s) => [s.address, s.book])).toEqual([
      ["lee3@x.org", true],
      ["lee2@x.org", false],
      ["lee1@x.org", false],
    ]);
    await softHideCorrespondent(h.sql, "lee4@x.org", false);
    expect((await suggestAddresses(h.sql, "lee four")).map((s) => s.address)).toEqual(["lee4@x.org"]);
  });

  it("treat % and _ in typed text as plain characters", async () => {
    await count("inbox", 1, { name: null, address: "a_b@x.org" });
    await count("inbox", 1, { name: null, address: "axb@x.org" });
    await count("inbox", 1, { name: "100% Real", address: "real@x.org" });
    expect((await suggestAddresses(h.sql, "a_b@")).map((s) => s.address)).toEqual(["a_b@x.org"]);
    expect((await suggestAddresses(h.sql, "%")).map((s) => s.address)).toEqual([]);
    expect((await suggestAddresses(h.sql, "100%")).map((s) => s.address)).toEqual(["real@x.org"]);
  });
});
