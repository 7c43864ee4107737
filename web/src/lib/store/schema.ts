/**
 * The schema of `index.sqlite` and the migration runner that brings any
 * earlier database to the current version. Steps are separate calls; the
 * version is written last, so an interrupted run repeats from its start.
 */
import type { SqlApi, Statement } from "./sqlApi";
import { messageFolds, parseRecipients } from "./fold";
import { rebuildCorrespondents } from "./correspondents";

export const SCHEMA_VERSION = 11;

/** The version-1 schema, run as one script. */
export const SCHEMA_V1 = `
create table if not exists accounts (
  id text primary key,
  position integer not null default 0,
  data text not null
);
create table if not exists folders (
  account text not null,
  path text not null,
  name text not null,
  delimiter text,
  role text,
  keep integer not null default 1,
  uidvalidity integer,
  last_seen_uid integer,
  backfill_uid integer,
  backfill_done integer not null default 0,
  unread integer not null default 0,
  total integer not null default 0,
  synced_at integer,
  error text,
  primary key (account, path)
);
create table if not exists messages (
  id integer primary key autoincrement,
  account text not null,
  folder text not null,
  uid integer,
  uidvalidity integer,
  file text,
  headers_only integer not null default 0,
  size integer not null default 0,
  date integer not null,
  from_name text,
  from_addr text,
  recipients text,
  subject text,
  snippet text,
  message_id text,
  in_reply_to text,
  refs text,
  thread_key text,
  seen integer not null default 0,
  flagged integer not null default 0,
  answered integer not null default 0,
  draft integer not null default 0,
  attachments text,
  has_attachments integer not null default 0,
  invite text
);
create unique index if not exists messages_uid on messages (account, folder, uidvalidity, uid) where uid is not null;
create index if not exists messages_folder on messages (account, folder, date desc);
create index if not exists messages_date on messages (date desc);
create index if not exists messages_msgid on messages (message_id);
create virtual table if not exists messages_fts using fts5(
  subject, people, body,
  content = '', contentless_delete = 1, tokenize = 'unicode61 remove_diacritics 2'
);
create table if not exists pending (
  id integer primary key autoincrement,
  account text not null,
  folder text not null,
  uidvalidity integer,
  uid integer not null,
  kind text not null,
  target text,
  created integer not null,
  attempts integer not null default 0,
  error text
);
create table if not exists outbox (
  id integer primary key autoincrement,
  account text not null,
  data text not null,
  created integer not null,
  attempts integer not null default 0,
  next_try integer not null default 0,
  error text,
  failed integer not null default 0
);
create table if not exists kv (
  key text primary key,
  value text not null
);
`;

const ADDRESS_BOOK = [
  `create table if not exists people (
    id text primary key,
    name text not null default '',
    company text,
    note text,
    phones text not null default '[]',
    folded text not null default '',
    created integer not null default 0,
    updated integer not null default 0
  ) without rowid`,
  `create table if not exists people_emails (
    address text primary key,
    person text not null,
    label text,
    pos integer not null default 0
  ) without rowid`,
  "create index if not exists people_emails_person on people_emails (person)",
  `create table if not exists contact_groups (
    id text primary key,
    name text not null
  ) without rowid`,
  `create table if not exists contact_group_members (
    grp text not null,
    person text not null,
    primary key (grp, person)
  ) without rowid`,
  "create index if not exists contact_group_members_person on contact_group_members (person)",
];

/** The text of a failure, whatever was thrown. */
function failureText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

/** Runs one statement, ignoring exactly the failure of adding a column that exists already. */
async function tolerant(sql: SqlApi, text: string): Promise<void> {
  try {
    await sql.exec(text);
  } catch (e) {
    if (!/duplicate column/i.test(failureText(e))) throw e;
  }
}

async function columns(sql: SqlApi, table: string): Promise<Set<string>> {
  const rows = await sql.query<{ name: string }>("select name from pragma_table_info(?)", [table]);
  return new Set(rows.map((r) => r.name));
}

/** Adds each column (a definition whose first word is the name) that the table lacks. */
async function addMissing(sql: SqlApi, table: string, definitions: readonly string[]): Promise<void> {
  const have = await columns(sql, table);
  for (const definition of definitions) {
    const name = definition.split(/\s+/)[0];
    if (!have.has(name)) await tolerant(sql, `alter table ${table} add column ${definition}`);
  }
}

const FOLD_PAGE = 500;

/** Fills `from_fold` and `to_fold` of every row that has none, 500 rows a batch. */
export async function fillFolds(sql: SqlApi): Promise<void> {
  for (;;) {
    const rows = await sql.query<{ id: number; from_name: unknown; from_addr: unknown; recipients: unknown }>(
      "select id, from_name, from_addr, recipients from messages where from_fold is null limit ?",
      [FOLD_PAGE],
    );
    if (rows.length === 0) return;
    const statements: Statement[] = rows.map((row) => {
      const folds = messageFolds(
        { name: typeof row.from_name === "string" ? row.from_name : null, address: typeof row.from_addr === "string" ? row.from_addr : null },
        parseRecipients(row.recipients),
      );
      return { sql: "update messages set from_fold = ?, to_fold = ? where id = ?", params: [folds.from, folds.to, row.id] };
    });
    await sql.batch(statements);
  }
}

