/** What the main window itself reads: accounts, folders, VIPs, smart mailboxes and tags. */
import type { MailAccount } from "../lib/accounts/account";
import { appController } from "../lib/controller/accessor";
import { scope, type ScopeKey } from "../lib/controller/changes";
import { listSmartMailboxes, listTags, listVips, type MailTag, type SmartMailbox, type Vip } from "../lib/marks";
import type { MailFolder } from "../lib/store/types";

export interface WindowData {
  accounts: MailAccount[];
  folders: MailFolder[];
  vips: Vip[];
  smart: SmartMailbox[];
  tags: MailTag[];
}

export const EMPTY_WINDOW_DATA: WindowData = { accounts: [], folders: [], vips: [], smart: [], tags: [] };

export const WINDOW_READS: readonly ScopeKey[] = [scope.accounts(), scope.account(), scope.settings()];

export async function loadWindowData(): Promise<WindowData> {
  const store = appController().store;
  const [accounts, folders, vips, smart, tags] = await Promise.all([
    store.accounts<MailAccount>(),
    store.folders(),
    listVips(store.sql),
    listSmartMailboxes(store.sql),
    listTags(store.sql),
  ]);
  return { accounts, folders, vips, smart, tags };
}
