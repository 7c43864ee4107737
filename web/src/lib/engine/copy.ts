/**
 * Many messages at once into a folder: imports, copies between accounts and
 * whole-folder copies, and fetching the bodies that are not here yet.
 */
import type { MailAccount } from "../accounts/account";
import { imapDateTime, imapString, mutf7Encode, type AppendMessage } from "../imap";
import type { MessageRow } from "../store/types";
import { errorText } from "../errors/errorText";
import type { EngineContext } from "./context";
import { CHUNK } from "./plan";
import { learnNamespace } from "./folders";
import { serverTagKeywords } from "./push";

export interface AppendItem {
  bytes: Uint8Array;
  flags: { seen?: boolean; flagged?: boolean; answered?: boolean; draft?: boolean; tags?: string | null };
  date: number | null;
}

function notHereText(row: Pick<MessageRow, "subject">): string {
  return `${row.subject ? `"${row.subject}"` : "A message"} is not all on this computer yet; open it once while online, then try again.`;
}

function imapFlags(account: MailAccount, flags: AppendItem["flags"]): string[] {
  const out: string[] = [];
  if (flags.seen) out.push("\\Seen");
  if (flags.flagged) out.push("\\Flagged");
  if (flags.answered) out.push("\\Answered");
  if (flags.draft) out.push("\\Draft");
  return [...out, ...serverTagKeywords(account, flags.tags ?? null)];
}

/**
 * Messages appended to a server account in one go (one MULTIAPPEND command,
 * or APPENDs sent without waiting): at most this many, and no more bytes than
 * APPEND_BATCH_BYTES unless one message alone is larger.
 */
const APPEND_BATCH = 100;
const APPEND_BATCH_BYTES = 8 * 1024 * 1024;

/** Items one at a time, from an array or an (async) sequence. */
export type AppendItems = Iterable<AppendItem> | AsyncIterable<AppendItem>;

/**
 * Appends items to `path` ("/" between levels), taking them one at a time
 * from the sequence (so an import holds one message, or a few local groups);
 * answers the count.
 */
export async function appendAll(
  ctx: EngineContext,
  account: MailAccount,
  path: string,
  items: AppendItems,
  progress?: (count: number) => void,
): Promise<number> {
  let count = 0;
  if (account.kind === "local") {
    await ctx.store.ensureFolder(account.id, path);
    async function* local() {
      for await (const i of items) yield { bytes: i.bytes, flags: i.flags, date: i.date ?? undefined };
    }
    // Stored in groups while the items ahead are read and parsed.
    const ids = await ctx.store.putLocalStream(account.id, path, local(), [], (n) => {
      while (count < n) {
        count++;
        progress?.(count);
      }
    });
    return ids.length;
  }
  const client = await ctx.openImap(account);
  try {
    const listed = await client.list();
    const ns = await learnNamespace(client, listed);
    const delimiter = ns.delimiter ?? "/";
    const named = path.split("/").map(mutf7Encode).join(delimiter);
    // A new folder goes under the namespace's prefix, unless the path already names a folder there.
    let target = named;
    if (path.toUpperCase() === "INBOX") target = "INBOX";
    else if (!listed.some((f) => f.path === named) && !named.toUpperCase().startsWith(ns.prefix.toUpperCase())) {
      target = `${ns.prefix}${named}`;
    }
    if (!listed.some((f) => f.path === target)) {
      const reply = await client.exec(["CREATE ", imapString(target)]);
      if (!reply.ok) throw new Error(`${account.address} would not make a folder called ${path} (${reply.detail})`);
    }
    const stored = () => {
      count++;
      progress?.(count);
    };
    // A batch goes to the server while the next one is read.
    let batch: AppendMessage[] = [];
    let bytes = 0;
    let sending: Promise<void> = Promise.resolve();
    const send = async () => {
      const list = batch;
      batch = [];
      bytes = 0;
      await sending;
      sending = client.appendBatch(target, list, stored);
      sending.catch(() => undefined);
    };
    for await (const item of items) {
      batch.push({ bytes: item.bytes, flags: imapFlags(account, item.flags), date: imapDateTime(item.date ?? ctx.now()) });
      bytes += item.bytes.length;
      if (batch.length >= APPEND_BATCH || bytes >= APPEND_BATCH_BYTES) await send();
    }
    await send();
    await sending;
  } finally {
    await client.logout();
  }
  return count;
}

/** The whole message of a headers-only row, stored in its place; null when it cannot be had. */
export async function fetchWhole(ctx: EngineContext, id: number): Promise<Uint8Array | null> {
  const row = await ctx.store.get(id);
  if (!row || row.uid === null) return null;
  const account = await ctx.store.account<MailAccount>(row.account);
  if (!account || !account.imap) return null;
  const client = await ctx.openImap(account);
  try {
    await client.examine(row.folder);
    const [m] = await client.uidFetch([row.uid], "whole");
    await client.logout();
    if (!m?.bytes) return null;
    await ctx.store.replaceBody(id, m.bytes);
    return m.bytes;
  } finally {
    await client.close();
  }
}

