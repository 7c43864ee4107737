/**
 * What the main window reads, and hands to the sidebar and the pickers:
 * accounts, folders, each server account's namespace prefix, VIPs, smart
 * mailboxes and tags.
 */
import type { MailAccount } from "../lib/accounts/account";
import { appController } from "../lib/controller/accessor";
import { scope, type ScopeKey } from "../lib/controller/changes";
import { listSmartMailboxes, listTags, listVips, type MailTag, type SmartMailbox, type Vip } from "../lib/marks";
import type { MailFolder } from "../lib/store/types";
import { accountPrefixes } from "../Sidebar/namespace";

export interface WindowData {
  accounts: MailAccount[];
  folders: MailFolder[];
  /** Each server account's namespace prefix ("INBOX." on some servers), where it has one. */
  namespaces: Record<string, string>;
  vips: Vip[];
  smart: SmartMailbox[];
  tags: MailTag[];
}

export const EMPTY_WINDOW_DATA: WindowData = { accounts: [], folders: [], namespaces: {}, vips: [], smart: [], tags: [] };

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
  const namespaces = await accountPrefixes(accounts, folders);
  return { accounts, folders, namespaces, vips, smart, tags };
}
