/**
 * The middle pane of the Mail tab: the search box, the heading with sorting
 * and quick filters, and the rows of the chosen view (one per conversation
 * while grouping), virtualised so the page holds only the rows in sight; the
 * Outbox view shows its queued items instead. The list reports the ids it
 * shows and its conversations to the window, which owns the selection.
 */
import { useCallback, useEffect, useMemo, useRef, useState, type DragEvent, type KeyboardEvent, type MouseEvent } from "react";
import { RefreshCw, Search, SquarePen, X } from "lucide-react";
import { appController } from "../lib/controller/accessor";
import { scope, type ScopeKey } from "../lib/controller/changes";
import { useData } from "../lib/data/useData";
import { useDebounced } from "../lib/data/useDebounced";
import { errorText } from "../lib/errors/errorText";
import type { ListQuery, MessageRow } from "../lib/store/types";
import { classNames, EmptyState, Spinner, useToast } from "../lib/ui";
import { DEFAULT_TAGS, listTags } from "../lib/marks";
import { MAIL_DRAG_TYPE } from "./MessageRowView";
import { OutboxView } from "./OutboxView";
import { loadPrefs, savePrefs, type ListPrefs } from "./prefs";
import { SortMenu } from "./SortMenu";
import { useAnySyncing } from "./useAnySyncing";
import type { MailView } from "../MainWindow/mailView";
import { viewKey, viewQuery, type ViewContext } from "./view";
import { VirtualRows } from "./VirtualRows";
import { readWindow } from "./window";

export const PAGE_SIZE = 100;
export const SEARCH_WAIT_MS = 200;
/** The user-timing measure of each read of the list's rows. */
export const LIST_QUERY_MEASURE = "varnoke:list-query";
/** The user-timing mark set once the first rows of a list are on screen. */
export const LIST_PAINTED_MARK = "varnoke:list-painted";

export type QuickFilter = "unread" | "flagged" | "attachments";
const QUICK_FILTERS: readonly { key: QuickFilter; label: string }[] = [
  { key: "unread", label: "Unread" },
  { key: "flagged", label: "Starred" },
  { key: "attachments", label: "Attachments" },
];

/** What the window gives the list. */
export interface MessageListProps {
  view: MailView;
  title: string;
  /** The selected row ids; the last one is the focus of the arrow keys. */
  selected: readonly number[];
  onSelect(ids: number[]): void;
  /** The ids shown, top to bottom. */
  onOrder(ids: number[]): void;
  /** Conversation heads to all their members' ids. */
  onGroups(groups: ReadonlyMap<number, readonly number[]>): void;
  onDelete(ids: number[]): void;
  onMenu(ids: number[], point: { x: number; y: number }): void;
  /** "Empty Trash" or "Empty Junk" when the view is such a folder. */
  onEmpty?: { label: string; run: () => void } | null;
  onOpenDraft(id: number): void;
  /** Account id to its colour, for the unread dots. */
  colours: ReadonlyMap<string, string>;
  onFollowUps(): void;
  /** Starts a new message; shown here only while the window is too narrow for the reading pane's own button. */
  onWrite?: () => void;
}

/** Smart mailboxes list what their compiled rule selects; until rules compile, a smart view lists nothing. */
const defaultContext = (): ViewContext => ({
  followUpWindow: () => appController().followUpWindow(),
  smartCondition: async () => null,
});

function readsOf(view: MailView, searching: boolean): ScopeKey[] {
  if (searching) return [scope.folder()];
  if (view.kind === "folder") return [scope.folder(view.account, view.path)];
  if (view.kind === "followup") return [scope.folder(), scope.settings("extras:prefs")];
  if (view.kind === "smart") return [scope.folder(), scope.settings("smart:list")];
  return [scope.folder()];
}

const sameIds = (a: readonly number[], b: readonly number[]) => a.length === b.length && a.every((x, i) => x === b[i]);

