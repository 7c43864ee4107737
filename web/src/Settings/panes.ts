/** The named panes of the Settings dialog, in the order of its left column. */
import type { ComponentType } from "react";
import { Ban, Bell, Download, ListFilter, Send, ShieldAlert, SpellCheck, Tag, type LucideIcon } from "lucide-react";
import { JunkFilterPane } from "./JunkFilterPane";
import { UpdatesPane } from "../Updates";
import { RulesPane } from "../Editors/RulesPane";
import { TagsPane } from "../Editors/TagsPane";
import { SpellingPane } from "../Composer/spelling/SpellingPane";
import { BlockedPane } from "./BlockedPane";
import { NotificationsPane } from "./NotificationsPane";
import { SendingPane } from "./SendingPane";

export type PaneId = "reading" | "tags" | "rules" | "blocked" | "junk" | "sending" | "spelling" | "updates";

export interface NamedPane {
  id: PaneId;
  label: string;
  icon: LucideIcon;
  pane: ComponentType;
}

export const NAMED_PANES: readonly NamedPane[] = [
  { id: "reading", label: "VIPs and notifications", icon: Bell, pane: NotificationsPane },
  { id: "tags", label: "Tags", icon: Tag, pane: TagsPane },
  { id: "rules", label: "Rules", icon: ListFilter, pane: RulesPane },
  { id: "blocked", label: "Blocked senders", icon: Ban, pane: BlockedPane },
  { id: "junk", label: "Junk filter", icon: ShieldAlert, pane: JunkFilterPane },
  { id: "sending", label: "Sending", icon: Send, pane: SendingPane },
  { id: "spelling", label: "Spelling", icon: SpellCheck, pane: SpellingPane },
  { id: "updates", label: "Updates", icon: Download, pane: UpdatesPane },
];
