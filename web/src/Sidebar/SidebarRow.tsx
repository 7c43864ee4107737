/** One row of the sidebar: a view to choose, and for folders and tags a place to drop dragged messages. */
import { useRef, useState, type ComponentType, type MouseEvent, type ReactNode } from "react";
import { classNames } from "../lib/ui";

import { MAIL_DRAG_TYPE } from "../MessageList/MessageRowView";

/** The ids a drag of message rows carries, or null when its data is not a list of ids. */
export function draggedIds(data: string): number[] | null {
  try {
    const value: unknown = JSON.parse(data);
    if (!Array.isArray(value) || value.length === 0) return null;
    return value.every((id) => Number.isSafeInteger(id) && id > 0) ? (value as number[]) : null;
  } catch {
    return null;
  }
}

const carriesMail = (e: React.DragEvent) => Array.from(e.dataTransfer.types).includes(MAIL_DRAG_TYPE);
/**
 * Whether the drag asks for a copy: Alt or Ctrl held. WebKitGTK reports no
 * modifiers on drag events; there a held Ctrl narrows the rows' "copyMove"
 * to "copy" instead, and the drop itself carries neither, so the answer of
 * the last dragover is kept for it.
 */
const copyAsked = (e: React.DragEvent) => e.altKey || e.ctrlKey || e.dataTransfer.effectAllowed === "copy";

export interface SidebarRowProps {
  active?: boolean;
  onClick: () => void;
  icon: ComponentType<{ size?: number; className?: string; fill?: string; color?: string; "aria-hidden"?: boolean }>;
  /** The icon's colour; drawn filled when given. */
  colour?: string;
  label: ReactNode;
  count?: number;
  depth?: number;
  muted?: boolean;
  hint?: string;
  onDropMail?: (ids: number[], copy: boolean) => void;
  onMenu?: (e: MouseEvent) => void;
}

export function SidebarRow({ active, onClick, icon: Icon, colour, label, count, depth = 0, muted, hint, onDropMail, onMenu }: SidebarRowProps) {
  const [over, setOver] = useState(false);
  const copying = useRef(false);
  const drop = onDropMail
    ? {
        onDragOver: (e: React.DragEvent) => {
          if (!carriesMail(e)) return;
          e.preventDefault();
          copying.current = copyAsked(e);
          e.dataTransfer.dropEffect = copying.current ? "copy" : "move";
          setOver(true);
        },
        onDragLeave: () => setOver(false),
        onDrop: (e: React.DragEvent) => {
          setOver(false);
          if (!carriesMail(e)) return;
          e.preventDefault();
          const ids = draggedIds(e.dataTransfer.getData(MAIL_DRAG_TYPE));
          if (ids) onDropMail(ids, copyAsked(e) || copying.current);
        },
      }
    : {};
  return (
    <button
      type="button"
      title={hint}
      aria-current={active ? "true" : undefined}
      onClick={onClick}
      onContextMenu={
        onMenu
          ? (e) => {
              e.preventDefault();
              onMenu(e);
            }
          : undefined
      }
      {...drop}
      style={{ paddingLeft: 8 + 14 * depth }}
      className={classNames(
        "flex w-full items-center gap-2 rounded-control py-1 pr-2 text-left text-sm transition-colors",
        active ? "bg-surface-active font-medium text-body" : "text-body hover:bg-surface-hover",
        muted && "text-subtle",
        over && "ring-2 ring-brand-400 bg-brand-50 dark:bg-brand-950",
      )}
    >
      <Icon size={15} aria-hidden className={classNames("shrink-0", !colour && "text-muted")} color={colour} fill={colour ?? "none"} />
      <span className="min-w-0 flex-1 truncate">{label}</span>
      {count != null && count !== 0 && <span className="t-micro shrink-0 tabular-nums text-muted">{count}</span>}
    </button>
  );
}
