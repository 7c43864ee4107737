import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { fetched, mail, recording, startStoreHost, type StoreHost } from "./testing/storeHost";
import { listStatement, matchQuery } from "./list";
import { conversationKeyOf } from "./rows";
import { MailStore } from "./mailStore";

let h: StoreHost;
beforeAll(async () => {
  h = await startStoreHost();
  await h.store.init();
});
afterAll(async () => {
  await h.stop();
});

const folderList = (...paths: [string, string?][]) =>
  paths.map(([path, role]) => ({ path, name: path, delimiter: "/", ...(role ? { role } : {}) }));

async function ftsRows(id: number) {
  return (await h.sql.query<{ n: number }>("select count(*) as n from messages_fts where rowid = ?", [id]))[0].n;
}

describe("storing fetched messages", () => {
  it("store the file, the row, its search text and the correspondents, and recount the folder", async () => {
    const a = "pf-1";
    await h.store.applyFolders(a, folderList(["INBOX"]));
    const ids = await h.store.putFetched(a, "INBOX", 7, [
      fetched(1, { from: "Ana <Ana@Example.com>", to: "me@here.org", subject: "Budget", id: "m1@x" }, ["\\Seen"]),
      fetched(2, { from: "Bo <bo@example.com>", subject: "Plan", id: "m2@x" }, ["\\Flagged", "$MailFlagBit1", "$label2", "$Forwarded"]),
    ]);
    expect(ids).toHaveLength(2);
    const [one, two] = await Promise.all(ids.map((id) => h.store.get(id)));
    expect(one).toMatchObject({ account: a, folder: "INBOX", uid: 1, uidvalidity: 7, seen: true, from_addr: "ana@example.com" });
    expect(one!.from_fold).toBe("ana ana@example.com");
    expect(one!.to_fold).toBe("me@here.org");
    expect(two).toMatchObject({ flagged: true, flag_colour: 2, tags: " $label2 ", seen: false });
    expect(h.filesIn(`${a}/cur`)).toEqual([one!.file, two!.file].sort());
    expect(one!.file).toMatch(new RegExp(`^${a}/cur/\\d+\\.M\\d+R[0-9a-z]{1,8}\\.varnoke$`));
    expect(await ftsRows(one!.id)).toBe(1);
    expect((await h.store.list({ search: "budget" })).map((r) => r.id)).toEqual([one!.id]);
    // The search rows of one batch, written after its rows, each belong to its own message (both have one date).
    expect((await h.store.list({ search: "plan", account: a })).map((r) => r.id)).toEqual([two!.id]);
    const contact = await h.sql.query("select name, received from contacts where address = 'ana@example.com'");
    expect(contact).toEqual([{ name: "Ana", received: 1 }]);
    expect(await h.store.heldUids(a, "INBOX", 7)).toEqual([1, 2]);
    const inbox = await h.store.folder(a, "INBOX");
    expect([inbox!.total, inbox!.unread]).toEqual([2, 1]);
  });

  it("change only flags, colour, read-receipt mark and tags of a UID held already; keep tags where the folder refuses keywords", async () => {
    const a = "pf-2";
    await h.store.applyFolders(a, folderList(["INBOX"], ["Other"]));
    const [id] = await h.store.putFetched(a, "INBOX", 1, [fetched(10, { subject: "First", id: "p2@x" }, ["$label1"])]);
    const again = await h.store.putFetched(a, "INBOX", 1, [
      fetched(10, { subject: "Replaced?", id: "other@x" }, ["\\Seen", "\\Flagged", "$MailFlagBit0", "$MDNSent", "$label3"]),
    ]);
    expect(again).toEqual([]);
    expect(await h.store.get(id)).toMatchObject({
      subject: "First", seen: true, flagged: true, flag_colour: 1, mdn_sent: 1, tags: " $label3 ",
    });
    await h.store.putFetched(a, "INBOX", 1, [fetched(10, {}, [])]);
    expect(await h.store.get(id)).toMatchObject({ flagged: false, flag_colour: null, mdn_sent: 1, tags: null });

    const [kept] = await h.store.putFetched(a, "Other", 1, [fetched(3, { subject: "Tagged" }, ["$label1"])]);
    await h.store.setFolderKeywords(a, "Other", false);
    await h.store.putFetched(a, "Other", 1, [fetched(3, {}, ["\\Seen"])]);
    expect(await h.store.get(kept)).toMatchObject({ seen: true, tags: " $label1 " });
    expect(await h.sql.query("select count(*) as n from messages where account = ?", [a])).toEqual([{ n: 2 }]);
  });

  it("give a row this computer appended itself its UID instead of storing the message again", async () => {
    const a = "pf-3";
    await h.store.applyFolders(a, folderList(["INBOX"], ["Sent", "sent"]));
    const own = await h.store.putLocal(a, "Sent", mail({ subject: "Mine", id: "own@x", to: "x@y.org" }), { seen: true });
    const ids = await h.store.putFetched(a, "Sent", 4, [fetched(77, { subject: "Mine", id: "own@x" }, ["\\Seen"])]);
    expect(ids).toEqual([]);
    expect(await h.store.get(own)).toMatchObject({ uid: 77, uidvalidity: 4 });
    expect(h.filesIn(`${a}/.Sent`)).toHaveLength(1);
  });

  it("skip what cannot be stored when it cannot be parsed, and delete the file of a message whose batch fails", async () => {
    const a = "pf-4";
    await h.store.applyFolders(a, folderList(["INBOX"]));
    await h.sql.exec(
      "create trigger refuse_boom before insert on messages when new.subject = 'boom' begin select raise(abort, 'refused by test'); end",
    );
    try {
      await expect(
        h.store.putFetched(a, "INBOX", 1, [fetched(1, { subject: "fine" }), fetched(2, { subject: "boom" })]),
      ).rejects.toMatch("refused by test");
      expect(h.filesIn(`${a}/cur`)).toHaveLength(1);
      expect(await h.store.heldUids(a, "INBOX", 1)).toEqual([1]);
      expect((await h.store.folder(a, "INBOX"))!.total).toBe(1);
    } finally {
      await h.sql.exec("drop trigger refuse_boom");
    }
  });

  it.each([
    ["short", 0],
    ["long", 60000],
  ])("keep every message before a failing one of a long list of %s messages stored, in order, and none after it", async (kind, size) => {
    const a = `pf-5-${kind}`;
    await h.store.applyFolders(a, folderList(["INBOX"]));
    await h.sql.exec(
      "create trigger refuse_boom5 before insert on messages when new.subject = 'boom' begin select raise(abort, 'refused by test'); end",
    );
    const rec = recording(h.sql);
    const store = new MailStore(rec, h.store.files);
    const body = (i: number) => (size ? `${i} `.repeat(size / 4).slice(0, size) : undefined);
    try {
      const items = Array.from({ length: 250 }, (_, i) => fetched(i + 1, { subject: i === 160 ? "boom" : `n${i}`, body: body(i) }));
      await expect(store.putFetched(a, "INBOX", 1, items)).rejects.toMatch("refused by test");
      expect(await h.store.heldUids(a, "INBOX", 1)).toEqual(Array.from({ length: 160 }, (_, i) => i + 1));
      expect(h.filesIn(`${a}/cur`)).toHaveLength(160);
      const rows = await h.sql.query<{ uid: number }>("select uid from messages where account = ? order by id", [a]);
      expect(rows.map((r) => r.uid)).toEqual(Array.from({ length: 160 }, (_, i) => i + 1));
    } finally {
      await h.sql.exec("drop trigger refuse_boom5");
    }
    // Long messages go in smaller batches: no request carries much more than 2 MiB of text.
    const text = (st: { params?: unknown[] }) => (st.params ?? []).reduce<number>((n, p) => n + (typeof p === "string" ? p.length : 0), 0);
    const batches = rec.calls.filter((c) => c.kind === "batch").map((c) => c.statements!.reduce((n, st) => n + text(st), 0));
    expect(Math.max(...batches)).toBeLessThan(2.2 * 1048576);
    const ids = await h.store.putFetched(a, "INBOX", 1, [fetched(300, { subject: "after" })]);
    expect(ids).toHaveLength(1);
  });

  it("store a local message at exactly the given date, and replace a headers-only body keeping the header fields", async () => {
    const a = "pl-1";
    await h.store.applyFolders(a, folderList(["INBOX"]));
    const at = 1767261600123;
    const id = await h.store.putLocal(a, "INBOX", mail({ subject: "Local" }), { flagged: true, tags: ["Work", "$label1"] }, at);
    expect(await h.store.get(id)).toMatchObject({ date: at, uid: null, flagged: true, flag_colour: null, tags: " $label1 work " });

    const head = new TextEncoder().encode("From: c@d.org\r\nSubject: Head only\r\nMessage-ID: <h@x>\r\n\r\n");
    const [hid] = await h.store.putFetched(a, "INBOX", 1, [{ uid: 5, flags: [], internalDate: null, size: 999, bytes: head, headersOnly: true }]);
    expect(await h.store.get(hid)).toMatchObject({ headers_only: 1, size: 999, snippet: "" });
    expect(await h.store.missingBodies(a, "INBOX", 1000, 0, 10)).toEqual([{ id: hid, size: 999, uid: 5 }]);
    await h.store.replaceBody(hid, mail({ from: "c@d.org", subject: "Other subject", body: "The whole body with pineapple." }));
    const row = await h.store.get(hid);
    expect(row).toMatchObject({ headers_only: 0, subject: "Head only", snippet: "The whole body with pineapple." });
    expect((await h.store.list({ search: "pineapple" })).map((r) => r.id)).toEqual([hid]);
    expect(await ftsRows(hid)).toBe(1);
    expect(new TextDecoder().decode((await h.store.raw(hid))!)).toContain("pineapple");
  });

  it("give null bytes for a row whose file is gone", async () => {
    const a = "pl-2";
    await h.store.applyFolders(a, folderList(["INBOX"]));
    const id = await h.store.putLocal(a, "INBOX", mail({ subject: "x" }));
    const row = await h.store.get(id);
    await h.store.files.delete(row!.file!);
    expect(await h.store.raw(id)).toBeNull();
    expect(await h.store.raw(123456789)).toBeNull();
  });

});
describe("what a sync pass asks of a large folder", () => {
  it("reaches the rows of a folder through an index, never by reading all of them", async () => {
    const a = "plan-big";
    await h.store.applyFolders(a, folderList(["INBOX"]));
    await h.sql.exec(
      `with recursive n(i) as (select 1 union all select i + 1 from n where i < 2000)
       insert into messages (account, folder, uid, uidvalidity, date, seen, headers_only) select ?, 'INBOX', i, 7, i, i % 2, 0 from n`,
      [a],
    );
    const rec = recording(h.sql);
    const store = new MailStore(rec, h.store.files);
    // One new message and one known message whose flags changed; then the bodies still missing.
    await store.putFetched(a, "INBOX", 7, [fetched(2001, { subject: "New" }), { ...fetched(5), flags: ["\\Seen"] }]);
    await store.missingBodies(a, "INBOX", 1 << 20, undefined, 50);
    const statements = rec.calls.flatMap((c) =>
      c.kind === "batch" ? c.statements!.map((st) => ({ sql: st.sql, params: st.params ?? [] })) : [{ sql: c.sql, params: c.params ?? [] }],
    );
    const scans: string[] = [];
    for (const st of statements.filter((x) => /^\s*(select|update|delete)/i.test(x.sql))) {
      const plan = await h.sql.query<{ detail: string }>(`explain query plan ${st.sql}`, st.params);
      // A scan, or the folder's date index read by account and folder alone: every row of the folder.
      const whole = (d: string) =>
        /^SCAN (m|messages)\b(?! USING COVERING)|^SEARCH (m|messages) USING INDEX messages_folder \(account=\? AND folder=\?( AND date>\?)?\)$/.test(d);
      for (const p of plan) if (whole(p.detail)) scans.push(`${p.detail}: ${st.sql.replace(/\s+/g, " ").slice(0, 90)}`);
    }
    expect(statements.length).toBeGreaterThan(5);
    expect(scans).toEqual([]);
  });
});