/** Fetches the whole messages of headers-only rows and stores them in place. */
export async function fetchWholeAll(ctx: EngineContext, rows: readonly MessageRow[]): Promise<void> {
  const partial = rows.filter((r) => r.headers_only === 1);
  const unknown = partial.find((r) => r.uid === null);
  if (unknown) throw new Error(notHereText(unknown));
  const groups = new Map<string, MessageRow[]>();
  for (const r of partial) {
    const key = JSON.stringify([r.account, r.folder]);
    groups.set(key, [...(groups.get(key) ?? []), r]);
  }
  for (const group of groups.values()) {
    const account = await ctx.store.account<MailAccount>(group[0].account);
    if (!account) throw new Error("The mailbox these messages are in is gone.");
    let client;
    try {
      client = await ctx.openImap(account);
    } catch (e) {
      throw new Error(
        `${group.length} of these messages are only partly on this computer ("Just the list"), and ${account.address} could not be reached to fetch the rest: ${errorText(e)}`,
      );
    }
    try {
      await client.examine(group[0].folder);
      const byUid = new Map(group.map((r) => [r.uid!, r.id]));
      const uids = [...byUid.keys()].sort((a, b) => a - b);
      for (let i = 0; i < uids.length; i += CHUNK) {
        for (const m of await client.uidFetch(uids.slice(i, i + CHUNK), "whole")) {
          const id = byUid.get(m.uid);
          if (id !== undefined && m.bytes) await ctx.store.replaceBody(id, m.bytes);
        }
      }
    } finally {
      await client.logout();
    }
  }
}

/** Copies rows into `path` of `account`; answers the ids copied and, on a failure, its text. */
export async function copyMessages(
  ctx: EngineContext,
  ids: readonly number[],
  account: MailAccount,
  path: string,
): Promise<{ copied: number[]; error: string | null }> {
  const copied: number[] = [];
  try {
    const rows = (await Promise.all(ids.map((id) => ctx.store.get(id)))).filter((r): r is MessageRow => r !== null);
    const withBytes: { row: MessageRow; bytes: Uint8Array }[] = [];
    for (const row of rows) {
      let bytes: Uint8Array | null;
      if (row.headers_only === 1) {
        if (row.uid === null) throw new Error(notHereText(row));
        bytes = await fetchWhole(ctx, row.id);
      } else {
        bytes = await ctx.store.raw(row.id);
      }
      if (!bytes) throw new Error(notHereText(row));
      withBytes.push({ row, bytes });
    }
    const flags = (r: MessageRow) => ({ seen: r.seen, flagged: r.flagged, answered: r.answered, draft: r.draft, tags: r.tags });
    if (account.kind === "local") {
      for (const { row, bytes } of withBytes) {
        await ctx.store.putLocal(account.id, path, bytes, flags(row), row.date);
        copied.push(row.id);
      }
      await ctx.store.refreshCounts(account.id, path);
    } else if (withBytes.length > 0) {
      const client = await ctx.openImap(account);
      try {
        for (let i = 0; i < withBytes.length; i += APPEND_BATCH) {
          const part = withBytes.slice(i, i + APPEND_BATCH);
          const messages = part.map(({ row, bytes }) => ({ bytes, flags: imapFlags(account, flags(row)), date: imapDateTime(row.date) }));
          let n = 0;
          await client.appendBatch(path, messages, () => copied.push(part[n++].row.id));
        }
      } finally {
        await client.logout();
      }
    }
    return { copied, error: null };
  } catch (e) {
    return { copied, error: errorText(e) };
  }
}

/**
 * Copies a whole folder into a folder `name` of `account`, every message of
 * it (also those a pending reminder keeps out of the listings), reading each
 * message's bytes only as it is appended; answers the count.
 */
export async function copyFolder(
  ctx: EngineContext,
  source: { account: string; folder: string },
  account: MailAccount,
  name: string,
  progress?: (done: number, total: number) => void,
): Promise<number> {
  const rows: MessageRow[] = [];
  for (;;) {
    const page = await ctx.store.folderPage(source.account, source.folder, rows.at(-1)?.id ?? 0, 1000);
    rows.push(...page);
    if (page.length < 1000) break;
  }
  await fetchWholeAll(ctx, rows);
  async function* items(): AsyncGenerator<AppendItem> {
    for (const r of rows) {
      const bytes = await ctx.store.raw(r.id);
      if (bytes) yield { bytes, flags: { seen: r.seen, flagged: r.flagged, answered: r.answered, draft: r.draft, tags: r.tags }, date: r.date };
    }
  }
  return appendAll(ctx, account, name, items(), (n) => progress?.(n, rows.length));
}
