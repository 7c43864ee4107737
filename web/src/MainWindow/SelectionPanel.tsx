/** The reading pane while several messages are selected: what can be done to all of them at once. */
import { ChevronDown } from "lucide-react";
import { TagMenu } from "../Editors/TagMenu";
import { Dropdown } from "../lib/ui";

export type PanelAction = "delete" | "archive" | "junk" | "read" | "unread" | "star";

export interface SelectionPanelProps {
  ids: readonly number[];
  /** The selection with each conversation expanded, for the tag menu. */
  tagIds: readonly number[];
  onAct: (action: PanelAction) => void;
}

const BUTTONS: readonly { action: PanelAction; label: string }[] = [
  { action: "delete", label: "Delete" },
  { action: "archive", label: "Archive" },
  { action: "junk", label: "Junk" },
  { action: "read", label: "Mark as read" },
  { action: "unread", label: "Mark as unread" },
  { action: "star", label: "Star" },
];

export function SelectionPanel({ ids, tagIds, onAct }: SelectionPanelProps) {
  return (
    <section aria-label="Selected messages" className="flex h-full flex-col items-center justify-center gap-4 p-6 text-center">
      <p className="t-section">{ids.length} messages selected</p>
      <div className="flex max-w-sm flex-wrap justify-center gap-2">
        {BUTTONS.map(({ action, label }) => (
          <button key={action} type="button" className="btn-outline" onClick={() => onAct(action)}>
            {label}
          </button>
        ))}
        <Dropdown
          width={220}
          trigger={({ open, toggle }) => (
            <button type="button" className="btn-outline" aria-haspopup="menu" aria-expanded={open} onClick={toggle}>
              Tag
              <ChevronDown size={14} aria-hidden />
            </button>
          )}
        >
          {(close) => <TagMenu ids={tagIds} onClose={close} />}
        </Dropdown>
      </div>
      <p className="t-micro">Backspace deletes · Shift+Backspace deletes for good · Ctrl+Z undoes</p>
    </section>
  );
}
