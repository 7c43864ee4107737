/** What the store's operations share: the SQL and file adapters and the clock. */
import type { Ingest } from "../mime/ingestPool";
import type { FileApi } from "./fileApi";
import type { SqlApi, Statement } from "./sqlApi";
import type { PendingKind } from "./types";

export interface StoreContext {
  readonly sql: SqlApi;
  readonly files: FileApi;
  now(): number;
  /** Parses fetched messages; `ingestMessage` on this thread when not given. */
  readonly ingest?: Ingest;
}

/** A JSON array of ids, bound as one parameter and read with `json_each`. */
export function idList(ids: readonly number[]): string {
  return JSON.stringify(ids.filter((id) => Number.isInteger(id)));
}

/** SQL: `column` is one of the ids bound as one JSON parameter. */
export const IN_IDS = (column: string) => `${column} in (select value from json_each(?))`;

/** Runs a file operation whose failure does not matter (a file already gone is fine); tells whether it worked. */
export async function quietly(op: () => Promise<unknown>): Promise<boolean> {
  try {
    await op();
    return true;
  } catch {
    return false;
  }
}

/** The pending row statement for a change, or none for a message that is not on a server. */
export function queueStatement(
  row: { account: string; folder: string; uid: number | null; uidvalidity: number | null },
  kind: PendingKind,
  target: string | null = null,
): Statement[] {
  if (row.uid == null || row.account === "local") return [];
  return [
    {
      sql: "insert into pending (account, folder, uidvalidity, uid, kind, target, created) values (?, ?, ?, ?, ?, ?, ?)",
      params: [row.account, row.folder, row.uidvalidity, row.uid, kind, target, Date.now()],
    },
  ];
}
