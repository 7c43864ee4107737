/** Learning the server UIDs of rows changed before their UID was known. */
import type { MailAccount } from "../accounts/account";
import type { EngineContext } from "./context";
import { searchMessageId } from "./push";

/** Finds server UIDs by Message-ID for the account's rows of `ids` that lack one; answers how many were learned. */
export async function learnUids(ctx: EngineContext, account: MailAccount, ids: readonly number[]): Promise<number> {
  if (!account.imap) return 0;
  const rows = (await Promise.all(ids.map((id) => ctx.store.get(id)))).filter(
    (r) => r && r.account === account.id && r.uid === null && r.message_id,
  );
  if (rows.length === 0) return 0;
  return ctx.queues.run(account.id, async () => {
    const client = await ctx.openImap(account);
    let learned = 0;
    try {
      for (const folder of new Set(rows.map((r) => r!.folder))) {
        const examined = await client.examine(folder);
        for (const r of rows.filter((x) => x!.folder === folder)) {
          const found = await searchMessageId(client, r!.message_id!);
          if (found.length === 0) continue;
          await ctx.store.learnedUid(r!.id, Math.max(...found), examined.uidvalidity);
          learned++;
        }
      }
      await client.logout();
    } finally {
      await client.close();
    }
    return learned;
  });
}