describe("storing messages of this computer as they come", () => {
  const cases = [
    { name: "the sequence fails after 230 messages: those read are stored", failRead: 230, boomAt: -1, kept: 230, error: "read failed (test)" },
    { name: "the row of message 160 is refused: those before it stay, the sequence is closed", failRead: -1, boomAt: 160, kept: 160, error: "refused by test" },
  ];
  it.each(cases)("$name", async ({ failRead, boomAt, kept, error }) => {
    const a = `ls-${kept}`;
    await h.store.applyFolders(a, folderList(["INBOX"], ["Imported"]));
    await h.sql.exec(
      `create trigger refuse_ls before insert on messages when new.subject = 'boom' begin select raise(abort, 'refused by test'); end`,
    );
    let closed = false;
    let read = 0;
    async function* items() {
      try {
        for (let i = 0; i < 600; i++) {
          if (i === failRead) throw new Error("read failed (test)");
          read++;
          yield { bytes: mail({ subject: i === boomAt ? "boom" : `n${i}` }), flags: { seen: i % 2 === 0 }, date: 1700000000000 + i * 1000 };
        }
      } finally {
        closed = true;
      }
    }
    const ids: number[] = [];
    const told: number[] = [];
    try {
      await expect(h.store.putLocalStream(a, "Imported", items(), ids, (n) => told.push(n))).rejects.toThrow(error);
    } finally {
      await h.sql.exec("drop trigger refuse_ls");
    }
    expect(closed).toBe(true);
    expect(read).toBeLessThan(600);
    const rows = await h.sql.query<{ id: number; subject: string; seen: number; date: number }>(
      "select id, subject, seen, date from messages where account = ? order by id",
      [a],
    );
    expect(rows.map((r) => r.subject)).toEqual(Array.from({ length: kept }, (_, i) => `n${i}`));
    expect(rows.map((r) => r.id)).toEqual(ids);
    expect(rows[3]).toMatchObject({ seen: 0, date: 1700000003000 });
    expect(told.at(-1)).toBe(kept);
    expect(h.filesIn(a)).toHaveLength(kept);
    expect((await h.store.folder(a, "Imported"))!.total).toBe(kept);
  });
});

