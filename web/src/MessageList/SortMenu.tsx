/** The "Sort and group" menu: the sort key, its direction and grouping by conversation. */
import { ArrowDownUp, Check } from "lucide-react";
import type { ReactNode } from "react";
import { Dropdown } from "../lib/ui";
import { SORTS, type ListPrefs } from "./prefs";

export interface SortMenuProps {
  prefs: ListPrefs;
  onChange: (prefs: ListPrefs) => void;
}

function Choice({ checked, role, onPick, children }: { checked: boolean; role: "menuitemradio" | "menuitemcheckbox"; onPick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      role={role}
      aria-checked={checked}
      onClick={onPick}
      className="flex w-full items-center gap-2 px-3 py-1.5 text-left text-sm text-body hover:bg-surface-hover focus:bg-surface-hover focus:outline-none"
    >
      <span className="flex w-4 shrink-0 justify-center text-brand-600" aria-hidden="true">
        {checked && <Check size={14} />}
      </span>
      <span className="min-w-0 flex-1 truncate">{children}</span>
    </button>
  );
}

export function SortMenu({ prefs, onChange }: SortMenuProps) {
  const current = SORTS.find((s) => s.by === prefs.sort.by) ?? SORTS[0];
  return (
    <Dropdown
      align="end"
      width={220}
      maxHeight={400}
      trigger={({ open, toggle }) => (
        <button
          type="button"
          className="btn-ghost h-7 gap-1 px-2 text-xs"
          aria-label="Sort and group"
          aria-haspopup="menu"
          aria-expanded={open}
          onClick={toggle}
        >
          <ArrowDownUp size={13} aria-hidden="true" />
          <span>{current.label}</span>
        </button>
      )}
    >
      {(close) => (
        <div>
          <div className="t-micro px-3 pb-1 pt-1.5 text-muted">Sort by</div>
          {SORTS.map((s) => (
            <Choice
              key={s.by}
              role="menuitemradio"
              checked={s.by === current.by}
              onPick={() => onChange({ ...prefs, sort: { by: s.by, dir: s.first } })}
            >
              {s.label}
            </Choice>
          ))}
          <div role="separator" className="my-1 border-t border-line" />
          {(["desc", "asc"] as const).map((dir) => (
            <Choice key={dir} role="menuitemradio" checked={prefs.sort.dir === dir} onPick={() => onChange({ ...prefs, sort: { by: current.by, dir } })}>
              {current[dir]}
            </Choice>
          ))}
          <div role="separator" className="my-1 border-t border-line" />
          <Choice
            role="menuitemcheckbox"
            checked={prefs.conversations}
            onPick={() => {
              onChange({ ...prefs, conversations: !prefs.conversations });
              close();
            }}
          >
            Group by conversation
          </Choice>
        </div>
      )}
    </Dropdown>
  );
}
