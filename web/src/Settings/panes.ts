/** The named panes of the Settings dialog, in the order of its left column. */
import type { ComponentType } from "react";
import { Tag, type LucideIcon } from "lucide-react";
import { TagsPane } from "../Editors/TagsPane";

export type PaneId = "reading" | "tags" | "rules" | "blocked" | "junk" | "sending" | "spelling" | "updates";

export interface NamedPane {
  id: PaneId;
  label: string;
  icon: LucideIcon;
  pane: ComponentType;
}

export const NAMED_PANES: readonly NamedPane[] = [{ id: "tags", label: "Tags", icon: Tag, pane: TagsPane }];