describe("messages moved away before the move is pushed", () => {
  it("stay held in their folder, so that a sync fetching the folder again stores no second copy", async () => {
    const a = "pf-moved";
    await h.store.applyFolders(a, folderList(["INBOX", "inbox"], ["Trash", "trash"]));
    const [id] = await h.store.putFetched(a, "INBOX", 3, [fetched(9, { from: "ann@example.com", subject: "Gone soon", id: "gone@x" })]);
    await h.store.move([id!], "Trash");
    expect(await h.store.heldUids(a, "INBOX", 3)).toEqual([9]);
    expect(await h.store.putFetched(a, "INBOX", 3, [fetched(9, { from: "ann@example.com", subject: "Gone soon", id: "gone@x" })])).toEqual([]);
    expect((await h.store.list({ account: a })).map((r) => [r.id, r.folder])).toEqual([[id, "Trash"]]);
  });
});

describe("search expressions", () => {
  it.each([
    ["Zoë's  report.pdf", `"zoe's"* "report.pdf"*`],
    ['say "hi" -- now', `"say"* "hi"* "now"*`],
    ["... !!! ???", null],
    ["x'); drop table messages; --", `"x'"* "drop"* "table"* "messages"*`],
    [Array.from({ length: 13 }, (_, i) => `w${i + 1}`).join(" "), Array.from({ length: 12 }, (_, i) => `"w${i + 1}"*`).join(" ")],
  ])("%s gives %s", (text, expression) => {
    expect(matchQuery(text)).toBe(expression);
  });
});

