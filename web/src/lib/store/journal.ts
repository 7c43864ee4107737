/**
 * The files a group of messages is writing, noted in `kv` before the first
 * byte is written and cleared in the batch that stores their rows. A process
 * killed in between leaves the note behind; the next start deletes the files
 * it names that no row names, so no file stays on disk without a row.
 */
import { quietly, type StoreContext } from "./context";
import { kvSet } from "./kv";
import type { Statement } from "./sqlApi";

const PREFIX = "writing:";
// The key after every "writing:…" key: ";" follows ":".
const PAST = "writing;";

/** Notes the files of a group about to be written; answers the note's key. */
export async function noteWriting(ctx: StoreContext, files: readonly string[]): Promise<string> {
  const key = `${PREFIX}${crypto.randomUUID()}`;
  await kvSet(ctx.sql, key, files);
  return key;
}

/** The statement that clears a note (in the batch that stores the rows, or after the files are gone). */
export function writtenStatement(key: string): Statement {
  return { sql: "delete from kv where key = ?", params: [key] };
}

/**
 * Deletes the files of notes left by a process that ended mid-group, unless
 * a row names them, and clears the notes; answers how many files went. Runs
 * when the store opens, before anything writes.
 */
export async function sweepUnfinishedWrites(ctx: StoreContext): Promise<number> {
  const notes = await ctx.sql.query<{ key: string; value: string }>("select key, value from kv where key >= ? and key < ?", [PREFIX, PAST]);
  let removed = 0;
  for (const note of notes) {
    let files: unknown;
    try {
      files = JSON.parse(note.value);
    } catch {
      files = [];
    }
    const list = Array.isArray(files) ? files.filter((f): f is string => typeof f === "string") : [];
    if (list.length > 0) {
      const named = new Set(
        (
          await ctx.sql.query<{ file: string }>("select file from messages where file in (select value from json_each(?))", [
            JSON.stringify(list),
          ])
        ).map((r) => r.file),
      );
      for (const file of list.filter((f) => !named.has(f))) {
        if (await quietly(() => ctx.files.delete(file))) removed++;
      }
    }
    await ctx.sql.exec(writtenStatement(note.key).sql, writtenStatement(note.key).params);
  }
  return removed;
}
