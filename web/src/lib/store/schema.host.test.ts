import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { emptyDatabase, recording, startStoreHost, stoppingAt, type StoreHost } from "./testing/storeHost";
import { migrate, schemaVersion, SCHEMA_V1 } from "./schema";
import type { SqlApi } from "./sqlApi";
import { conversationKeySql } from "./rows";

let h: StoreHost;
beforeAll(async () => {
  h = await startStoreHost();
});
afterAll(async () => {
  await h.stop();
});
beforeEach(async () => {
  await emptyDatabase(h.sql);
});

const COLUMNS: Record<string, string[]> = {
  accounts: ["id", "position", "data"],
  folders: [
    "account", "path", "name", "delimiter", "role", "keep", "uidvalidity", "last_seen_uid", "backfill_uid",
    "backfill_done", "unread", "total", "synced_at", "error", "keywords",
  ],
  messages: [
    "id", "account", "folder", "uid", "uidvalidity", "file", "headers_only", "size", "date", "from_name", "from_addr",
    "recipients", "subject", "snippet", "message_id", "in_reply_to", "refs", "thread_key", "seen", "flagged",
    "answered", "draft", "attachments", "has_attachments", "invite", "arrived", "pending_id", "trained", "junk_why",
    "flag_colour", "remind_at", "reminded", "asks", "follow_done", "from_fold", "to_fold", "mdn_sent", "tags",
  ],
  messages_fts: ["subject", "people", "body"],
  pending: ["id", "account", "folder", "uidvalidity", "uid", "kind", "target", "created", "attempts", "error"],
  outbox: ["id", "account", "data", "created", "attempts", "next_try", "error", "failed", "send_at"],
  kv: ["key", "value"],
  junk_clues: ["token", "spam", "ham"],
  contacts: ["address", "name", "folded", "sent", "received", "last", "hidden"],
  vips: ["address", "name", "added"],
  muted: ["account", "conv", "added"],
  people: ["id", "name", "company", "note", "phones", "folded", "created", "updated", "birthday", "addresses", "photo"],
  people_emails: ["address", "person", "label", "pos"],
  contact_groups: ["id", "name"],
  contact_group_members: ["grp", "person"],
};

const INDEXES: Record<string, string> = {
  messages_uid: "messages",
  messages_folder: "messages",
  messages_date: "messages",
  messages_msgid: "messages",
  messages_thread: "messages",
  messages_remind: "messages",
  messages_reminded: "messages",
  messages_unread: "messages",
  messages_flagged: "messages",
  messages_uidless: "messages",
  messages_headers_only: "messages",
  messages_flagged_conv: "messages",
  people_emails_person: "people_emails",
  contact_group_members_person: "contact_group_members",
};

async function columnsOf(sql: SqlApi, table: string) {
  return (await sql.query<{ name: string }>("select name from pragma_table_info(?) order by cid", [table])).map((r) => r.name);
}

/** A version-1 database: the base schema, two folders and `n` messages, one of them with unreadable recipients. */
async function versionOne(sql: SqlApi, n: number) {
  await sql.exec(SCHEMA_V1);
  await sql.exec("pragma user_version = 1");
  await sql.batch([
    { sql: "insert into folders (account, path, name, role) values ('a1', 'INBOX', 'INBOX', 'inbox')" },
    { sql: "insert into folders (account, path, name, role) values ('a1', 'Sent', 'Sent', 'sent')" },
  ]);
  await sql.exec(
    `with recursive n(i) as (select 1 union all select i + 1 from n where i < ?)
     insert into messages (account, folder, date, from_name, from_addr, recipients, subject)
     select 'a1', case when i % 3 = 0 then 'Sent' else 'INBOX' end, 1700000000000 + i, 'Zoë ' || i,
       'zoe' || (i % 7) || '@example.com',
       '[{"kind":"to","name":"Ana Ölund","address":"ana@example.com","position":0}]', 'Hi ' || i from n`,
    [n],
  );
  await sql.exec(
    "insert into messages (account, folder, date, from_name, from_addr, recipients) values ('a1', 'INBOX', 5, null, null, 'not json')",
  );
}

/** Everything a migration decides: schema, version, row counts and the values the backfills write. */
async function snapshot(sql: SqlApi) {
  const schema = await sql.query("select type, name, tbl_name, sql from sqlite_master where substr(name, 1, 7) <> 'sqlite_' order by name");
  const counts: Record<string, number> = {};
  for (const table of Object.keys(COLUMNS)) {
    const exists = await sql.query("select 1 from sqlite_master where name = ?", [table]);
    if (exists.length) counts[table] = (await sql.query<{ n: number }>(`select count(*) as n from ${table}`))[0].n;
  }
  return {
    version: await schemaVersion(sql),
    schema,
    counts,
    contacts: await sql.query("select address, name, folded, sent, received, last, hidden from contacts order by address"),
    messages: await sql.query("select id, from_fold, to_fold, arrived is null as no_arrival from messages order by id"),
  };
}