describe("listing", () => {
  const a = "ls-1";
  const ids: Record<string, number> = {};

  beforeAll(async () => {
    await h.store.applyFolders(a, folderList(["INBOX"], ["Sent", "sent"], ["Trash", "trash"], ["odd_%name"], ["oddXYname"]));
    const put = async (key: string, folder: string, fields: Parameters<typeof mail>[0], flags = {}, date?: number) => {
      ids[key] = await h.store.putLocal(a, folder, mail(fields), flags, date);
    };
    // One conversation of three: the newest is read, an older one unread.
    await put("c1", "INBOX", { from: "Ana <ana@ex.org>", subject: "Trip", id: "c1@x" }, { seen: true }, 1000);
    await put("c2", "INBOX", { from: "Bo <bo@ex.org>", subject: "Re: Trip", id: "c2@x", references: "<c1@x>" }, {}, 2000);
    await put("c3", "INBOX", { from: "Ana <ana@ex.org>", subject: "RE: Trip", id: "c3@x", references: "<c1@x> <c2@x>" }, { seen: true }, 3000);
    await put("solo", "INBOX", { from: "Jürgen Öz <j@ex.org>", subject: "Fwd: trip", id: "solo@x", body: "Mit Grüßen" }, { seen: true }, 4000);
    await put("later", "INBOX", { from: "Cy <cy_1%@ex.org>", subject: "Zebra", id: "later@x" }, { seen: true, flagged: true }, 5000);
    await put("reminded", "INBOX", { from: "Di <di@ex.org>", subject: "Remind", id: "rem@x", body: "kiwifruit" }, { seen: true }, 500);
    await put("odd", "odd_%name", { from: "Ed <ed@ex.org>", subject: "Odd", id: "odd@x" }, {}, 600);
    await put("oddx", "oddXYname", { from: "Ed <ed@ex.org>", subject: "Not odd", id: "oddx@x" }, {}, 700);
    await h.store.setRemind([ids.reminded], 99_999_999_999_999);
  });

  it("group conversations with the whole conversation's members, count and flags on the newest message", async () => {
    const rows = await h.store.list({ account: a, folder: "INBOX", conversations: true });
    expect(rows.map((r) => r.id)).toEqual([ids.later, ids.solo, ids.c3]);
    const trip = rows[2];
    expect(trip).toMatchObject({ count: 3, members: [ids.c3, ids.c2, ids.c1], anyUnread: true, anyFlagged: false, _when: 3000 });
  });

  it("apply quick filters to whole conversations, and to single messages in a plain list", async () => {
    const unread = await h.store.list({ account: a, folder: "INBOX", conversations: true, unread: true });
    expect(unread.map((r) => r.id)).toEqual([ids.c3]);
    const plain = await h.store.list({ account: a, folder: "INBOX", unread: true });
    expect(plain.map((r) => r.id)).toEqual([ids.c2]);
    const coloured = await h.store.list({ account: a, conversations: true, colour: 0 });
    expect(coloured.map((r) => r.id)).toEqual([ids.later]);
  });

  it("hide a message waiting for its reminder everywhere but the reminders view and search", async () => {
    const all = (await h.store.list({ account: a })).map((r) => r.id);
    expect(all).not.toContain(ids.reminded);
    expect((await h.store.list({ account: a, unread: false, folder: "INBOX" })).map((r) => r.id)).not.toContain(ids.reminded);
    expect((await h.store.list({ reminders: true, account: a })).map((r) => r.id)).toEqual([ids.reminded]);
    expect((await h.store.list({ search: "kiwifruit", account: a })).map((r) => r.id)).toEqual([ids.reminded]);
  });

  it("search folded words as prefixes, all of them required", async () => {
    const find = async (search: string) => (await h.store.list({ search, account: a })).map((r) => r.id);
    expect(await find("jurg")).toEqual([ids.solo]);
    expect(await find("Jürgen grüßen")).toEqual([ids.solo]);
    expect(await find("juergen")).toEqual([]);
    expect(await find("trip ana")).toEqual([ids.c3, ids.c1]);
    expect(await find("trip ana w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 w13")).toEqual([]);
    expect(await find("trip trip trip trip trip trip trip trip trip trip trip ana nothinglikethis")).toEqual([ids.c3, ids.c1]);
    expect(await find("!!!")).toEqual([]);
  });

  it("sort subjects without their reply and forward prefixes", async () => {
    const rows = await h.store.list({ account: a, folder: "INBOX", sort: { by: "subject", dir: "asc" } });
    expect(rows.map((r) => r._subject)).toEqual(["trip", "trip", "trip", "trip", "zebra"]);
    expect(rows.slice(0, 4).map((r) => r.id)).toEqual([ids.solo, ids.c3, ids.c2, ids.c1]);
  });

  it("treat _ and % in folder names, tags and addresses as plain characters", async () => {
    expect((await h.store.list({ account: a, folder: "odd_%name" })).map((r) => r.id)).toEqual([ids.odd]);
    expect((await h.store.list({ vip: "CY_1%@ex.org" })).map((r) => r.id)).toEqual([ids.later]);
    expect(await h.store.list({ vip: "cy_1_@ex.org" })).toEqual([]);
    await h.store.setTag([ids.odd], "a_b", true);
    await h.store.setTag([ids.oddx], "axb", true);
    expect((await h.store.list({ tag: "A_B" })).map((r) => r.id)).toEqual([ids.odd]);
  });

  it("refuse sort keys and directions outside the fixed lists, and cap the limit at 1000", async () => {
    await expect(h.store.list({ sort: { by: "date; drop table messages" as "date" } })).rejects.toThrow("There is no sort order");
    await expect(h.store.list({ sort: { dir: "up" as "asc" } })).rejects.toThrow("There is no sort direction");
    const q = await import("./list");
    expect(q.listStatement({ limit: 5000 })!.sql).toMatch(/limit 1000 offset 0\s*\)/);
    expect(q.listStatement({ limit: 2.5, offset: 3 })!.sql).toMatch(/limit 2 offset 3\s*\)/);
    for (const offset of [1e21, 0.5, -1]) await expect(h.store.list({ offset })).rejects.toThrow("A list offset must be a whole number");
  });

  it("show the recipients for drafts and rows of a folder whose role is sent, whatever the folder is called", async () => {
    const a = "ls-out";
    await h.store.applyFolders(a, [
      { path: "INBOX", name: "INBOX", delimiter: "/" },
      { path: "Gesendet", name: "Gesendet", delimiter: "/", role: "sent" },
      { path: "sent-from-the-shop", name: "sent-from-the-shop", delimiter: "/" },
      { path: "Drafts", name: "Drafts", delimiter: "/", role: "drafts" },
    ]);
    const cases = [
      ["Gesendet", [], true],
      ["sent-from-the-shop", [], false],
      ["Drafts", ["\\Draft"], true],
    ] as const;
    for (const [i, [folder, flags, outgoing]] of cases.entries()) {
      await h.store.putFetched(a, folder, 1, [fetched(i + 1, { subject: `out ${i}`, to: "you@there.org" }, [...flags])]);
      for (const conversations of [false, true]) {
        const [row] = await h.store.list({ account: a, folder, conversations });
        expect([folder, conversations, row?.outgoing]).toEqual([folder, conversations, outgoing]);
      }
    }
  });

  it("find a conversation's members and whether a Sent message went to an address", async () => {
    const c2 = await h.store.get(ids.c2);
    expect((await h.store.thread(c2!)).map((r) => r.id)).toEqual([ids.c1, ids.c2, ids.c3]);
    const bare = await h.store.putLocal(a, "oddXYname", new TextEncoder().encode("Subject:\r\n\r\nno ids\r\n"));
    expect((await h.store.thread((await h.store.get(bare))!)).map((r) => r.id)).toEqual([bare]);

    await h.store.putLocal(a, "Sent", mail({ from: "me@ex.org", to: "Pat <pat_x@ex.org>", subject: "Hi" }), { seen: true });
    expect(await h.store.wroteTo("PAT_X@ex.org")).toBe(true);
    expect(await h.store.wroteTo("patxx@ex.org")).toBe(false);
    expect(await h.store.wroteTo("pat")).toBe(false);
  });
});

