/** The reading pane while several messages are selected: what can be done to all of them at once. */
export type PanelAction = "delete" | "archive" | "junk" | "read" | "unread" | "star";

export interface SelectionPanelProps {
  ids: readonly number[];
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

export function SelectionPanel({ ids, onAct }: SelectionPanelProps) {
  return (
    <section aria-label="Selected messages" className="flex h-full flex-col items-center justify-center gap-4 p-6 text-center">
      <p className="t-section">{ids.length} messages selected</p>
      <div className="flex max-w-sm flex-wrap justify-center gap-2">
        {BUTTONS.map(({ action, label }) => (
          <button key={action} type="button" className="btn-outline" onClick={() => onAct(action)}>
            {label}
          </button>
        ))}
      </div>
      <p className="t-micro">Backspace deletes · Shift+Backspace deletes for good · Ctrl+Z undoes</p>
    </section>
  );
}