/** One migration step: runs when the version read at the start is below `version`. */
interface Step {
  version: number;
  run(sql: SqlApi, now: number): Promise<void>;
}

const STEPS: readonly Step[] = [
  { version: 1, run: async (sql) => void (await sql.exec(SCHEMA_V1)) },
  {
    version: 2,
    run: async (sql, now) => {
      await addMissing(sql, "messages", ["arrived integer"]);
      // Run even when the column was there: an interrupted run may have added it without filling it.
      await sql.exec("update messages set arrived = ? where arrived is null", [now]);
      await addMissing(sql, "messages", ["pending_id integer"]);
    },
  },
  {
    version: 3,
    run: async (sql) => {
      await addMissing(sql, "messages", ["trained integer", "junk_why text"]);
      await sql.exec(
        "create table if not exists junk_clues (token text primary key, spam integer not null default 0, ham integer not null default 0) without rowid",
      );
    },
  },
  {
    version: 4,
    run: async (sql) => {
      await sql.exec(`create table if not exists contacts (
        address text primary key,
        name text,
        folded text not null default '',
        sent integer not null default 0,
        received integer not null default 0,
        last integer not null default 0,
        hidden integer not null default 0
      ) without rowid`);
      await addMissing(sql, "outbox", ["send_at integer"]);
      // The rebuild adds to existing rows: start it from an empty table so a repeated step counts once.
      await sql.exec("delete from contacts");
      await rebuildCorrespondents(sql);
    },
  },
  {
    version: 5,
    run: async (sql) => {
      const before = await columns(sql, "messages");
      await addMissing(sql, "messages", [
        "flag_colour integer",
        "remind_at integer",
        "reminded integer",
        "asks integer",
        "follow_done integer",
        "from_fold text",
        "to_fold text",
      ]);
      await fillFolds(sql);
      if (before.has("thread_key")) {
        await sql.exec("create index if not exists messages_thread on messages (account, thread_key)");
      }
      await sql.exec(
        "create table if not exists vips (address text primary key, name text, added integer not null default 0) without rowid",
      );
      await sql.exec(
        "create table if not exists muted (account text not null, conv text not null, added integer not null default 0, primary key (account, conv)) without rowid",
      );
      await sql.exec("create index if not exists messages_remind on messages (remind_at) where remind_at is not null");
      // Lists in time order find the messages whose reminder fired after their date through this.
      await sql.exec("create index if not exists messages_reminded on messages (reminded) where reminded is not null");
    },
  },
  {
    version: 6,
    run: async (sql) => {
      for (const statement of ADDRESS_BOOK) await sql.exec(statement);
    },
  },
  { version: 7, run: (sql) => addMissing(sql, "messages", ["mdn_sent integer not null default 0"]) },
  {
    version: 8,
    run: async (sql) => {
      await addMissing(sql, "messages", ["tags text"]);
      await addMissing(sql, "folders", ["keywords integer"]);
      await addMissing(sql, "people", ["birthday text", "addresses text not null default '[]'", "photo text"]);
    },
  },
  {
    version: 9,
    run: async (sql) => {
      // The quick filters of conversation lists start from the rows that pass them, found through these
      // (a folder holds few unread or flagged messages, as a rule).
      await sql.exec("create index if not exists messages_unread on messages (account, folder, date) where seen = 0");
      await sql.exec("create index if not exists messages_flagged on messages (account, folder, date) where flagged = 1");
    },
  },
  {
    version: 10,
    run: async (sql) => {
      // What every sync pass asks of a folder, found among the few rows it concerns instead of all of
      // them: copies put there by this computer that wait for their UID, and messages kept as headers.
      await sql.exec("create index if not exists messages_uidless on messages (account, folder) where uid is null");
      await sql.exec("create index if not exists messages_headers_only on messages (account, folder, date) where headers_only = 1");
    },
  },
  {
    version: 11,
    run: async (sql) => {
      // The flagged rows by their conversation's key: the starred and colour conversation lists ask of
      // every conversation around their date bound whether it holds one, which the key, computed from
      // the row, could otherwise only answer by reading the rows of the conversation. The expression is
      // conversationKeySql() as it stands, written out: queries use the index only while they match it.
      await sql.exec(`create index if not exists messages_flagged_conv on messages (account,
        (case when substr(thread_key, 1, 4) = 'ref:' then thread_key
          when message_id is not null and message_id <> '' then 'ref:' || message_id
          else 'id:' || id end)) where flagged = 1`);
    },
  },
];

/** The database's `user_version`. */
export async function schemaVersion(sql: SqlApi): Promise<number> {
  const rows = await sql.query<{ user_version: number }>("pragma user_version");
  return rows[0]?.user_version ?? 0;
}

/**
 * Brings the database to the current version. A database at this version or
 * a later one is left untouched. Rejects with the first failure that is not a
 * duplicate column; the version then stays where it was.
 */
export async function migrate(sql: SqlApi, now: () => number = Date.now): Promise<void> {
  const version = await schemaVersion(sql);
  if (version >= SCHEMA_VERSION) return;
  for (const step of STEPS) {
    if (version < step.version) await step.run(sql, now());
  }
  await sql.exec(`pragma user_version = ${SCHEMA_VERSION}`);
}