describe("paging a large folder", () => {
  const a = "pg-1";
  const N = 2300;

  beforeAll(async () => {
    await h.store.applyFolders(a, folderList(["INBOX"]));
    // Rows only: listing reads no files. Dates repeat so that the cursor must break ties by id.
    await h.sql.exec(
      `with recursive n(i) as (select 1 union all select i + 1 from n where i < ?)
       insert into messages (account, folder, date, subject, from_addr, size, seen, message_id)
       select ?, 'INBOX', 1000000 + (i / 3), 'S' || (i % 17), 'p' || (i % 11) || '@ex.org', i % 50, i % 2, 'pg' || i from n`,
      [N, a],
    );
    // Reminders that fired after the messages' dates put these in time order by the firing time.
    await h.sql.exec("update messages set reminded = 1000000 + (id % 7) * 100 where account = ? and id % 250 = 0", [a]);
  });

  it.each(["desc", "asc"] as const)("reach every message through the time cursor, 1000 rows a call (%s)", async (dir) => {
    const all = await h.sql.query<{ id: number; w: number }>(
      "select id, max(date, coalesce(reminded, date)) as w from messages where account = ?",
      [a],
    );
    const expected = all
      .sort((x, y) => (dir === "desc" ? y.w - x.w || y.id - x.id : x.w - y.w || x.id - y.id))
      .map((r) => r.id);
    const seen: number[] = [];
    let before: { date: number; id: number } | undefined;
    for (;;) {
      const page = await h.store.list({ account: a, folder: "INBOX", limit: 5000, sort: { dir }, ...(before ? { before } : {}) });
      expect(page.length).toBeLessThanOrEqual(1000);
      if (page.length === 0) break;
      seen.push(...page.map((r) => r.id));
      const last = page[page.length - 1];
      before = { date: last._when as number, id: last.id };
    }
    expect(seen).toEqual(expected);
  });

  it.each([
    [{ by: "size", dir: "asc" }, false],
    [{ by: "from", dir: "desc" }, false],
    [{ by: "subject", dir: "asc" }, true],
  ] as const)("reach every message sorted by %o through the offset (conversations: %s)", async (sort, conversations) => {
    const seen: number[] = [];
    for (let offset = 0; ; offset += 1000) {
      const page = await h.store.list({ account: a, folder: "INBOX", limit: 1000, offset, sort, conversations });
      if (page.length === 0) break;
      seen.push(...page.map((r) => r.id));
    }
    expect(new Set(seen).size).toBe(N);
  });

  it.each(["desc", "asc"] as const)("page a search with the time cursor: every match once, in order, to the end (%s)", async (dir) => {
    // 2300 rows share the subject word, far more than three pages of 100.
    await h.sql.exec(
      `insert into messages_fts (rowid, subject, people, body)
       select id, 'common s' || (id % 17), '', '' from messages where account = ? and id not in (select rowid from messages_fts)`,
      [a],
    );
    const all = await h.sql.query<{ id: number; w: number }>(
      "select id, max(date, coalesce(reminded, date)) as w from messages where account = ?",
      [a],
    );
    const expected = all
      .sort((x, y) => (dir === "desc" ? y.w - x.w || y.id - x.id : x.w - y.w || x.id - y.id))
      .map((r) => r.id);
    const seen: number[] = [];
    let before: { date: number; id: number } | undefined;
    for (let calls = 0; calls < 100; calls++) {
      const page = await h.store.list({ search: "common", limit: 100, sort: { dir }, ...(before ? { before } : {}) });
      seen.push(...page.map((r) => r.id));
      if (page.length < 100) break;
      const last = page[page.length - 1];
      before = { date: last._when as number, id: last.id };
    }
    expect(seen).toEqual(expected);
  });

  it("refuse a date cursor for another order", async () => {
    await expect(h.store.list({ account: a, sort: { by: "size" }, before: { date: 1, id: 1 } })).rejects.toThrow("date cursor");
  });
});

describe("counting marks", () => {
  it("count star colours and tags outside Junk, Trash and reminders", async () => {
    const a = "ct-1";
    await h.store.applyFolders(a, folderList(["INBOX"], ["Trash", "trash"]));
    const one = await h.store.putLocal(a, "INBOX", mail({ subject: "1" }), { tags: ["x", "y"] });
    const two = await h.store.putLocal(a, "INBOX", mail({ subject: "2" }), { tags: " x " });
    const bin = await h.store.putLocal(a, "Trash", mail({ subject: "3" }), { tags: ["x"] });
    await h.store.setFlagColour([one, two], 4);
    await h.store.setFlagColour([bin], 4);
    const before = await h.store.colourCounts();
    expect(before.find((c) => c.colour === 4)).toEqual({ colour: 4, n: 2 });
    const tags = await h.store.tagCounts();
    expect([tags.x, tags.y]).toEqual([2, 1]);
  });
});

