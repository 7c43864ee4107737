/**
 * Tags as IMAP keywords, where the folder keeps keywords and the server's
 * quirks allow them; what the folder says about keywords is stored.
 */
import type { MailAccount } from "../../accounts/account";
import { serverQuirks, type ServerQuirks } from "../../accounts/quirks";
import type { PendingOf } from "../../store/types";
import { quietly, sameNumbering, folderUnusable, type FolderPush } from "./folderPush";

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

function tagChange(op: PendingOf<"tag">): { key: string; on: boolean } | null {
  try {
    const target = JSON.parse(op.target) as { key?: unknown; on?: unknown };
    return typeof target.key === "string" ? { key: target.key, on: target.on === true } : null;
  } catch {
    return null;
  }
}

export async function pushTags(push: FolderPush, ops: PendingOf<"tag">[]): Promise<void> {
  try {
    const folder = await push.select();
    if (folder.keywords !== null) await push.ctx.store.setFolderKeywords(push.account.id, push.folder, folder.keywords);
    if (folder.keywords !== false) {
      for (const op of ops.filter((x) => sameNumbering(x, folder.uidvalidity))) {
        const change = tagChange(op);
        if (!change || !validKeyword(push.quirks, change.key)) continue;
        await quietly(() => push.client.uidStore([op.uid], [change.key], change.on));
      }
    }
  } catch (e) {
    folderUnusable(push, "tags", e);
  }
  push.finish(ops);
}
