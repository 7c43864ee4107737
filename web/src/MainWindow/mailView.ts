/**
 * What the Mail tab lists (a `MailView`), the titles of the views (names are
 * looked up, not kept in the view), and the label of action notices.
 */
import { LOCAL_ID } from "../lib/accounts/account";
import { keywordDisplayName, starColour, type MailTag, type SmartMailbox, type Vip } from "../lib/marks";
import type { MailFolder } from "../lib/store/types";
import { folderDisplayName } from "../Sidebar/folders";

/** What the Mail tab lists; a view holds only what identifies it. */
export type MailView =
  | { kind: "role"; role: string }
  | { kind: "starred"; colour?: number }
  | { kind: "vip"; address?: string }
  | { kind: "reminders" }
  | { kind: "followup" }
  | { kind: "smart"; id: string }
  | { kind: "tag"; key: string }
  | { kind: "unread" }
  | { kind: "outbox" }
  | { kind: "folder"; account: string; path: string };

export const INBOX_VIEW: MailView = { kind: "role", role: "inbox" };

/** Whether two views list the same thing. */
export function sameView(a: MailView, b: MailView): boolean {
  const keys = new Set([...Object.keys(a), ...Object.keys(b)]);
  return [...keys].every((k) => (a as Record<string, unknown>)[k] === (b as Record<string, unknown>)[k]);
}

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