describe("counting a list", () => {
  it("count what the list holds over all pages, without reading the rows; a search is refused", async () => {
    const a = "cn-1";
    await h.store.applyFolders(a, folderList(["INBOX", "inbox"], ["Sent", "sent"]));
    const day = 86_400_000;
    const t0 = Date.UTC(2026, 0, 10);
    const sent = async (n: number, date: number) =>
      h.store.putLocal(a, "Sent", mail({ subject: `s${n}`, id: `s${n}@cn` }), { seen: true }, date);
    const waiting = await sent(1, t0);
    const answered = await sent(2, t0 + 1000);
    const done = await sent(3, t0 + 2000);
    const early = await sent(4, t0 - 30 * day);
    await h.store.putLocal(a, "INBOX", mail({ subject: "Re: s2", id: "r2@cn", inReplyTo: "s2@cn", references: "<s2@cn>" }), {}, t0 + day);
    await h.sql.exec(`update messages set asks = 1 where id in (${[waiting, answered, done, early].join(",")})`);
    await h.sql.exec("update messages set follow_done = 1 where id = ?", [done]);
    for (let i = 0; i < 3; i++) await h.store.putLocal(a, "INBOX", mail({ subject: `u${i}` }), { seen: i === 0, flagged: i === 2 }, t0 + i);
    const cases = [
      { query: { followUp: { from: t0 - day, to: t0 + day } }, n: 1 },
      { query: { account: a, folder: "INBOX", unread: true }, n: 3 },
      { query: { account: a, folder: "INBOX", flagged: true }, n: 1 },
      { query: { account: a, folder: "Sent" }, n: 4 },
    ];
    for (const { query, n } of cases) {
      expect(await h.store.count(query)).toBe(n);
      expect(await h.store.list({ ...query, limit: 1000 })).toHaveLength(n);
    }
    await expect(h.store.count({ search: "s1" })).rejects.toThrow("Only a plain list of messages can be counted.");
  });
});

describe("outside input", () => {
  it("reaches SQL only as bound values: quotes and SQL in folder names, searches and addresses are plain text", async () => {
    const a = "in-1";
    const path = `it's "odd"); drop table messages; --`;
    await h.store.applyFolders(a, [...folderList(["INBOX"]), { path, name: path, delimiter: null }]);
    const id = await h.store.putLocal(a, path, mail({ from: `"O'Brien; --" <ob@ex.org>`, subject: "drop table messages" }));
    expect((await h.store.list({ account: a, folder: path })).map((r) => r.id)).toEqual([id]);
    expect((await h.store.list({ account: a, search: `drop table messages'); --` })).map((r) => r.id)).toEqual([id]);
    expect((await h.store.list({ vip: `' or 1=1 --` })).length).toBe(0);
    expect(await h.store.wroteTo(`") or 1=1 --`)).toBe(false);
    expect((await h.store.get(id))!.from_name).toBe("O'Brien; --");
  });
});

describe("conversation lists over candidate conversations", () => {
  const a = "cv-1";
  // Twelve messages a conversation, interleaved in time.
  const long = "cv-long";
  // Twelve and sixty messages a conversation, one after the other: the newest rows hold fewer
  // conversations than a page, so the walk goes further (twelve), or other calls follow (sixty).
  const runs = { twelve: "cv-runs-12", sixty: "cv-runs-60" } as const;

  beforeAll(async () => {
    for (const [size, account] of [[12, runs.twelve], [60, runs.sixty]] as const) {
      await h.store.applyFolders(account, folderList(["INBOX"]));
      await h.sql.exec(
        `with recursive n(i) as (select 0 union all select i + 1 from n where i < 2399)
         insert into messages (account, folder, date, subject, message_id, thread_key, seen)
         select ?, 'INBOX', 7000 + i, 'R' || i, ?2 || '-' || i, case when i % ?3 <> 0 then 'ref:' || ?2 || '-' || (i - i % ?3) end,
           i % 7 <> 0 from n`,
        [account, account, size],
      );
    }
    await h.store.applyFolders(long, folderList(["INBOX"]));
    await h.sql.exec(
      `with recursive n(i) as (select 1 union all select i + 1 from n where i < 1200)
       insert into messages (account, folder, date, subject, message_id, thread_key, seen)
       select ?, 'INBOX', 7000 + i, 'L' || i, 'cl' || i, 'ref:cl' || (i % 100), i % 3 <> 0 from n`,
      [long],
    );
    await h.store.applyFolders(a, folderList(["INBOX"]));
    // Conversations of up to eight messages (every even row joins one), singles, and fired reminders.
    await h.sql.exec(
      `with recursive n(i) as (select 1 union all select i + 1 from n where i < 1500)
       insert into messages (account, folder, date, subject, message_id, thread_key, seen, reminded)
       select ?, 'INBOX', 5000 + (i / 2), 'T' || i, 'cv' || i,
         case when i % 2 = 0 then 'ref:cv' || (i - i % 8) end, (i % 5) <> 0,
         case when i % 97 = 0 then 5000 + (i % 13) * 60 end from n`,
      [a],
    );
  });

  it.each([
    [a, { limit: 100 }],
    [a, { limit: 1000 }],
    [a, { limit: 50, offset: 300 }],
    [a, { limit: 1000, offset: 900 }],
    [a, { limit: 30, sort: { dir: "asc" } }],
    [long, { limit: 30 }],
    [long, { limit: 20, offset: 70 }],
    [runs.twelve, { limit: 100 }],
    [runs.twelve, { limit: 40, offset: 30 }],
    [runs.sixty, { limit: 100 }],
  ] as const)("%s: give what the whole-folder query gives for %o, in one call unless its conversations run longer than 16 rows each", async (account, page) => {
    const query = { account, folder: "INBOX", conversations: true, ...page } as const;
    const whole = listStatement(query)!;
    const expected = (await h.sql.query<{ id: number; _count: number; _members: string }>(whole.sql, whole.params)).map(
      (r) => [r.id, r._count, r._members],
    );
    const rec = recording(h.sql);
    const got = (await new MailStore(rec, h.store.files).list(query)).map((r) => [r.id, r.count, r.members!.join(",")]);
    expect(got).toEqual(expected);
    expect(got.length).toBeGreaterThan(0);
    if (account !== runs.sixty) expect(rec.calls).toHaveLength(1);
  });

  it.each([{ dir: "desc" }, { dir: "asc" }, { by: "size", dir: "asc" }] as const)(
    "the whole-folder query groups every row by its conversation, newest member first, dates shared by ten rows (%o)",
    async (sort) => {
      // Ten rows share each date, dates run against the ids, some rows had a reminder fire later.
      const a = `cv-ties-${sort.dir}-${"by" in sort ? sort.by : "date"}`;
      await h.store.applyFolders(a, folderList(["INBOX"]));
      await h.sql.exec(
        `with recursive n(i) as (select 1 union all select i + 1 from n where i < 90)
         insert into messages (account, folder, date, subject, message_id, thread_key, seen, reminded, size)
         select ?, 'INBOX', 100 + (90 - i) / 10, 'X' || i, 'ct' || i, case when i % 4 <> 0 then 'ref:ct' || (i % 9) end,
           i % 5 <> 0, case when i % 23 = 0 then 200 + i end, (i * 37) % 11 from n`,
        [a],
      );
      type Plain = { id: number; date: number; reminded: number | null; seen: number; size: number; thread_key: string | null; message_id: string | null };
      const all = await h.sql.query<Plain>("select id, date, reminded, seen, size, thread_key, message_id from messages where account = ?", [a]);
      const groups = new Map<string, Plain[]>();
      for (const r of all) groups.set(conversationKeyOf(r), [...(groups.get(conversationKeyOf(r)) ?? []), r]);
      const heads = [...groups.values()].map((rows) => {
        const members = [...rows].sort((x, y) => y.date - x.date || y.id - x.id);
        const when = Math.max(...rows.map((r) => Math.max(r.date, r.reminded ?? r.date)));
        return { id: members[0].id, size: members[0].size, when, members: members.map((r) => r.id), unread: rows.some((r) => r.seen === 0) };
      });
      const sign = sort.dir === "asc" ? 1 : -1;
      // By size: the head's size, then the newest first, as every sort but time breaks its ties.
      if ("by" in sort) heads.sort((x, y) => sign * (x.size - y.size) || y.when - x.when || y.id - x.id);
      else heads.sort((x, y) => sign * (x.when - y.when) || sign * (x.id - y.id));
      const whole = listStatement({ account: a, folder: "INBOX", conversations: true, limit: 1000, sort })!;
      const got = await h.sql.query<{ id: number; size: number; _when: number; _members: string; _unread: number }>(whole.sql, whole.params);
      expect(
        got.map((r) => ({ id: r.id, size: r.size, when: r._when, members: r._members.split(",").map(Number), unread: r._unread === 1 })),
      ).toEqual(heads);
    },
  );
});

