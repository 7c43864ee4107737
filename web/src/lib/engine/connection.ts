/** Work on an account's server that waits its turn in the account's queue, with queued changes pushed first. */
import type { MailAccount } from "../accounts/account";
import type { ImapClient } from "../imap";
import type { EngineContext } from "./context";
import { pushChanges } from "./push";
import { emptyResult } from "./result";

/**
 * Runs `operation` on a fresh connection in the account's queue, after any
 * running pass, with the queued changes pushed first.
 */
export function withConnection<T>(ctx: EngineContext, account: MailAccount, operation: (client: ImapClient) => Promise<T>): Promise<T> {
  return ctx.queues.run(account.id, async () => {
    const client = await ctx.openImap(account);
    try {
      await pushChanges(ctx, client, account, emptyResult(account.id));
      const out = await operation(client);
      await client.logout();
      return out;
    } finally {
      await client.close();
    }
  });
}
