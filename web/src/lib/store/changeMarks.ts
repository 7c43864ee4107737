/**
 * A change counter per folder, kept by the database itself: temporary
 * triggers on `messages` count every row added, removed, moved or changed in
 * what a list shows (flags, colour, tags, reminder) in a temporary table of
 * the shell's connection. Comparing two readings tells which folders changed
 * in between, at the cost of reading one small row per folder, whatever the
 * folders hold. The counters start again with the connection, so only two
 * readings of one connection compare.
 */
import type { SqlApi } from "./sqlApi";

/** The columns whose change counts; the same ones the list and the folder counts read. */
const WATCHED = ["account", "folder", "seen", "flagged", "answered", "flag_colour", "tags", "remind_at"];

const bump = (row: "new" | "old") =>
  `insert into folder_marks (account, folder, n) values (${row}.account, ${row}.folder, 1)
     on conflict (account, folder) do update set n = n + 1;`;

const STATEMENTS = [
  // `n` may hold null by its type, though it never does: a NOT NULL check in the
  // trigger's update could abort halfway, so every insert into `messages` would
  // need a statement journal, and each of those flushes the full-text index's
  // pending rows into a segment of their own.
  `create temp table if not exists folder_marks
     (account text not null, folder text not null, n integer, primary key (account, folder))`,
  `create temp trigger if not exists folder_marks_insert after insert on messages begin ${bump("new")} end`,
  `create temp trigger if not exists folder_marks_delete after delete on messages begin ${bump("old")} end`,
  `create temp trigger if not exists folder_marks_update after update of ${WATCHED.join(", ")} on messages
     when ${WATCHED.map((c) => `old.${c} is not new.${c}`).join(" or ")}
     begin ${bump("old")} ${bump("new")} end`,
];

/** Sets the counters up on the shell's connection (again after a restart of the shell; a no-op when they are there). */
export async function installChangeMarks(sql: SqlApi): Promise<void> {
  for (const sqlText of STATEMENTS) await sql.exec(sqlText);
}

/** The counters of an account's folders by path, or null when they are not set up on this connection. */
export async function changeMarks(sql: SqlApi, account: string): Promise<Map<string, string> | null> {
  let rows: { folder: string; n: number }[];
  try {
    rows = await sql.query<{ folder: string; n: number }>("select folder, n from temp.folder_marks where account = ?", [account]);
  } catch {
    return null;
  }
  return new Map(rows.map((r) => [r.folder, `m${r.n}`]));
}
