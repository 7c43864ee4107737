/** The Contacts tab's left column: everyone, the groups with their sizes, and the drop hint. */
import { Plus, Users } from "lucide-react";
import { classNames } from "../lib/ui";
import type { ContactGroup } from "../lib/contacts/addressBook";

export interface GroupsColumnProps {
  total: number;
  groups: ContactGroup[];
  /** The chosen group's id; null for everyone. */
  chosen: string | null;
  onChoose: (id: string | null) => void;
  onNewGroup: () => void;
}

function Row({ label, count, on, onClick }: { label: string; count: number; on: boolean; onClick: () => void }) {
  return (
    <button
      type="button"
      aria-pressed={on}
      onClick={onClick}
      className={classNames(
        "flex w-full items-center gap-2 rounded-control px-2 py-1.5 text-left text-sm",
        on ? "bg-surface-active font-medium text-body" : "text-muted hover:bg-surface-hover hover:text-body",
      )}
    >
      <span className="min-w-0 flex-1 truncate">{label}</span>
      <span className="shrink-0 text-xs tabular-nums text-subtle">{count}</span>
    </button>
  );
}

/** The same choices in one row, for a narrow tab: a list to pick from and the new-group button. */
export function GroupsBar({ total, groups, chosen, onChoose, onNewGroup }: GroupsColumnProps) {
  return (
    <div className="flex items-center gap-1 border-b border-line p-2">
      <select
        className="input min-w-0 flex-1 py-1"
        aria-label="Groups"
        value={chosen ?? ""}
        onChange={(e) => onChoose(e.target.value || null)}
      >
        <option value="">All contacts ({total})</option>
        {groups.map((g) => (
          <option key={g.id} value={g.id}>
            {g.name} ({g.size})
          </option>
        ))}
      </select>
      <button type="button" className="btn-ghost p-2" onClick={onNewGroup} aria-label="New group" title="New group">
        <Plus size={16} aria-hidden="true" />
      </button>
    </div>
  );
}

export function GroupsColumn({ total, groups, chosen, onChoose, onNewGroup }: GroupsColumnProps) {
  return (
    <nav aria-label="Groups" className="flex w-52 shrink-0 flex-col border-r border-line bg-surface-sunken">
      <div className="min-h-0 flex-1 overflow-y-auto p-2 panel-scroll">
        <Row label="All contacts" count={total} on={chosen === null} onClick={() => onChoose(null)} />
        <div className="mt-3 flex items-center justify-between px-2">
          <h2 className="t-micro flex items-center gap-1">
            <Users size={12} aria-hidden="true" /> Groups
          </h2>
          <button type="button" className="btn-ghost p-1" onClick={onNewGroup} aria-label="New group" title="New group">
            <Plus size={14} aria-hidden="true" />
          </button>
        </div>
        <div className="mt-1 flex flex-col gap-0.5">
          {groups.map((g) => (
            <Row key={g.id} label={g.name} count={g.size} on={chosen === g.id} onClick={() => onChoose(g.id)} />
          ))}
          {groups.length === 0 && <p className="px-2 py-1 text-xs text-muted">None yet. A group can be written to in one go.</p>}
        </div>
      </div>
      <p className="border-t border-line p-3 text-xs text-subtle">
        Drop .vcf or .csv files here to import them — from the Mac's Contacts, Google, Outlook or Thunderbird.
      </p>
    </nav>
  );
}
