/**
 * What the sidebar shows: the main window's accounts, folders, prefixes,
 * VIPs, smart mailboxes and tags, with the counts read afresh whenever the
 * window's data or an outbox changes.
 */
import { LOCAL_ID, type MailAccount } from "../lib/accounts/account";
import { appController } from "../lib/controller/accessor";
import { scope, type ScopeKey } from "../lib/controller/changes";
import { reminderCount, type MailTag, type SmartMailbox, type Vip } from "../lib/marks";
import type { MailFolder } from "../lib/store/types";
import { EMPTY_WINDOW_DATA, type WindowData } from "../MainWindow/windowData";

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

/**
 * The scope keys the sidebar reads besides the window's data, which is read
 * again on every change of accounts, an account or a setting.
 */
export const SIDEBAR_READS: readonly ScopeKey[] = [scope.outbox()];

/** The accounts as the sidebar lists them: server accounts first, the built-in one last and only with folders. */
export function listedAccounts(accounts: readonly MailAccount[], folders: readonly MailFolder[]): MailAccount[] {
  const local = accounts.find((a) => a.id === LOCAL_ID);
  const others = accounts.filter((a) => a.id !== LOCAL_ID);
  return local && folders.some((f) => f.account === LOCAL_ID) ? [...others, local] : others;
}

export async function loadSidebarData(base: WindowData): Promise<SidebarData> {
  if (base === EMPTY_WINDOW_DATA) return EMPTY_SIDEBAR;
  const c = appController();
  const store = c.store;
  const { accounts, folders } = base;
  const [outbox, stars, tagCounts, reminders, window] = await Promise.all([
    c.outbox(),
    store.colourCounts(),
    store.tagCounts(),
    reminderCount(store.sql),
    c.followUpWindow(),
  ]);
  const listed = listedAccounts(accounts, folders);
  const followUps = window ? await store.count({ followUp: window }) : 0;
  const inboxUnread = folders.filter((f) => f.role === "inbox" && f.account !== LOCAL_ID).reduce((sum, f) => sum + f.unread, 0);
  return {
    accounts: listed,
    folders,
    namespaces: base.namespaces,
    serverAccounts: accounts.filter((a) => a.id !== LOCAL_ID).length,
    inboxUnread,
    reminders,
    followUps,
    outbox: outbox.length,
    vips: base.vips,
    smart: base.smart,
    stars: stars.filter((s) => s.n > 0),
    tags: base.tags.map((tag) => ({ tag, n: tagCounts[tag.key.toLowerCase()] ?? 0 })).filter((t) => t.n > 0),
  };
}
