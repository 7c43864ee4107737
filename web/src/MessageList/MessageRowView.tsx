/** One row of the message list: correspondent, marks, date, subject, tags, snippet, star and delete. */
import { memo, type DragEvent, type KeyboardEvent, type MouseEvent, type ReactNode } from "react";
import { BellRing, CalendarDays, Crown, Paperclip, Star, Trash2, VolumeX } from "lucide-react";
import { listDate } from "../lib/format/format";
import { tagsFromColumn } from "../lib/store/keywords";
import type { MessageRow } from "../lib/store/types";
import { classNames } from "../lib/ui";
import { starColour, type MailTag } from "../lib/marks";
import { SwipeRow } from "./SwipeRow";
import { correspondent, daysSince, rowLabel, shortWhen, subjectText } from "./rowText";

export const DEFAULT_DOT = "#2b6ea3";
export const MAIL_DRAG_TYPE = "application/x-varnoke-mail";

export interface MessageRowViewProps {
  row: MessageRow;
  selected: boolean;
  focusable: boolean;
  position: number;
  size: number;
  /** The extra line of the Remind Me and Follow Up views. */
  extra: "reminder" | "followup" | null;
  dot: string;
  tags: readonly MailTag[];
  start: number;
  onClick(e: MouseEvent, row: MessageRow): void;
  onMenu(e: MouseEvent | KeyboardEvent, row: MessageRow): void;
  onKey(e: KeyboardEvent, row: MessageRow): void;
  onDragStart(e: DragEvent, row: MessageRow): void;
  onOpen(row: MessageRow): void;
  onStar(row: MessageRow): void;
  onDelete(row: MessageRow): void;
}

function Mark({ label, children }: { label: string; children: ReactNode }) {
  return (
    <span role="img" aria-label={label} title={label} className="flex shrink-0 text-muted">
      {children}
    </span>
  );
}

/**
 * The height of a row in pixels: every line of a row has a fixed height, so
 * the list can place rows without measuring them (padding and border 17, the
 * sender line 20, the subject line 24, the snippet and the extra line 20 each).
 */
export function rowHeight(row: Pick<MessageRow, "snippet" | "remind_at">, extra: MessageRowViewProps["extra"]): number {
  const extraLine = extra === "followup" || (extra === "reminder" && row.remind_at != null);
  return 17 + 20 + 24 + (row.snippet ? 20 : 0) + (extraLine ? 20 : 0);
}

