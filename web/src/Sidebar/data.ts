/** What the sidebar shows, read afresh on every change that touches it. */
import { LOCAL_ID, type MailAccount } from "../lib/accounts/account";
import { appController } from "../lib/controller/accessor";
import { scope, type ScopeKey } from "../lib/controller/changes";
import { listSmartMailboxes, listTags, listVips, reminderCount, type MailTag, type SmartMailbox, type Vip } from "../lib/marks";
import type { MailFolder } from "../lib/store/types";
import { listedPrefix } from "./folders";

export interface SidebarData {
  /** The accounts other than the built-in one, in account order, then the built-in one when it has folders. */
  accounts: MailAccount[];
  folders: MailFolder[];
  /** Each server account's namespace prefix ("INBOX." on some servers), where one was learned. */
  namespaces: Record<string, string>;
  /** Whether an account other than the built-in one exists. */
  serverAccounts: number;
  inboxUnread: number;
  reminders: number;
  followUps: number;
  outbox: number;
  vips: Vip[];
  smart: SmartMailbox[];
  /** Star colours in use with their counts. */
  stars: { colour: number; n: number }[];
  /** Tags in use with their counts, in tag order. */
  tags: { tag: MailTag; n: number }[];
}

export const EMPTY_SIDEBAR: SidebarData = {
  accounts: [],
  folders: [],
  namespaces: {},
  serverAccounts: 0,
  inboxUnread: 0,
  reminders: 0,
  followUps: 0,
  outbox: 0,
  vips: [],
  smart: [],
  stars: [],
  tags: [],
};

/** The scope keys the sidebar reads. */
export const SIDEBAR_READS: readonly ScopeKey[] = [scope.accounts(), scope.account(), scope.outbox(), scope.settings()];

/** The accounts as the sidebar lists them: server accounts first, the built-in one last and only with folders. */
export function listedAccounts(accounts: readonly MailAccount[], folders: readonly MailFolder[]): MailAccount[] {
  const local = accounts.find((a) => a.id === LOCAL_ID);
  const others = accounts.filter((a) => a.id !== LOCAL_ID);
  return local && folders.some((f) => f.account === LOCAL_ID) ? [...others, local] : others;
}

export async function loadSidebarData(): Promise<SidebarData> {
  const c = appController();
  const store = c.store;
  const [accounts, folders, outbox, vips, smart, stars, tags, tagCounts, reminders, window] = await Promise.all([
    store.accounts<MailAccount>(),
    store.folders(),
    c.outbox(),
    listVips(store.sql),
    listSmartMailboxes(store.sql),
    store.colourCounts(),
    listTags(store.sql),
    store.tagCounts(),
    reminderCount(store.sql),
    c.followUpWindow(),
  ]);
  const listed = listedAccounts(accounts, folders);
  const learned = await Promise.all(
    listed
      .filter((a) => a.id !== LOCAL_ID)
      .map(async (a) => [a.id, (await store.accountNamespace(a.id))?.prefix ?? listedPrefix(folders.filter((f) => f.account === a.id))] as const),
  );
  const followUps = window ? (await store.list({ followUp: window, limit: 1000 })).length : 0;
  const inboxUnread = folders.filter((f) => f.role === "inbox" && f.account !== LOCAL_ID).reduce((sum, f) => sum + f.unread, 0);
  return {
    accounts: listed,
    folders,
    namespaces: Object.fromEntries(learned.filter(([, prefix]) => prefix !== "")),
    serverAccounts: accounts.filter((a) => a.id !== LOCAL_ID).length,
    inboxUnread,
    reminders,
    followUps,
    outbox: outbox.length,
    vips,
    smart,
    stars: stars.filter((s) => s.n > 0),
    tags: tags.map((tag) => ({ tag, n: tagCounts[tag.key.toLowerCase()] ?? 0 })).filter((t) => t.n > 0),
  };
}
