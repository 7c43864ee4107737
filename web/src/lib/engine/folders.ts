/**
 * Folder operations on the server and in the store: create, rename, delete
 * and empty. The server goes first; only what it accepted changes here.
 */
import type { MailAccount } from "../accounts/account";
import { serverQuirks } from "../accounts/quirks";
import { imapString, mutf7Decode, mutf7Encode, type ImapClient, type ListedFolder, type PersonalNamespace } from "../imap";
import type { EngineContext } from "./context";
import { withConnection } from "./connection";

const isInbox = (path: string) => path.toUpperCase() === "INBOX";

/**
 * The server's personal namespace: NAMESPACE's first personal one when the
 * server offers it, else the prefix "INBOX" and its delimiter when every
 * folder the server lists besides the Inbox lies below the Inbox, else none.
 */
export async function learnNamespace(client: ImapClient, listed: readonly ListedFolder[]): Promise<PersonalNamespace> {
  const said = await client.namespace().catch(() => null);
  if (said) return { prefix: said.prefix, delimiter: said.delimiter ?? listed.find((f) => f.delimiter)?.delimiter ?? null };
  return namespaceOfList(listed);
}

/** The namespace a folder list shows: "INBOX" and its delimiter when every other folder lies below the Inbox, else none. */
export function namespaceOfList(listed: readonly Pick<ListedFolder, "path" | "delimiter">[]): PersonalNamespace {
  const delimiter = listed.find((f) => f.delimiter)?.delimiter ?? null;
  const others = listed.filter((f) => !isInbox(f.path));
  if (delimiter && others.length > 0 && others.every((f) => f.path.toUpperCase().startsWith(`INBOX${delimiter}`))) {
    return { prefix: `${others[0].path.slice(0, 5)}${delimiter}`, delimiter };
  }
  return { prefix: "", delimiter };
}

/** The path of a new folder under `parent`, and its delimiter. */
export async function folderPath(
  ctx: EngineContext,
  account: MailAccount,
  parent: string | null,
  name: string,
): Promise<{ path: string; delimiter: string }> {
  const trimmed = name.trim();
  if (!trimmed) throw new Error("Give the folder a name.");
  const folders = await ctx.store.folders(account.id);
  const local = account.kind === "local";
  // A folder at the top goes where the server keeps one's own folders: under its namespace's prefix.
  const ns = local ? null : await ctx.store.accountNamespace(account.id);
  const parentRow = parent ? folders.find((f) => f.path === parent) : undefined;
  const delimiter = parentRow?.delimiter ?? (parent ? null : ns?.delimiter) ?? folders.find((f) => f.delimiter)?.delimiter ?? "/";
  if (trimmed.includes(delimiter)) throw new Error(`A folder name cannot have “${delimiter}” in it here.`);
  const encoded = local ? trimmed : mutf7Encode(trimmed);
  const path = parent ? `${parent}${delimiter}${encoded}` : `${ns?.prefix ?? ""}${encoded}`;
  const decode = (p: string) => (local ? p : p.split(delimiter).map(mutf7Decode).join(delimiter));
  const wanted = decode(path).toLowerCase();
  if (path.toUpperCase() === "INBOX" || folders.some((f) => decode(f.path).toLowerCase() === wanted)) {
    throw new Error("There is a folder with that name already.");
  }
  return { path, delimiter };
}

/** Makes a folder (on the server first); answers its path. */
export async function createFolder(ctx: EngineContext, account: MailAccount, parent: string | null, name: string): Promise<string> {
  if (account.kind === "local") {
    const { path, delimiter } = await folderPath(ctx, account, parent, name);
    await ctx.store.ensureFolder(account.id, path, delimiter);
    return path;
  }
  const made = await withConnection(ctx, account, async (client) => {
    // A folder at the top, before any pass has learned where the server keeps them, learns it here.
    if (parent === null && !(await ctx.store.accountNamespace(account.id))) {
      await ctx.store.setAccountNamespace(account.id, await learnNamespace(client, await client.list()));
    }
    const { path, delimiter } = await folderPath(ctx, account, parent, name);
    const reply = await client.exec(["CREATE ", imapString(path)]);
    if (!reply.ok) throw new Error(`The server would not make that folder (${reply.detail}).`);
    await client.exec(["SUBSCRIBE ", imapString(path)]).catch(() => undefined);
    return { path, delimiter };
  });
  await ctx.store.ensureFolder(account.id, made.path, made.delimiter);
  return made.path;
}

/** Renames a folder without a role (on the server first); answers its new path. */
export async function renameFolder(ctx: EngineContext, account: MailAccount, path: string, name: string): Promise<string> {
  const row = await ctx.store.folder(account.id, path);
  if (!row) throw new Error(`There is no folder called ${path}.`);
  if (row.role) throw new Error("This folder has a job in the mailbox and keeps its name.");
  const at = row.delimiter ? path.lastIndexOf(row.delimiter) : -1;
  const parent = at >= 0 ? path.slice(0, at) : null;
  const { path: next } = await folderPath(ctx, account, parent, name);
  if (account.kind !== "local") {
    await withConnection(ctx, account, async (client) => {
      const reply = await client.exec(["RENAME ", imapString(path), " ", imapString(next)]);
      if (!reply.ok) throw new Error(`The server would not rename that folder (${reply.detail}).`);
      await client.exec(["UNSUBSCRIBE ", imapString(path)]).catch(() => undefined);
      await client.exec(["SUBSCRIBE ", imapString(next)]).catch(() => undefined);
    });
  }
  await ctx.store.renameFolder(account.id, path, next);
  return next;
}

/** Deletes a folder without a role and the folders below it (deepest first, on the server first). */
export async function deleteFolder(ctx: EngineContext, account: MailAccount, path: string): Promise<void> {
  const row = await ctx.store.folder(account.id, path);
  if (!row) return;
  if (row.role) throw new Error("This folder has a job in the mailbox and cannot be deleted.");
  if (account.kind !== "local") {
    const all = await ctx.store.folders(account.id);
    const below = all
      .filter((f) => f.path === path || (row.delimiter && f.path.startsWith(path + row.delimiter)))
      .map((f) => f.path)
      .sort((a, b) => b.length - a.length);
    await withConnection(ctx, account, async (client) => {
      for (const p of below) {
        const reply = await client.exec(["DELETE ", imapString(p)]);
        if (!reply.ok && !serverQuirks({ kind: account.kind }).folderGone(reply.detail)) {
          const name = mutf7Decode(row.delimiter ? p.slice(p.lastIndexOf(row.delimiter) + 1) : p);
          throw new Error(`The server would not delete ${name} (${reply.detail}).`);
        }
        await client.exec(["UNSUBSCRIBE ", imapString(p)]).catch(() => undefined);
      }
    });
  }
  await ctx.store.removeFolder(account.id, path);
}

/** Deletes every message of a server folder; answers how many the server had. */
export function emptyServerFolder(ctx: EngineContext, account: MailAccount, path: string): Promise<number> {
  return ctx.queues.run(account.id, async () => {
    const client = await ctx.openImap(account);
    try {
      await client.select(path);
      const uids = await client.uidSearch("ALL");
      if (uids.length > 0) {
        await client.uidStore(uids, ["\\Deleted"], true);
        const reply = await client.exec([client.capabilities.has("UIDPLUS") ? `UID EXPUNGE ${uids.join(",")}` : "EXPUNGE"]);
        if (!reply.ok) throw new Error(`the server would not empty ${path} (${reply.detail})`);
      }
      await client.logout();
      return uids.length;
    } finally {
      await client.close();
    }
  });
}