describe("quick-filtered conversation lists", () => {
  // "few": under two thousand rows pass each filter, so their conversations are the candidates;
  // "many": most rows are unread, so the newest rows are walked. In both, a conversation's newest
  // message is often read while an older one is not, and the conversation must still be listed.
  const accounts = { few: "qf-few", many: "qf-many" } as const;

  beforeAll(async () => {
    for (const [kind, a] of Object.entries(accounts)) {
      await h.store.applyFolders(a, folderList(["INBOX"]));
      await h.sql.exec(
        `with recursive n(i) as (select 1 union all select i + 1 from n where i < 3000)
         insert into messages (account, folder, date, subject, message_id, thread_key, seen, flagged, flag_colour, reminded)
         select ?, 'INBOX', 9000 + (i / 2), 'Q' || i, 'qf' || i,
           case when i % 3 <> 0 then 'ref:qf' || (i - i % 6) end,
           ${kind === "few" ? "(i % 3) <> 0 or i % 2 = 0" : "i % 6 = 5"},
           i % 11 = 0, case when i % 11 = 0 then i % 4 end,
           case when i % 89 = 0 then 9000 + (i % 17) * 90 end from n`,
        [a],
      );
    }
  });

  it.each([
    ["few", { unread: true }, { limit: 100 }],
    ["few", { unread: true }, { limit: 40, offset: 200 }],
    ["many", { unread: true }, { limit: 100 }],
    ["many", { unread: true }, { limit: 1000 }],
    ["many", { unread: true }, { limit: 50, offset: 800 }],
    ["many", { flagged: true }, { limit: 100 }],
    ["few", { colour: 2 }, { limit: 100 }],
    ["many", { colour: 0 }, { limit: 30 }],
    ["many", { unread: true, flagged: true }, { limit: 100 }],
    ["few", { unread: true, colour: 1 }, { limit: 100 }],
    // Pages shorter than the passing conversations: the list is found from the date bound of the walk.
    ["many", { flagged: true }, { limit: 10 }],
    ["many", { colour: 0 }, { limit: 5, offset: 5 }],
    ["few", { unread: true, flagged: true }, { limit: 5 }],
    ["many", { unread: true, flagged: true }, { limit: 3, offset: 2 }],
  ] as const)("%s rows passing %o give what the whole-folder query gives for %o", async (kind, filter, page) => {
    const query = { account: accounts[kind], folder: "INBOX", conversations: true, ...filter, ...page } as const;
    const whole = listStatement(query)!;
    const expected = (await h.sql.query<{ id: number; _members: string }>(whole.sql, whole.params)).map((r) => [r.id, r._members]);
    const got = (await h.store.list(query)).map((r) => [r.id, r.members!.join(",")]);
    expect(got).toEqual(expected);
    expect(got.length).toBeGreaterThan(0);
  });

  it("find the rows that pass through the partial indexes, not by reading the folder", async () => {
    for (const [filter, index] of [["m.seen = 0", "messages_unread"], ["m.flagged = 1", "messages_flagged"]]) {
      const plan = await h.sql.query<{ detail: string }>(
        `explain query plan select count(*) from (select 1 from messages m
           where m.account = ? and m.folder = ? and m.remind_at is null and ${filter} limit 10)`,
        [accounts.many, "INBOX"],
      );
      expect(plan.map((p) => p.detail).join("\n")).toContain(`USING INDEX ${index}`);
    }
  });
});