/** Rows render again only when their own properties change, not on every scroll of the list. */
export const MessageRowView = memo(function MessageRowView(props: MessageRowViewProps) {
  const { row, selected, tags } = props;
  const unread = row.count !== undefined ? !!row.anyUnread : !row.seen;
  const starred = row.count !== undefined ? !!row.anyFlagged : row.flagged;
  const shownTags = tagsFromColumn(row.tags)
    .map((k) => tags.find((t) => t.key.toLowerCase() === k))
    .filter((t): t is MailTag => t !== undefined)
    .slice(0, 4);
  const broughtBack = row.reminded != null && row.remind_at == null;
  const colour = starColour(row.flag_colour).hex;
  // What the marks say, read after the row's name.
  const spoken = [
    unread && "Unread",
    starred && "Starred",
    row.vip && "VIP",
    row.muted && "Muted",
    broughtBack && "Brought back by Remind Me",
    row.invite != null && "Invitation",
    row.has_attachments && "Has attachments",
    shownTags.length > 0 && `Tagged ${shownTags.map((t) => t.name).join(", ")}`,
    listDate(row.date),
  ].filter(Boolean);
  const describedBy = `message-row-${row.id}-marks`;
  const star = (
    <button
      type="button"
      tabIndex={-1}
      aria-label={starred ? "Unstar" : "Star"}
      aria-pressed={starred}
      onClick={(e) => {
        e.stopPropagation();
        props.onStar(row);
      }}
      className="flex h-6 w-6 shrink-0 items-center justify-center rounded-control text-muted hover:bg-surface-active"
    >
      <Star size={14} fill={starred ? colour : "none"} color={starred ? colour : "currentColor"} />
    </button>
  );
  return (
    <div
      data-index={props.position - 1}
      role="option"
      aria-selected={selected}
      aria-label={rowLabel(row)}
      aria-describedby={describedBy}
      aria-posinset={props.position}
      aria-setsize={props.size}
      tabIndex={props.focusable ? 0 : -1}
      draggable
      onClick={(e) => props.onClick(e, row)}
      onDoubleClick={() => props.onOpen(row)}
      onContextMenu={(e) => props.onMenu(e, row)}
      onKeyDown={(e) => props.onKey(e, row)}
      onDragStart={(e) => props.onDragStart(e, row)}
      className="absolute left-0 top-0 w-full outline-none focus-visible:outline-2 focus-visible:-outline-offset-2 focus-visible:outline-brand-500"
      style={{ transform: `translateY(${props.start}px)` }}
    >
      <span id={describedBy} className="sr-only">
        {spoken.join(", ")}
      </span>
      <SwipeRow onSwipe={() => props.onDelete(row)}>
      <div
        className={classNames(
          "group relative flex cursor-default gap-2 border-b border-line px-3 py-2 text-sm",
          selected ? "bg-brand-100 dark:bg-brand-800/70" : "bg-surface hover:bg-surface-hover",
        )}
      >
        <span className="mt-1.5 flex w-2 shrink-0 justify-center" aria-hidden="true">
          {unread && <span className="h-2 w-2 rounded-full" style={{ background: props.dot }} />}
        </span>
        <div className="min-w-0 flex-1">
          <div className="flex h-5 items-center gap-1.5">
            <span className={classNames("min-w-0 flex-1 truncate", unread ? "font-semibold text-body" : "text-body")}>
              {correspondent(row)}
            </span>
            {row.vip && (
              <Mark label="VIP">
                <Crown size={12} />
              </Mark>
            )}
            {row.muted && (
              <Mark label="Muted">
                <VolumeX size={12} />
              </Mark>
            )}
            {broughtBack && (
              <Mark label="Brought back by Remind Me">
                <BellRing size={12} />
              </Mark>
            )}
            {(row.count ?? 1) > 1 && (
              <span className="badge shrink-0 bg-surface-sunken text-muted" aria-label={`${row.count} messages`}>
                {row.count}
              </span>
            )}
            {row.invite != null && (
              <Mark label="Invitation">
                <CalendarDays size={12} />
              </Mark>
            )}
            {row.has_attachments && (
              <Mark label="Has attachments">
                <Paperclip size={12} />
              </Mark>
            )}
            <span className="t-micro shrink-0 tabular-nums text-muted">{listDate(row.date)}</span>
          </div>
          <div className="flex h-6 items-center gap-1.5">
            <span className={classNames("min-w-0 flex-1 truncate", !unread ? "text-muted" : "text-body")}>
              {row.draft && <span className="mr-1 font-medium text-red-600 dark:text-red-400">Draft</span>}
              {subjectText(row)}
            </span>
            {shownTags.length > 0 && (
              <span role="img" className="flex shrink-0 gap-0.5" aria-label={`Tagged ${shownTags.map((t) => t.name).join(", ")}`}>
                {shownTags.map((t) => (
                  <span key={t.key} className="h-2 w-2 rounded-full" style={{ background: t.colour }} />
                ))}
              </span>
            )}
            {starred && (
              <span aria-hidden="true" className="flex h-6 w-6 shrink-0 items-center justify-center group-hover:invisible">
                <Star size={14} fill={colour} color={colour} />
              </span>
            )}
          </div>
          {row.snippet && <div className="t-meta h-5 truncate leading-5 text-subtle">{row.snippet}</div>}
          {props.extra === "reminder" && row.remind_at != null && (
            <div className="t-micro h-5 truncate leading-5 text-accent-600">Back {shortWhen(row.remind_at)}</div>
          )}
          {props.extra === "followup" && (
            <div className="t-micro h-5 truncate leading-5 text-accent-600">No answer in {daysSince(row.date)} days</div>
          )}
        </div>
        <div className="absolute right-2 top-1/2 hidden -translate-y-1/2 gap-0.5 rounded-control border border-line bg-surface p-0.5 shadow-sm group-hover:flex">
          {star}
          <button
            type="button"
            tabIndex={-1}
            aria-label="Delete"
            onClick={(e) => {
              e.stopPropagation();
              props.onDelete(row);
            }}
            className="flex h-6 w-6 items-center justify-center rounded-control text-muted hover:bg-surface-active hover:text-red-600"
          >
            <Trash2 size={14} />
          </button>
        </div>
      </div>
      </SwipeRow>
    </div>
  );
});