describe("migrations", () => {
  it("bring a fresh database to version 11 with exactly the columns and indexes of that version", async () => {
    await migrate(h.sql);
    expect(await schemaVersion(h.sql)).toBe(11);
    for (const [table, columns] of Object.entries(COLUMNS)) expect([table, await columnsOf(h.sql, table)]).toEqual([table, columns]);
    const tables = await h.sql.query<{ name: string }>(
      "select name from sqlite_master where type = 'table' and substr(name, 1, 7) <> 'sqlite_' and substr(name, 1, 13) <> 'messages_fts_'",
    );
    expect(tables.map((t) => t.name).sort()).toEqual(Object.keys(COLUMNS).sort());
    const indexes = await h.sql.query<{ name: string; tbl_name: string }>(
      "select name, tbl_name from sqlite_master where type = 'index' and sql is not null",
    );
    expect(Object.fromEntries(indexes.map((i) => [i.name, i.tbl_name]))).toEqual(INDEXES);
    const uid = await h.sql.query<{ unique: number; partial: number }>(
      "select \"unique\", partial from pragma_index_list('messages') where name = 'messages_uid'",
    );
    expect(uid).toEqual([{ partial: 1, unique: 1 }]);
  });

  it("make the index of flagged rows on the very conversation key the lists compute", async () => {
    await migrate(h.sql);
    const [index] = await h.sql.query<{ sql: string }>("select sql from sqlite_master where name = 'messages_flagged_conv'");
    const words = (text: string) => text.replace(/\s+/g, " ").trim();
    expect(words(index.sql)).toContain(words(conversationKeySql()));
  });

  it("fill arrival times, folds and correspondents of a version-1 database, 500 rows a fold batch", async () => {
    await versionOne(h.sql, 1200);
    const rec = recording(h.sql);
    const before = Date.now();
    await migrate(rec, () => before);
    expect(await schemaVersion(h.sql)).toBe(11);

    const [arrivals] = await h.sql.query<{ unset: number; other: number }>(
      "select sum(arrived is null) as unset, sum(arrived <> ?) as other from messages",
      [before],
    );
    expect(arrivals).toEqual({ other: 0, unset: 0 });

    const foldBatches = rec.calls.filter((c) => c.kind === "batch" && c.statements![0].sql.includes("from_fold"));
    expect(foldBatches.map((b) => b.statements!.length)).toEqual([500, 500, 201]);

    const folds = await h.sql.query("select from_fold, to_fold from messages where date in (1700000000005, 5) order by date");
    expect(folds).toEqual([
      { from_fold: "", to_fold: "" },
      { from_fold: "zoe 5 zoe5@example.com", to_fold: "ana olund ana@example.com" },
    ]);

    const ana = await h.sql.query("select sent, received, name, last from contacts where address = 'ana@example.com'");
    expect(ana).toEqual([{ last: 1700000001200, name: "Ana Ölund", received: 0, sent: 400 }]);
    const [received] = await h.sql.query<{ n: number }>("select sum(received) as n from contacts where address <> 'ana@example.com'");
    expect(received.n).toBe(800);
  });

  it("end an interrupted and repeated run in the same state as one clean run, wherever it stopped", async () => {
    await versionOne(h.sql, 5);
    const rec = recording(h.sql);
    await migrate(rec, () => 1000);
    const clean = await snapshot(h.sql);
    const calls = rec.calls.length;
    expect(calls).toBeGreaterThan(20);

    for (let at = 1; at < calls; at++) {
      await emptyDatabase(h.sql);
      await versionOne(h.sql, 5);
      const stopping = stoppingAt(h.sql, at);
      await expect(migrate(stopping, () => 1000)).rejects.toThrow("stopped");
      expect(await schemaVersion(h.sql)).toBe(1);
      await migrate(h.sql, () => 1000);
      expect({ at, state: await snapshot(h.sql) }).toEqual({ at, state: clean });
    }
  }, 240_000);

  it("leave a database of a later version untouched", async () => {
    await h.sql.exec("create table later (x integer)");
    await h.sql.exec("pragma user_version = 12");
    await migrate(h.sql);
    expect(await schemaVersion(h.sql)).toBe(12);
    const names = await h.sql.query<{ name: string }>(
      "select name from sqlite_master where substr(name, 1, 7) <> 'sqlite_' order by name",
    );
    expect(names.map((n) => n.name)).toEqual(["later"]);
  });

  it("stop at a failure that is not a duplicate column and keep the version", async () => {
    await versionOne(h.sql, 1);
    // A correspondents table of another shape makes the version-4 rebuild fail with SQLite's own text.
    await h.sql.exec("create table contacts (address text primary key)");
    await expect(migrate(h.sql)).rejects.toMatch(/table contacts has no column named/);
    expect(await schemaVersion(h.sql)).toBe(1);
  });
});
