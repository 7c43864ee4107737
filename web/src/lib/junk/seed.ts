/**
 * Seeding the filter from mail an account already has: read Inbox mail,
 * Sent and Archive as wanted, the Junk folder as junk, and, when the Junk
 * folder is not kept here, the last messages of the server's Junk folder.
 */
import { kvGet, kvSet } from "../store/kv";
import type { MailStore } from "../store/mailStore";
import { JunkFilter, type JunkKind } from "./filter";
import { tokensOfRaw } from "./train";

export const SEEDED_KEY = (account: string) => `junk:seeded:${account}`;
/** The server Junk messages already learned (numbering and UIDs); under the seeded prefix, so a reset forgets them. */
const SERVER_SEEDED_KEY = (account: string) => `junk:seeded:${account}:server`;

const STORED: readonly { role: string; limit: number; kind: JunkKind; seenOnly: boolean }[] = [
  { role: "inbox", limit: 300, kind: "ham", seenOnly: true },
  { role: "sent", limit: 150, kind: "ham", seenOnly: false },
  { role: "archive", limit: 150, kind: "ham", seenOnly: false },
  { role: "junk", limit: 300, kind: "spam", seenOnly: false },
];
const SERVER_LIMIT = 200;
const SERVER_MAX_BYTES = 262144;
const SERVER_GROUP = 50;

/** What seeding needs of an open IMAP connection. */
export interface SeedConnection {
  examine(path: string): Promise<{ uidvalidity: number | null }>;
  uidSearch(criteria: string): Promise<number[]>;
  uidFetch(uids: readonly number[], mode: "meta" | "whole"): Promise<{ uid: number; size: number; bytes?: Uint8Array; raw: string }[]>;
}

export function isSeeded(store: MailStore, account: string): Promise<boolean> {
  return kvGet<boolean>(store.sql, SEEDED_KEY(account)).then((v) => v === true);
}

async function learnRaw(filter: JunkFilter, raw: Uint8Array, kind: JunkKind): Promise<void> {
  await filter.learn(await tokensOfRaw(raw), kind);
}

export async function seedJunkFilter(store: MailStore, account: string, connection?: SeedConnection | null): Promise<{ spam: number; ham: number }> {
  const filter = new JunkFilter(store.sql);
  const counts = { spam: 0, ham: 0 };
  const folders = await store.folders(account);
  for (const source of STORED) {
    const folder = folders.find((f) => f.role === source.role);
    if (!folder) continue;
    const rows = await store.sql.query<{ id: number }>(
      `select id from messages where account = ? and folder = ? and trained is null and headers_only = 0 ${source.seenOnly ? "and seen = 1" : ""}
        order by date desc, id desc limit ?`,
      [account, folder.path, source.limit],
    );
    for (const { id } of rows) {
      const raw = await store.raw(id);
      if (!raw) continue;
      await learnRaw(filter, raw, source.kind);
      await store.setTrained(id, source.kind === "spam" ? 2 : 1);
      counts[source.kind] += 1;
    }
  }
  const junk = folders.find((f) => f.role === "junk");
  if (junk && junk.keep === 0 && connection) counts.spam += await seedServerJunk(store, filter, account, junk.path, connection);
  await kvSet(store.sql, SEEDED_KEY(account), true);
  return counts;
}

/** Learns the last server Junk messages not learned before; answers how many. */
async function seedServerJunk(store: MailStore, filter: JunkFilter, account: string, path: string, client: SeedConnection): Promise<number> {
  const { uidvalidity } = await client.examine(path);
  const before = await kvGet<{ uidvalidity: number | null; uids: number[] }>(store.sql, SERVER_SEEDED_KEY(account));
  const learned = new Set(before && before.uidvalidity === uidvalidity ? before.uids : []);
  const uids = (await client.uidSearch("ALL")).slice(-SERVER_LIMIT).filter((u) => !learned.has(u));
  if (uids.length === 0) return 0;
  const small = (await client.uidFetch(uids, "meta")).filter((m) => m.size <= SERVER_MAX_BYTES).map((m) => m.uid);
  let n = 0;
  for (let i = 0; i < small.length; i += SERVER_GROUP) {
    for (const m of await client.uidFetch(small.slice(i, i + SERVER_GROUP), "whole")) {
      await learnRaw(filter, m.bytes ?? new TextEncoder().encode(m.raw), "spam");
      learned.add(m.uid);
      n += 1;
    }
    await kvSet(store.sql, SERVER_SEEDED_KEY(account), { uidvalidity, uids: [...learned] });
  }
  return n;
}
