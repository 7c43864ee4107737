/** A centred block for an empty list or pane: icon, title, hint and an action. */
import type { ReactNode } from "react";
import { classNames } from "./helpers";

export interface EmptyStateProps {
  icon?: ReactNode;
  title?: ReactNode;
  hint?: ReactNode;
  action?: ReactNode;
  boxed?: boolean;
  className?: string;
}

export function EmptyState({ icon, title, hint, action, boxed, className }: EmptyStateProps) {
  return (
    <div
      className={classNames(
        "flex flex-col items-center justify-center text-center",
        boxed ? "rounded-card border border-dashed border-line-strong px-6 py-6" : "px-6 py-12",
        className,
      )}
    >
      {icon != null && (
        <div className="mb-3 text-subtle" aria-hidden="true">
          {icon}
        </div>
      )}
      {title != null && <div className="t-section">{title}</div>}
      {hint != null && <div className="t-meta mt-1 max-w-xs">{hint}</div>}
      {action != null && <div className="mt-4">{action}</div>}
    </div>
  );
}
