/**
 * The scrolled rows of the list: only the rows in sight (and a few around
 * them) are in the page, however long the list. Moving the selection scrolls
 * its row into sight through the virtualiser, whether or not that row is in
 * the page yet; scrolling re-renders this part alone.
 */
import { useEffect, useRef, type DragEvent, type KeyboardEvent, type MouseEvent, type ReactNode } from "react";
import { useVirtualizer } from "@tanstack/react-virtual";
import type { MailTag } from "../lib/marks";
import type { MessageRow } from "../lib/store/types";
import { DEFAULT_DOT, MessageRowView, rowHeight } from "./MessageRowView";

export interface VirtualRowsProps {
  rows: readonly MessageRow[];
  selected: readonly number[];
  /** Where the last selected row is in `rows`, or -1. */
  lastIndex: number;
  label: string;
  extra: "reminder" | "followup" | null;
  colours: ReadonlyMap<string, string>;
  tags: readonly MailTag[];
  onClick(e: MouseEvent, row: MessageRow): void;
  onMenu(e: MouseEvent | KeyboardEvent, row: MessageRow): void;
  onKey(e: KeyboardEvent, row: MessageRow): void;
  onDragStart(e: DragEvent, row: MessageRow): void;
  onOpen(row: MessageRow): void;
  onStar(row: MessageRow): void;
  onDelete(row: MessageRow): void;
  /** "Show more", when the list fills its limit. */
  onMore: (() => void) | null;
  /** What shows while there are no rows. */
  children: ReactNode;
}

export function VirtualRows(props: VirtualRowsProps) {
  const { rows, selected, lastIndex } = props;
  const scrollRef = useRef<HTMLDivElement>(null);
  const listboxRef = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scrollRef.current,
    // Rows have fixed heights by their content: placed without measuring the page.
    estimateSize: (i) => (rows[i] ? rowHeight(rows[i], props.extra) : 81),
    overscan: 8,
    getItemKey: (i) => rows[i]?.id ?? i,
  });

  const last = lastIndex >= 0 ? rows[lastIndex]?.id : undefined;
  useEffect(() => {
    if (lastIndex < 0) return;
    virtualizer.scrollToIndex(lastIndex, { align: "auto" });
    // Keep the keyboard focus on the row the selection moved to, when it was in the list.
    const box = listboxRef.current;
    if (!box || !box.contains(document.activeElement)) return;
    requestAnimationFrame(() => box.querySelector<HTMLElement>(`[data-index="${lastIndex}"]`)?.focus({ preventScroll: true }));
  }, [last, lastIndex]);

  const focusIndex = lastIndex >= 0 ? lastIndex : 0;
  return (
    <div ref={scrollRef} className="panel-scroll min-h-0 flex-1 overflow-y-auto border-t border-line">
      {rows.length === 0 ? (
        props.children
      ) : (
        <div
          ref={listboxRef}
          role="listbox"
          aria-label={props.label}
          aria-multiselectable="true"
          className="relative w-full"
          style={{ height: virtualizer.getTotalSize() }}
        >
          {virtualizer.getVirtualItems().map((item) => {
            const row = rows[item.index];
            if (!row) return null;
            return (
              <MessageRowView
                key={item.key}
                start={item.start}
                row={row}
                position={item.index + 1}
                size={rows.length}
                selected={selected.includes(row.id)}
                focusable={item.index === focusIndex}
                extra={props.extra}
                dot={props.colours.get(row.account) ?? DEFAULT_DOT}
                tags={props.tags}
                onClick={props.onClick}
                onMenu={props.onMenu}
                onKey={props.onKey}
                onDragStart={props.onDragStart}
                onOpen={props.onOpen}
                onStar={props.onStar}
                onDelete={props.onDelete}
              />
            );
          })}
        </div>
      )}
      {props.onMore && (
        <div className="flex justify-center border-t border-line py-3">
          <button type="button" className="btn-outline h-8 px-4 text-sm" onClick={props.onMore}>
            Show more
          </button>
        </div>
      )}
    </div>
  );
}
