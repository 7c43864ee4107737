/** One row of a dropdown menu: an optional icon, the label, a check mark when selected. */
import type { ReactNode } from "react";
import { Check } from "lucide-react";
import { classNames } from "./helpers";

export interface MenuItemProps {
  children: ReactNode;
  onClick?: () => void;
  danger?: boolean;
  selected?: boolean;
  icon?: ReactNode;
  disabled?: boolean;
}

export function MenuItem({ children, onClick, danger, selected, icon, disabled }: MenuItemProps) {
  return (
    <button
      type="button"
      role="menuitem"
      onClick={onClick}
      disabled={disabled}
      className={classNames(
        "flex w-full items-center gap-2 px-3 py-1.5 text-left text-sm transition-colors disabled:pointer-events-none disabled:opacity-50",
        danger ? "text-red-600 hover:bg-red-50 dark:hover:bg-red-950/40" : "text-body hover:bg-surface-hover",
      )}
    >
      {icon != null && (
        <span className={classNames("flex shrink-0", danger ? "text-red-500" : "text-muted")} aria-hidden="true">
          {icon}
        </span>
      )}
      <span className="min-w-0 flex-1 truncate">{children}</span>
      {selected && <Check size={14} className="shrink-0 text-brand-600" aria-label="Selected" />}
    </button>
  );
}
