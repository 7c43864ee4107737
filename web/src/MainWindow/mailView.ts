/**
 * Titles of the views the Mail tab lists (a view holds only what identifies
 * it; names are looked up here), and the label of action notices.
 */
import { LOCAL_ID } from "../lib/accounts/account";
import { keywordDisplayName, starColour, type MailTag, type SmartMailbox, type Vip } from "../lib/marks";
import type { MailFolder } from "../lib/store/types";
import type { MailView } from "../MessageList/view";
import { folderDisplayName } from "../Sidebar/folders";

export { INBOX_VIEW, sameView, type MailView } from "../MessageList/view";

/** What a title needs to know besides the view. */
export interface TitleData {
  accounts: readonly { id: string }[];
  folders: readonly MailFolder[];
  vips: readonly Vip[];
  smart: readonly SmartMailbox[];
  tags: readonly MailTag[];
}

/** The number of accounts other than the built-in one. */
export function serverAccountCount(accounts: readonly { id: string }[]): number {
  return accounts.filter((a) => a.id !== LOCAL_ID).length;
}

/** The title of a view, as the list's header shows it. */
export function viewTitle(view: MailView, data: TitleData): string {
  switch (view.kind) {
    case "role":
      return serverAccountCount(data.accounts) > 1 ? "All inboxes" : "Inbox";
    case "starred":
      return view.colour == null ? "Starred" : `Starred ${starColour(view.colour).name.toLowerCase()}`;
    case "vip": {
      if (view.address == null) return "VIPs";
      const vip = data.vips.find((v) => v.address === view.address);
      return vip?.name || view.address;
    }
    case "reminders":
      return "Remind Me";
    case "followup":
      return "Follow Up";
    case "smart":
      return data.smart.find((s) => s.id === view.id)?.name || "Smart Mailbox";
    case "tag":
      return data.tags.find((t) => t.key.toLowerCase() === view.key.toLowerCase())?.name ?? keywordDisplayName(view.key);
    case "unread":
      return "Unread";
    case "outbox":
      return "Outbox";
    case "folder": {
      const folder = data.folders.find((f) => f.account === view.account && f.path === view.path);
      return folder ? folderDisplayName(folder, view.account !== LOCAL_ID) : view.path;
    }
  }
}

/** "<label> — <n> messages" when n is above 1, else the label alone. */
export function countLabel(n: number, label: string): string {
  return n > 1 ? `${label} — ${n} messages` : label;
}