export function MessageList(props: MessageListProps) {
  const { view, selected } = props;
  const toast = useToast();
  const store = appController().store;

  // Stored choices: nothing is listed before they are read.
  const stored = useData(() => loadPrefs(store.sql), [], null as ListPrefs | null, [scope.settings("list:prefs")]);
  const [chosen, setChosen] = useState<ListPrefs | null>(null);
  const prefs = chosen ?? stored.data;
  const choose = (next: ListPrefs) => {
    setChosen(next);
    savePrefs(store.sql, next).then(
      () => appController().changed(scope.settings("list:prefs")),
      (e: unknown) => toast(errorText(e), "err"),
    );
  };

  const [typed, setTyped] = useState("");
  const term = useDebounced(typed.trim(), SEARCH_WAIT_MS);
  const searching = term !== "";
  const [filters, setFilters] = useState<ReadonlySet<QuickFilter>>(new Set());
  const grouping = !!prefs?.conversations && !searching;
  const showsOutbox = view.kind === "outbox" && !searching;

  // The limit goes back to one page whenever what is listed changes.
  const listKey = JSON.stringify([viewKey(view), term, [...filters].sort()]);
  const [paging, setPaging] = useState({ key: listKey, limit: PAGE_SIZE });
  const limit = paging.key === listKey ? paging.limit : PAGE_SIZE;

  const context = useMemo(defaultContext, []);
  const lastRead = useRef<{ signature: string; version: number; rows: MessageRow[] } | null>(null);
  const rows = useData(
    async (): Promise<MessageRow[]> => {
      if (!prefs) return [];
      let query: ListQuery;
      if (searching) {
        query = { search: term, sort: prefs.sort };
      } else {
        const options = await viewQuery(view, context);
        if (!options) return [];
        query = { ...options, sort: prefs.sort, conversations: grouping };
        for (const f of filters) query[f] = true;
      }
      // "Show more" with nothing changed since the last read goes on from its last row.
      const version = appController().version;
      const signature = JSON.stringify(query);
      const prev = lastRead.current;
      const head = prev && prev.signature === signature && prev.version === version && limit > prev.rows.length ? prev.rows : [];
      const started = performance.now();
      const read = await readWindow((q) => store.list(q), query, limit, head);
      lastRead.current = { signature, version, rows: read };
      // The time of each read shows in the browser's performance tools and in bench/first-list.
      performance.measure(LIST_QUERY_MEASURE, { start: started, end: performance.now(), detail: { rows: read.length } });
      return read;
    },
    [listKey, limit, prefs?.sort.by, prefs?.sort.dir, grouping, prefs === null],
    [],
    readsOf(view, searching),
  );
  const list = rows.data;
  const hasMore = list.length >= limit && limit > 0;

  // Tags whose stored list cannot be read show with the default names and colours.
  const tags = useData(() => listTags(store.sql).catch(() => [...DEFAULT_TAGS]), [], [...DEFAULT_TAGS], [scope.settings("tags")]).data;
  const syncing = useAnySyncing();

  // Follow Up hint: counted in the views of a role.
  const followUps = useData(
    async () => {
      if (view.kind !== "role") return 0;
      const window = await appController().followUpWindow();
      if (!window) return 0;
      return (await store.list({ followUp: window, limit: 1000 })).length;
    },
    [viewKey(view)],
    0,
    [scope.folder(), scope.settings("extras:prefs")],
  ).data;

  // Reports to the window, each time what it reports changes.
  const report = useRef(props);
  report.current = props;
  const order = useMemo(() => (showsOutbox ? [] : list.map((r) => r.id)), [list, showsOutbox]);
  const lastOrder = useRef<number[] | null>(null);
  useEffect(() => {
    if (lastOrder.current && sameIds(lastOrder.current, order)) return;
    lastOrder.current = order;
    report.current.onOrder(order);
  }, [order]);
  const groupsKey = useMemo(
    () => JSON.stringify(list.filter((r) => (r.members?.length ?? 0) > 1).map((r) => [r.id, r.members])),
    [list],
  );
  const lastGroups = useRef<string | null>(null);
  useEffect(() => {
    if (lastGroups.current === groupsKey) return;
    lastGroups.current = groupsKey;
    const entries = JSON.parse(groupsKey) as [number, number[]][];
    report.current.onGroups(new Map(entries));
  }, [groupsKey]);

  // Marks the first frame that shows rows of each list, for the performance tools and the benchmark.
  const paintedFor = useRef<string | null>(null);
  useEffect(() => {
    if (rows.loading || list.length === 0 || paintedFor.current === listKey) return;
    paintedFor.current = listKey;
    const rowsShown = list.length;
    requestAnimationFrame(() => {
      // A message posted from the frame's callback arrives after that frame is painted.
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        channel.port1.close();
        performance.mark(LIST_PAINTED_MARK, { detail: { rows: rowsShown } });
      };
      channel.port2.postMessage(null);
    });
  }, [list, listKey, rows.loading]);

  const last = selected.length > 0 ? selected[selected.length - 1] : null;
  const lastIndex = last === null ? -1 : order.indexOf(last);

  const anchor = useRef<number | null>(null);
  const onRowClick = useCallback(
    (e: MouseEvent, row: MessageRow) => {
      const { selected: current, onSelect } = report.current;
      if (e.metaKey || e.ctrlKey) {
        anchor.current = row.id;
        onSelect(current.includes(row.id) ? current.filter((id) => id !== row.id) : [...current, row.id]);
      } else if (e.shiftKey && anchor.current !== null && order.includes(anchor.current)) {
        const a = order.indexOf(anchor.current);
        const b = order.indexOf(row.id);
        const range = order.slice(Math.min(a, b), Math.max(a, b) + 1).filter((id) => id !== row.id);
        onSelect([...range, row.id]);
      } else {
        anchor.current = row.id;
        onSelect([row.id]);
      }
    },
    [order],
  );
  const onRowMenu = useCallback((e: MouseEvent | KeyboardEvent, row: MessageRow) => {
    e.preventDefault();
    const { selected: current, onSelect, onMenu } = report.current;
    let ids = [...current];
    if (!current.includes(row.id)) {
      ids = [row.id];
      onSelect(ids);
    }
    let point = { x: 0, y: 0 };
    if ("clientX" in e) point = { x: e.clientX, y: e.clientY };
    else {
      const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
      point = { x: r.left + 24, y: r.top + r.height / 2 };
    }
    onMenu(ids, point);
  }, []);
  const onRowKey = useCallback(
    (e: KeyboardEvent, row: MessageRow) => {
      if (e.key === "ContextMenu" || (e.key === "F10" && e.shiftKey)) onRowMenu(e, row);
      else if (e.key === "Enter" || e.key === " ") {
        e.preventDefault();
        if (row.draft && e.key === "Enter") report.current.onOpenDraft(row.id);
        else {
          anchor.current = row.id;
          report.current.onSelect([row.id]);
        }
      }
    },
    [onRowMenu],
  );
  const onDragStart = useCallback((e: DragEvent, row: MessageRow) => {
    const current = report.current.selected;
    const ids = current.includes(row.id) ? [...current] : [row.id];
    e.dataTransfer.setData(MAIL_DRAG_TYPE, JSON.stringify(ids));
    e.dataTransfer.effectAllowed = "copyMove";
  }, []);
  const onStar = useCallback(
    (row: MessageRow) => {
      const starred = row.count !== undefined ? !!row.anyFlagged : row.flagged;
      const ids = starred ? (row.members?.length ? row.members : [row.id]) : [row.id];
      appController()
        .setFlag(ids, "flagged", !starred)
        .then(
          () => appController().soon(row.account),
          (e: unknown) => toast(errorText(e), "err"),
        );
    },
    [toast],
  );
  const membersOf = (row: MessageRow) => (row.members?.length ? [...row.members] : [row.id]);
  const onRowDelete = useCallback((row: MessageRow) => report.current.onDelete(membersOf(row)), []);
  const onOpen = useCallback((row: MessageRow) => {
    if (row.draft) report.current.onOpenDraft(row.id);
  }, []);

  const extra = searching ? null : view.kind === "reminders" ? "reminder" : view.kind === "followup" ? "followup" : null;
  const heading = searching ? `Results for “${term}”` : props.title;

  const emptyText = searching ? "Nothing matches." : filters.size > 0 ? "Nothing here matches what is chosen above." : "No mail here.";

  return (
    <section aria-label="Messages" className="flex h-full min-h-0 min-w-0 flex-col bg-surface">
      <div className="flex items-center gap-2 border-b border-line px-3 py-2">
        <div className="relative min-w-0 flex-1">
          <Search size={14} aria-hidden="true" className="pointer-events-none absolute left-2.5 top-1/2 -translate-y-1/2 text-subtle" />
          <input
            type="search"
            className="input h-8 w-full pl-8 pr-8 text-sm [&::-webkit-search-cancel-button]:hidden"
            placeholder="Search all mail"
            aria-label="Search all mail"
            value={typed}
            onChange={(e) => setTyped(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Escape" && typed !== "") {
                e.preventDefault();
                e.stopPropagation();
                setTyped("");
              }
            }}
          />
          {typed !== "" && (
            <button
              type="button"
              aria-label="Clear search"
              onClick={() => setTyped("")}
              className="absolute right-1.5 top-1/2 flex h-5 w-5 -translate-y-1/2 items-center justify-center rounded-control text-subtle hover:bg-surface-hover hover:text-body"
            >
              <X size={13} />
            </button>
          )}
        </div>
        <button
          type="button"
          className="btn-ghost h-8 w-8 shrink-0 p-0"
          aria-label="Check for new mail"
          title="Check for new mail"
          disabled={syncing}
          onClick={() => appController().syncAll().catch((e: unknown) => toast(errorText(e), "err"))}
        >
          <RefreshCw size={15} aria-hidden="true" className={syncing ? "animate-spin" : undefined} />
        </button>
        {props.onWrite && (
          <button type="button" className="btn-primary h-8 w-8 shrink-0 p-0 lg:hidden" aria-label="Write" title="Write" onClick={props.onWrite}>
            <SquarePen size={15} aria-hidden="true" />
          </button>
        )}
      </div>

      <div className="flex flex-wrap items-center gap-x-2 gap-y-1 px-3 pb-1.5 pt-2">
        <h2 className="t-section min-w-0 flex-1 truncate" title={heading}>
          {heading}
        </h2>
        {selected.length > 1 && <span className="t-meta shrink-0">{selected.length} selected</span>}
        {!searching && props.onEmpty && list.length > 0 && (
          <button type="button" className="btn-ghost h-7 shrink-0 px-2 text-xs text-red-600" onClick={props.onEmpty.run}>
            {props.onEmpty.label}
          </button>
        )}
        {view.kind !== "outbox" && prefs && <SortMenu prefs={prefs} onChange={choose} />}
      </div>

      {!showsOutbox && !searching && (
        <div role="group" aria-label="Show only" className="flex flex-wrap gap-1.5 px-3 pb-2">
          {QUICK_FILTERS.map((f) => {
            const on = filters.has(f.key);
            return (
              <button
                key={f.key}
                type="button"
                aria-pressed={on}
                onClick={() => {
                  const next = new Set(filters);
                  if (on) next.delete(f.key);
                  else next.add(f.key);
                  setFilters(next);
                }}
                className={classNames(
                  "h-6 rounded-full border px-2.5 text-xs transition-colors",
                  on ? "border-brand-600 bg-brand-600 text-white" : "border-line-strong text-muted hover:bg-surface-hover hover:text-body",
                )}
              >
                {f.label}
              </button>
            );
          })}
        </div>
      )}

      {!searching && followUps > 0 && (
        <div className="mx-3 mb-2 flex items-center gap-2 rounded-control bg-accent-50 px-2.5 py-1.5 text-xs text-accent-800 dark:bg-accent-900/30 dark:text-accent-200">
          <span className="min-w-0 flex-1">
            {followUps === 1 ? "A message you sent has had no answer" : `${followUps} messages you sent have had no answer`}
          </span>
          <button type="button" className="shrink-0 font-medium underline-offset-2 hover:underline" onClick={() => props.onFollowUps()}>
            Follow up
          </button>
        </div>
      )}

      {rows.error && (
        <div role="alert" className="mx-3 mb-2 rounded-control bg-red-50 px-2.5 py-1.5 text-xs text-red-700 dark:bg-red-950/40 dark:text-red-300">
          {rows.error}
        </div>
      )}

      {showsOutbox ? (
        <OutboxView onOpenDraft={props.onOpenDraft} />
      ) : (
        <VirtualRows
          rows={list}
          selected={selected}
          lastIndex={lastIndex}
          label={heading}
          extra={extra}
          colours={props.colours}
          tags={tags}
          onClick={onRowClick}
          onMenu={onRowMenu}
          onKey={onRowKey}
          onDragStart={onDragStart}
          onOpen={onOpen}
          onStar={onStar}
          onDelete={onRowDelete}
          onMore={hasMore ? () => setPaging({ key: listKey, limit: limit + PAGE_SIZE }) : null}
        >
          {rows.loading || !prefs ? (
            <div className="flex justify-center py-10">
              <Spinner />
            </div>
          ) : (
            <EmptyState title={emptyText} />
          )}
        </VirtualRows>
      )}
    </section>
  );
}