describe("search lists newest first", () => {
  // Dates run against the ids, so the newest matches are not the last stored; "common" is in
  // two rows of three, "seventh" in one of seven, "rare" in one of 997, "early" in the oldest six
  // hundred (too many to read at once, none among the newest); some rows had a reminder fire
  // after their date.
  const a = "search-newest";

  beforeAll(async () => {
    await h.store.applyFolders(a, folderList(["INBOX"], ["Other"]));
    await h.sql.exec(
      `with recursive n(i) as (select 1 union all select i + 1 from n where i < 3000)
       insert into messages (account, folder, date, subject, message_id, reminded, seen, flagged)
       select ?, case when i % 5 = 0 then 'Other' else 'INBOX' end, 9000 + (i * 7919) % 3001, 'S' || i, 'sn' || i,
         case when i % 97 = 0 then 14000 + i end, i % 4 <> 0, i % 9 = 0 from n`,
      [a],
    );
    await h.sql.exec(
      `insert into messages_fts (rowid, subject, people, body)
       select id, subject, '', case when id % 3 <> 0 then 'common words' else 'other words' end
         || case when id % 997 = 0 then ' rare' else '' end || case when id % 7 = 0 then ' seventh' else '' end
         || case when date < 9600 then ' early' else '' end
       from messages where account = ?`,
      [a],
    );
  });

  it.each([
    [{ search: "common" }],
    [{ search: "common", limit: 40, offset: 30 }],
    [{ search: "common", folder: "INBOX", limit: 20 }],
    [{ search: "words", limit: 1000 }],
    [{ search: "rare" }],
    [{ search: "common rare", limit: 10 }],
    [{ search: "seventh", limit: 10, offset: 5 }],
    [{ search: "seventh", folder: "Other", limit: 10 }],
    [{ search: "early", limit: 50 }],
    [{ search: "early common", limit: 50, offset: 20 }],
    // Quick filters hold for fewer rows than the newest matches: older passing ones fill the page.
    [{ search: "common", unread: true }],
    [{ search: "words", flagged: true, limit: 30, offset: 10 }],
    [{ search: "early", unread: true, limit: 150 }],
    // Too few of the matches of the highest ids are in the view: the newest rows are walked.
    [{ search: "common", folder: "Other", limit: 200 }],
    [{ search: "early", folder: "INBOX", unread: true, limit: 120 }],
    [{ search: "words", limit: 0 }],
  ] as const)("give what reading every match gives for %o", async (page) => {
    const query = { account: a, limit: 100, ...page };
    const whole = listStatement(query)!;
    const expected = (await h.sql.query<{ id: number }>(whole.sql, whole.params)).map((r) => r.id);
    expect((await h.store.list(query)).map((r) => r.id)).toEqual(expected);
    expect(expected.length > 0 || query.limit === 0).toBe(true);
  });
});

describe("the statements of the lists a user waits for", () => {
  // Large enough that the plans are the ones of a full mailbox: SQLite plans without statistics.
  const a = "plan-lists";

  beforeAll(async () => {
    await h.store.applyFolders(a, folderList(["INBOX"], ["Archive"]));
    await h.sql.exec(
      `with recursive n(i) as (select 1 union all select i + 1 from n where i < 3000)
       insert into messages (account, folder, date, subject, message_id, thread_key, seen, flagged, reminded)
       select ?, case when i % 4 = 0 then 'Archive' else 'INBOX' end, 20000 + i, 'P' || i, 'pl' || i,
         case when i % 3 = 0 then 'ref:pl' || (i - i % 9) end, i % 5 <> 0, i % 13 = 0,
         case when i % 211 = 0 then 30000 + i end from n`,
      [a],
    );
    await h.sql.exec(
      `insert into messages_fts (rowid, subject, people, body)
       select id, subject, '', case when id % 2 = 0 then 'often' else 'seldom' end || case when id % 400 = 0 then ' rare' else '' end
       from messages where account = ?`,
      [a],
    );
  });

  it("read rows through indexes and by id, never every row of the folder or of the table, with limits in the text", async () => {
    const rec = recording(h.sql);
    const store = new MailStore(rec, h.store.files);
    const base = { account: a, limit: 100 } as const;
    for (const query of [
      { ...base, folder: "INBOX", conversations: true },
      { ...base, folder: "INBOX", conversations: true, flagged: true, limit: 20 },
      { ...base, folder: "INBOX", conversations: true, unread: true },
      { ...base, search: "often" },
      { ...base, search: "rare" },
      { ...base, search: "often", unread: true, folder: "Archive", limit: 400 },
    ]) {
      expect((await store.list(query)).length).toBeGreaterThan(0);
    }
    const scans: string[] = [];
    for (const c of rec.calls.filter((x) => x.kind === "query")) {
      // SQLite plans by the value of a bound limit: each call would prepare such a statement anew.
      if (/\b(limit|offset)\s+\?/i.test(c.sql)) scans.push(`a bound limit: ${c.sql.replace(/\s+/g, " ").slice(0, 80)}`);
      const plan = await h.sql.query<{ detail: string }>(`explain query plan ${c.sql}`, c.params);
      for (const p of plan) {
        if (/^SCAN (m|t|messages)\b(?! USING COVERING)/.test(p.detail)) {
          scans.push(`${p.detail}: ${c.sql.replace(/\s+/g, " ").slice(0, 80)}`);
        }
      }
    }
    expect(scans).toEqual([]);
  });
});
