/** The frame every note of the reading pane shares: a labelled region, an icon, the text and its buttons. */
import type { ReactNode } from "react";
import { classNames } from "../../lib/ui";

export type NoteTone = "plain" | "warning" | "info";

const TONES: Record<NoteTone, string> = {
  plain: "border-line bg-surface-sunken text-body",
  info: "border-sky-300/60 bg-sky-50 text-sky-950 dark:border-sky-400/30 dark:bg-sky-950/40 dark:text-sky-100",
  warning: "border-amber-400/60 bg-amber-50 text-amber-950 dark:border-amber-400/30 dark:bg-amber-950/40 dark:text-amber-100",
};

export interface NoteProps {
  /** The accessible name of the note. */
  label: string;
  icon?: ReactNode;
  tone?: NoteTone;
  children: ReactNode;
  /** Buttons at the end of the note. */
  actions?: ReactNode;
}

export function Note({ label, icon, tone = "plain", children, actions }: NoteProps) {
  return (
    <section role="note" aria-label={label} className={classNames("flex flex-wrap items-start gap-x-3 gap-y-2 rounded-control border px-3 py-2 text-sm", TONES[tone])}>
      {icon && (
        <span aria-hidden="true" className="mt-0.5 flex shrink-0 opacity-80">
          {icon}
        </span>
      )}
      <div className="min-w-0 flex-1 basis-48 break-words">{children}</div>
      {actions && <div className="flex shrink-0 flex-wrap items-center gap-2">{actions}</div>}
    </section>
  );
}

/** A small button of a note. */
export function NoteButton({ children, onClick, disabled, busy }: { children: ReactNode; onClick: () => void; disabled?: boolean; busy?: boolean }) {
  return (
    <button type="button" className="btn-outline h-7 px-2.5 text-xs" disabled={disabled} aria-busy={busy || undefined} onClick={onClick}>
      {children}
    </button>
  );
}
