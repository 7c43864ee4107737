/**
 * Queued local changes to the server: keyword kinds, flags and moves,
 * expunges and drafts, folder by folder in the order they were queued.
 */
import type { MailAccount } from "../accounts/account";
import { serverQuirks, type ServerQuirks } from "../accounts/quirks";
import { imapDateTime, ImapError, type ImapClient } from "../imap";
import { parseSearch } from "../imap/messages";
import { imapLiteral, imapString } from "../imap/serializer";
import { utf8 } from "../imap/stream";
import { errorText } from "../errors/errorText";
import type { PendingOperation } from "../store/types";
import type { EngineContext } from "./context";
import { isRecoverable } from "./retry";
import type { SyncResult } from "./types";

const COLOUR_BITS = ["$MailFlagBit0", "$MailFlagBit1", "$MailFlagBit2"];
const BAD_KEYWORD = /[\s(){%*"\\\]]/;

/** Whether a tag can travel as an IMAP keyword to a server with these quirks. */
export function validKeyword(quirks: Pick<ServerQuirks, "tagKeywords">, key: string): boolean {
  return quirks.tagKeywords && key.length > 0 && !BAD_KEYWORD.test(key) && /^[\x21-\x7e]+$/.test(key);
}

/** The tags of a `tags` column as keywords the account's server can keep. */
export function serverTagKeywords(account: Pick<MailAccount, "kind">, tags: string | null): string[] {
  if (!tags) return [];
  const quirks = serverQuirks({ kind: account.kind });
  return tags.split(" ").filter((t) => t && validKeyword(quirks, t));
}

interface Failure {
  row: PendingOperation;
  error: string;
  permanent: boolean;
}

function failAll(rows: PendingOperation[], e: unknown): Failure[] {
  const permanent = !isRecoverable(e);
  return rows.map((row) => ({ row, error: errorText(e), permanent }));
}

/** Only both numberings known and different is a mismatch. */
function sameNumbering(row: PendingOperation, validity: number | null): boolean {
  return row.uidvalidity === null || validity === null || row.uidvalidity === validity;
}

const quiet = async (op: () => Promise<unknown>) => {
  try {
    await op();
  } catch {
    // What the server refuses of a keyword change is dropped.
  }
};

export async function pushChanges(ctx: EngineContext, client: ImapClient, account: MailAccount, result: Pick<SyncResult, "errors">) {
  const rows = await ctx.store.pending(account.id);
  if (rows.length === 0) return;
  const byFolder = new Map<string, PendingOperation[]>();
  for (const r of rows) {
    const list = byFolder.get(r.folder) ?? [];
    list.push(r);
    byFolder.set(r.folder, list);
  }
  const quirks = serverQuirks({ kind: account.kind, greeting: client.greeting });
  for (const [folder, list] of byFolder) {
    const done: number[] = [];
    const failed: Failure[] = [];
    const of = (...kinds: string[]) => list.filter((r) => kinds.includes(r.kind));
    let selected: { uidvalidity: number | null; keywords: boolean | null } | null = null;
    const select = async () => (selected ??= await client.select(folder));

    const junk = of("junk", "notjunk");
    if (junk.length > 0) {
      try {
        const f = await select();
        for (const r of junk.filter((x) => sameNumbering(x, f.uidvalidity))) {
          const [on, off] = r.kind === "junk" ? ["$Junk", "$NotJunk"] : ["$NotJunk", "$Junk"];
          await quiet(() => client.uidStore([r.uid], [on], true));
          await quiet(() => client.uidStore([r.uid], [off], false));
        }
      } catch {
        // A folder that cannot be opened drops the marks.
      }
      done.push(...junk.map((r) => r.id));
    }
    const colours = of("colour");
    if (colours.length > 0) {
      try {
        const f = await select();
        for (const r of colours.filter((x) => sameNumbering(x, f.uidvalidity))) {
          const n = Number(r.target ?? 0);
          const on = COLOUR_BITS.filter((_, bit) => n & (1 << bit));
          const off = COLOUR_BITS.filter((_, bit) => !(n & (1 << bit)));
          await quiet(() => client.uidStore([r.uid], on, true));
          await quiet(() => client.uidStore([r.uid], off, false));
        }
      } catch {
        // Dropped as above.
      }
      done.push(...colours.map((r) => r.id));
    }
    const tags = of("tag");
    if (tags.length > 0) {
      try {
        const f = await select();
        if (f.keywords !== null) await ctx.store.setFolderKeywords(account.id, folder, f.keywords);
        if (f.keywords !== false) {
          for (const r of tags.filter((x) => sameNumbering(x, f.uidvalidity))) {
            let target: { key?: unknown; on?: unknown };
            try {
              target = JSON.parse(r.target ?? "{}") as { key?: unknown; on?: unknown };
            } catch {
              continue;
            }
            if (typeof target.key !== "string" || !validKeyword(quirks, target.key)) continue;
            const key = target.key;
            await quiet(() => client.uidStore([r.uid], [key], target.on === true));
          }
        }
      } catch {
        // Dropped as above.
      }
      done.push(...tags.map((r) => r.id));
    }
    const mdn = of("mdnsent");
    if (mdn.length > 0) {
      try {
        const f = await select();
        const uids = mdn.filter((x) => sameNumbering(x, f.uidvalidity)).map((r) => r.uid);
        await quiet(() => client.uidStore(uids, ["$MDNSent"], true));
      } catch {
        // Dropped as above.
      }
      done.push(...mdn.map((r) => r.id));
    }
    const replay = list.filter((r) => !["junk", "notjunk", "colour", "tag", "mdnsent", "expunge", "draft"].includes(r.kind));
    let replayed = false;
    if (replay.length > 0) {
      replayed = true;
      const out = await replayPending(client, folder, replay);
      selected = out.selected ?? selected;
      done.push(...out.done);
      failed.push(...out.failed);
    }
    const expunges = of("expunge");
    if (expunges.length > 0) {
      try {
        const f = replayed && selected ? selected : await select();
        const renumbered = expunges.filter((r) => !sameNumbering(r, f.uidvalidity));
        for (const row of renumbered) failed.push({ row, error: renumberedText(folder), permanent: true });
        const live = expunges.filter((r) => sameNumbering(r, f.uidvalidity));
        const uids = live.map((r) => r.uid);
        if (uids.length > 0) {
          await client.uidStore(uids, ["\\Deleted"], true);
          if (client.capabilities.has("UIDPLUS")) {
            const reply = await client.exec([`UID EXPUNGE ${uids.join(",")}`]);
            if (!reply.ok) throw new ImapError(`the server would not remove those (${reply.detail})`);
          }
        }
        done.push(...live.map((r) => r.id));
      } catch (e) {
        failed.push(...failAll(expunges.filter((r) => !failed.some((f) => f.row.id === r.id)), e));
      }
    }
    for (const r of of("draft")) {
      try {
        await replaceServerDraft(ctx, client, folder, r.target, r.uid);
        done.push(r.id);
      } catch (e) {
        failed.push(...failAll([r], e));
      }
    }
    await ctx.store.pendingDone(done);
    for (const f of failed) {
      const back = await ctx.store.pendingFailed(f.row.id, f.error, f.permanent);
      result.errors.push({ folder, error: back === null ? f.error : `${f.error}, so it was put back in ${back}` });
    }
  }
}

function renumberedText(folder: string): string {
  return `${folder} was renumbered by the server, so this no longer refers to a message`;
}

/** Seen, flag and answered changes as one STORE per kind, then moves by target. */
export async function replayPending(
  client: ImapClient,
  folder: string,
  rows: PendingOperation[],
): Promise<{ done: number[]; failed: Failure[]; selected: { uidvalidity: number | null; keywords: boolean | null } | null }> {
  let selected;
  try {
    selected = await client.select(folder);
  } catch (e) {
    return { done: [], failed: failAll(rows, e), selected: null };
  }
  const done: number[] = [];
  const failed: Failure[] = [];
  const live: PendingOperation[] = [];
  for (const r of rows) {
    if (!sameNumbering(r, selected.uidvalidity)) failed.push({ row: r, error: renumberedText(folder), permanent: true });
    else live.push(r);
  }
  const stores: [string, string, boolean][] = [
    ["seen", "\\Seen", true],
    ["unseen", "\\Seen", false],
    ["flag", "\\Flagged", true],
    ["unflag", "\\Flagged", false],
    ["answered", "\\Answered", true],
  ];
  for (const [kind, flag, add] of stores) {
    const group = live.filter((r) => r.kind === kind);
    if (group.length === 0) continue;
    try {
      await client.uidStore(group.map((r) => r.uid), [flag], add);
      done.push(...group.map((r) => r.id));
    } catch (e) {
      failed.push(...failAll(group, e));
    }
  }
  const moves = new Map<string, PendingOperation[]>();
  for (const r of live.filter((x) => x.kind === "move" && x.target)) {
    const list = moves.get(r.target!) ?? [];
    list.push(r);
    moves.set(r.target!, list);
  }
  for (const [target, group] of moves) {
    try {
      await client.uidMove(group.map((r) => r.uid), target);
      done.push(...group.map((r) => r.id));
    } catch (e) {
      failed.push(...failAll(group, e));
    }
  }
  const known = new Set(["seen", "unseen", "flag", "unflag", "answered", "move"]);
  for (const r of live) if (!known.has(r.kind) || (r.kind === "move" && !r.target)) done.push(r.id);
  return { done, failed, selected };
}

/** A Message-ID search argument: always a literal, so nothing in the id can change the command. */
export function messageIdSearch(id: string): ["UID SEARCH HEADER Message-ID ", ReturnType<typeof imapLiteral>] {
  return ["UID SEARCH HEADER Message-ID ", imapLiteral(utf8(`<${id.replace(/["\\<>]/g, "")}>`))];
}

export async function searchMessageId(client: ImapClient, id: string): Promise<number[]> {
  const reply = await client.exec(messageIdSearch(id));
  if (!reply.ok) throw new ImapError(`that search was refused (${reply.detail})`);
  return parseSearch(reply.lines);
}

/**
 * The new copy of a draft goes up first; only once the server has it are the
 * older copies with that Message-ID removed, so a refused APPEND never leaves
 * the server without the draft.
 */
export async function replaceServerDraft(
  ctx: EngineContext,
  client: ImapClient,
  folder: string,
  key: string | null,
  rowId: number,
): Promise<void> {
  if (!key) return;
  let selected;
  try {
    selected = await client.select(folder);
  } catch (e) {
    if (!rowId) return;
    const reply = await client.exec(["CREATE ", imapString(folder)]);
    if (!reply.ok) throw new ImapError(`the server would not make a ${folder} folder (${reply.detail})`, false, { cause: e });
    selected = await client.select(folder);
  }
  const older = await searchMessageId(client, key);
  let newUid: number | null = null;
  const row = rowId ? await ctx.store.get(rowId) : null;
  if (row && row.folder === folder && row.message_id === key) {
    const bytes = await ctx.store.raw(rowId);
    // Without the new copy the old one stays on the server.
    if (!bytes) throw new ImapError("the draft could not be read from this computer");
    newUid = await client.append(folder, bytes, ["\\Seen", "\\Draft"], imapDateTime(row.date));
    if (newUid !== null && row.uid === null) await ctx.store.learnedUid(rowId, newUid, selected.uidvalidity);
  }
  const remove = older.filter((u) => u !== newUid);
  if (remove.length > 0) {
    await client.uidStore(remove, ["\\Deleted"], true);
    if (client.capabilities.has("UIDPLUS")) await client.exec([`UID EXPUNGE ${remove.join(",")}`]);
  }
}
