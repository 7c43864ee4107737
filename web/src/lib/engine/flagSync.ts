/**
 * The end of a folder pass: messages expunged on the server go here too, and
 * flags set elsewhere are taken. Where the server keeps mod-sequences
 * (CONDSTORE) and the folder's last one is known, only what changed since is
 * asked for, and with QRESYNC the expunged UIDs come in the same answer, so a
 * pass costs what changed, not what the folder holds. Otherwise the held UIDs
 * are compared with the server's, and the flags of the newest held are read.
 */
import type { MailAccount } from "../accounts/account";
import { ImapError, type ImapClient, type MailboxStatus as ServerNumbers } from "../imap";
import { kvGet, kvSet } from "../store/kv";
import type { EngineContext } from "./context";
import { FLAG_FETCH, FLAG_REFRESH } from "./plan";

/** What the flag step needs of the folder pass: the client and the folder opened once per pass. */
export interface OpenedFolder {
  readonly client: ImapClient;
  examine(): Promise<ServerNumbers>;
  /** Every UID the server has, from one search per pass. */
  everythingPlain(): Promise<number[]>;
}

/** The mod-sequence up to which a folder's flags and expunges were taken, under one numbering. */
interface KnownChanges {
  uidvalidity: number;
  modseq: number;
}

const MODSEQ_KEY = (account: string, path: string) => `modseq:${account}:${path}`;

/** The STATUS items of a folder pass: the mod-sequence too where the server keeps them. */
export function statusItems(client: ImapClient): string[] {
  const items = ["UIDVALIDITY", "UIDNEXT", "MESSAGES"];
  return keepsModseqs(client) ? [...items, "HIGHESTMODSEQ"] : items;
}

function keepsModseqs(client: ImapClient): boolean {
  return client.capabilities.has("CONDSTORE") || client.capabilities.has("QRESYNC");
}

/** Switches QRESYNC on where offered; call before any folder is opened on the connection. */
export async function enableChanges(client: ImapClient): Promise<void> {
  if (client.capabilities.has("QRESYNC")) await client.enable(["QRESYNC"]);
}

async function knownChanges(ctx: EngineContext, account: string, path: string): Promise<KnownChanges | null> {
  const known = await kvGet<KnownChanges>(ctx.store.sql, MODSEQ_KEY(account, path)).catch(() => null);
  return known && Number.isSafeInteger(known.uidvalidity) && Number.isSafeInteger(known.modseq) ? known : null;
}

/**
 * Takes the server's expunges and flags for the folder's held messages.
 * `status`: the STATUS answer the pass began with; `before`: the folder's
 * numbering and last seen UID then. What the rounds of this pass stored
 * carries its flags already, and what changes after STATUS has a higher
 * mod-sequence, so the mod-sequence of STATUS is the one kept.
 */
export async function takeServerChanges(
  ctx: EngineContext,
  folder: OpenedFolder,
  account: MailAccount,
  path: string,
  validity: number | null,
  status: ServerNumbers,
  before: { uidvalidity: number | null; lastSeenUid: number | null },
): Promise<void> {
  const modseq = keepsModseqs(folder.client) ? status.highestModseq : null;
  // The messages held from earlier passes under this numbering: UIDs up to this one.
  const earlier = validity !== null && before.uidvalidity === validity ? before.lastSeenUid : null;
  let done: boolean;
  if (modseq === null || validity === null || earlier === null) {
    done = await compareAll(ctx, folder, account, path, validity);
  } else {
    const known = await knownChanges(ctx, account.id, path);
    const usable = known && known.uidvalidity === validity && known.modseq <= modseq;
    // Without a usable mod-sequence, every flag once (CHANGEDSINCE 0): later passes ask only for changes.
    done = await changesSince(ctx, folder, account, path, validity, modseq, usable ? known.modseq : 0, earlier);
  }
  if (done && validity !== null && modseq !== null) {
    await kvSet(ctx.store.sql, MODSEQ_KEY(account.id, path), { uidvalidity: validity, modseq } satisfies KnownChanges);
  }
}

/** Only what changed since `since`; answers whether the folder is now up to `modseq`. */
async function changesSince(
  ctx: EngineContext,
  folder: OpenedFolder,
  account: MailAccount,
  path: string,
  validity: number,
  modseq: number,
  since: number,
  startLast: number,
): Promise<boolean> {
  const qresync = folder.client.enabled.has("QRESYNC");
  // With QRESYNC an expunge moves the folder's mod-sequence too, so an unchanged one means nothing changed.
  if (modseq === since && qresync) return true;
  let vanished: number[] | null = null;
  // From 0 the server may not remember every expunge: its list of UIDs decides then.
  if (modseq !== since) {
    await folder.examine();
    const answer = await folder.client.uidFetchChanged(`1:${startLast}`, since);
    const held = new Set(await ctx.store.heldAmong(account.id, path, validity, answer.changed.map((m) => m.uid)));
    const changed = answer.changed.filter((m) => held.has(m.uid));
    if (changed.length > 0) await ctx.store.putFetched(account.id, path, validity, changed);
    vanished = qresync && since > 0 ? answer.vanished : null;
  }
  if (vanished !== null) {
    const gone = await ctx.store.heldAmong(account.id, path, validity, vanished);
    if (gone.length > 0) await ctx.store.forgetUids(account.id, path, validity, gone);
    return true;
  }
  // Without the expunged UIDs from the server, the held ones are compared with its list.
  return (await dropVanished(ctx, folder, account, path, validity)) !== null;
}

/**
 * Held UIDs that the server no longer has go; answers the held UIDs still
 * there, or null when the server refused the search (the folder then keeps
 * what it has this pass).
 */
async function dropVanished(
  ctx: EngineContext,
  folder: OpenedFolder,
  account: MailAccount,
  path: string,
  validity: number | null,
): Promise<number[] | null> {
  const held = await ctx.store.heldUids(account.id, path, validity);
  if (held.length === 0) return [];
  await folder.examine();
  let server: number[];
  try {
    server = await folder.everythingPlain();
  } catch (e) {
    if (e instanceof ImapError && e.code === "refused") return null;
    throw e;
  }
  const there = new Set(server);
  const gone = held.filter((u) => !there.has(u));
  if (gone.length > 0) await ctx.store.forgetUids(account.id, path, validity, gone);
  return held.filter((u) => there.has(u));
}

/** Every held UID against the server's list, then the flags of the newest 800 still there; answers whether it got through. */
async function compareAll(ctx: EngineContext, folder: OpenedFolder, account: MailAccount, path: string, validity: number | null): Promise<boolean> {
  const kept = await dropVanished(ctx, folder, account, path, validity);
  if (kept === null) return false;
  const newest = kept.slice(-FLAG_REFRESH);
  for (let i = 0; i < newest.length; i += FLAG_FETCH) {
    const meta = await folder.client.uidFetch(newest.slice(i, i + FLAG_FETCH), "meta");
    await ctx.store.putFetched(account.id, path, validity, meta);
  }
  return true;
}
