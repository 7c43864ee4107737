/** The calendar's views (day, week, month, year) over a list of occurrences, with their navigation. */
import { useEffect, useMemo, useRef, useState, type MouseEvent } from "react";
import { ChevronLeft, ChevronRight, Maximize2 } from "lucide-react";
import { addDays, addMonths, addWeeks, addYears, endOfMonth, endOfWeek, format, isSameDay, isSameMonth, startOfMonth, startOfWeek } from "date-fns";
import { dayKeys, type CalendarOccurrence } from "../lib/calendar/recurrence";
import { classNames } from "../lib/ui";
import { DAY_DROP_MINUTES, DayDots, DeadlineChip, deadlinesByDay, dragHint, dropTarget, moveDeadline, NoDueDateList, type DeadlineLayer, type GridTask, type ShowFilter } from "./deadlines";
import { clickMinutes, dropMinutes, layoutColumns, placeInDay } from "./layout";
import { storedView, storeView, timeFormat, useCalendarPrefs, type CalendarView } from "./prefs";
import { EventCard } from "./EventCard";

export const HOUR_HEIGHT = 48;
/** Width of a day's column in a week on a narrow screen. */
const NARROW_DAY = 104;

/** Whether the screen is narrow (at most 767 pixels wide). */
function useNarrow(): boolean {
  const query = "(max-width: 767px)";
  const [narrow, setNarrow] = useState(() => typeof matchMedia === "function" && matchMedia(query).matches);
  useEffect(() => {
    if (typeof matchMedia !== "function") return;
    const m = matchMedia(query);
    const on = () => setNarrow(m.matches);
    m.addEventListener("change", on);
    return () => m.removeEventListener("change", on);
  }, []);
  return narrow;
}
const MONTH_EVENTS = 3;
const MONTH_DEADLINES = 4;

export interface CalendarGridProps {
  events: CalendarOccurrence[];
  /** Workspace tasks; those with a due date are drawn on their day. */
  tasks?: readonly GridTask[];
  /** Runs after a dragged deadline was saved. */
  onChanged?: () => void;
  canEdit?: boolean;
  show?: ShowFilter;
  /** Opens a task (a deadline chip was clicked). */
  onOpenTask?: (taskId: string) => void;
  initialMonth?: Date;
  onCreateAt?: (day: Date, minutes: number) => void;
}

const NO_TASKS: readonly GridTask[] = [];

const VIEWS: { view: CalendarView; label: string; unit: string }[] = [
  { view: "day", label: "Day", unit: "day" },
  { view: "week", label: "Week", unit: "week" },
  { view: "month", label: "Month", unit: "month" },
  { view: "year", label: "Year", unit: "year" },
];

function step(view: CalendarView, d: Date, n: number): Date {
  return view === "day" ? addDays(d, n) : view === "week" ? addWeeks(d, n) : view === "month" ? addMonths(d, n) : addYears(d, n);
}

export function weekTitle(first: Date, last: Date): string {
  if (isSameMonth(first, last)) return `${format(first, "d")} – ${format(last, "d MMMM yyyy")}`;
  if (first.getFullYear() === last.getFullYear()) return `${format(first, "d MMM")} – ${format(last, "d MMM yyyy")}`;
  return `${format(first, "d MMM yyyy")} – ${format(last, "d MMM yyyy")}`;
}

/** Occurrences by local day key; all-day ones first, then by start. */
function byDay(events: CalendarOccurrence[]): Map<string, CalendarOccurrence[]> {
  const map = new Map<string, CalendarOccurrence[]>();
  for (const o of events) {
    for (const k of dayKeys(o)) {
      const list = map.get(k);
      if (list) list.push(o);
      else map.set(k, [o]);
    }
  }
  for (const list of map.values()) list.sort((a, b) => Number(b.all_day) - Number(a.all_day) || (a.starts_at < b.starts_at ? -1 : a.starts_at > b.starts_at ? 1 : 0));
  return map;
}

const key = (d: Date) => format(d, "yyyy-MM-dd");

interface CardState {
  occurrence: CalendarOccurrence;
  anchor: DOMRect;
}

export function CalendarGrid({ events, tasks = NO_TASKS, onChanged, canEdit = true, show = "all", onOpenTask, initialMonth, onCreateAt }: CalendarGridProps) {
  const { prefs } = useCalendarPrefs();
  const [view, setViewState] = useState<CalendarView>(storedView);
  const [date, setDate] = useState(() => initialMonth ?? new Date());
  const [card, setCard] = useState<CardState | null>(null);
  const [allOpen, setAllOpen] = useState(false);
  const [openRound, setOpenRound] = useState(0);
  const days = useMemo(() => byDay(show === "deadlines" ? [] : events), [events, show]);
  const deadlineDays = useMemo(() => deadlinesByDay(tasks), [tasks]);
  const live = useRef({ onChanged, onOpenTask });
  live.current = { onChanged, onOpenTask };
  const layer = useMemo<DeadlineLayer | null>(
    () =>
      show === "events"
        ? null
        : {
            byDay: deadlineDays,
            canEdit,
            onOpen: (id) => live.current.onOpenTask?.(id),
            onDrop: (id, day, minutes) => moveDeadline(id, day, minutes, () => live.current.onChanged?.()),
          },
    [show, deadlineDays, canEdit],
  );
  // A narrow month shows dots, which cannot be dragged.
  const narrow = useNarrow();
  const hint = layer?.canEdit && !(narrow && view === "month") ? dragHint(view) : null;
  const setView = (v: CalendarView) => {
    storeView(v);
    setViewState(v);
  };
  const openDay = (d: Date) => {
    setDate(d);
    setView("day");
  };
  const weekStart = startOfWeek(date, { weekStartsOn: prefs.weekStartsOn });
  const title =
    view === "day" ? format(date, "EEEE d MMMM yyyy") : view === "week" ? weekTitle(weekStart, addDays(weekStart, 6)) : view === "month" ? format(date, "MMMM yyyy") : format(date, "yyyy");
  const unit = VIEWS.find((v) => v.view === view)!.unit;
  const openCard = (occurrence: CalendarOccurrence, el: HTMLElement) => setCard({ occurrence, anchor: el.getBoundingClientRect() });

  return (
    <div className="flex h-full min-h-0 min-w-0 flex-1 flex-col">
      <div className="flex shrink-0 flex-wrap items-center gap-2 border-b border-line px-3 py-2">
        <h2 className="mr-auto min-w-0 truncate text-lg font-semibold">{title}</h2>
        <div className="flex shrink-0 items-center gap-1">
        <button type="button" className="btn-outline" onClick={() => setDate(new Date())}>
          Today
        </button>
        <button type="button" className="btn-ghost" aria-label={`Previous ${unit}`} title={`Previous ${unit}`} onClick={() => setDate((d) => step(view, d, -1))}>
          <ChevronLeft size={18} aria-hidden />
        </button>
        <button type="button" className="btn-ghost" aria-label={`Next ${unit}`} title={`Next ${unit}`} onClick={() => setDate((d) => step(view, d, 1))}>
          <ChevronRight size={18} aria-hidden />
        </button>
        </div>
        {view === "month" && (
          <button
            type="button"
            className="btn-ghost text-sm"
            onClick={() => {
              setAllOpen((v) => !v);
              setOpenRound((n) => n + 1);
            }}
          >
            {allOpen ? "Collapse days" : "Expand all days"}
          </button>
        )}
        <div role="radiogroup" aria-label="Calendar view" className="flex rounded-lg border border-line p-0.5">
          {VIEWS.map((v) => (
            <button
              key={v.view}
              type="button"
              role="radio"
              aria-checked={view === v.view}
              className={classNames("rounded-md px-2.5 py-1 text-sm", view === v.view ? "bg-brand-600 text-white" : "hover:bg-surface-hover")}
              onClick={() => setView(v.view)}
            >
              {v.label}
            </button>
          ))}
        </div>
      </div>
      {hint && <p className="shrink-0 border-b border-line px-3 py-1 text-xs text-muted">{hint}</p>}
      <div className="flex min-h-0 flex-1">
        <div className="min-h-0 min-w-0 flex-1">
        {view === "month" && <MonthView key={openRound} all={allOpen} date={date} days={days} layer={layer} onOpenDay={openDay} onOpen={openCard} />}
        {(view === "week" || view === "day") && (
          <TimeGrid days={view === "day" ? [date] : Array.from({ length: 7 }, (_, i) => addDays(weekStart, i))} byDay={days} layer={layer} onOpenDay={view === "week" ? openDay : undefined} onOpen={openCard} onCreateAt={onCreateAt} />
        )}
        {view === "year" && (
          <YearView
            date={date}
            days={days}
            deadlines={layer?.byDay}
            onOpenMonth={(d) => {
              setDate(d);
              setView("month");
            }}
            onOpenDay={openDay}
          />
        )}
        </div>
        {layer && view !== "year" && <NoDueDateList tasks={tasks} layer={layer} />}
      </div>
      {card && <EventCard occurrence={card.occurrence} anchor={card.anchor} onClose={() => setCard(null)} />}
    </div>
  );
}

function EventChip({ o, onOpen, compact }: { o: CalendarOccurrence; onOpen: (o: CalendarOccurrence, el: HTMLElement) => void; compact?: boolean }) {
  const { prefs } = useCalendarPrefs();
  const time = o.all_day ? null : format(new Date(o.starts_at), timeFormat(prefs));
  return (
    <button
      type="button"
      className={classNames("flex w-full min-w-0 items-center gap-1 truncate rounded border-l-[3px] px-1 text-left text-xs leading-5 text-body", compact && "leading-4")}
      style={{ borderColor: o.colour, background: `color-mix(in srgb, ${o.colour} ${o.all_day ? 26 : 14}%, transparent)` }}
      title={o.summary}
      onClick={(e) => {
        e.stopPropagation();
        onOpen(o, e.currentTarget);
      }}
    >
      {time && <span className="shrink-0 tabular-nums text-muted">{time}</span>}
      <span className="truncate">{o.summary}</span>
    </button>
  );
}

function MonthView({
  all,
  date,
  days,
  layer,
  onOpenDay,
  onOpen,
}: {
  all: boolean;
  date: Date;
  days: Map<string, CalendarOccurrence[]>;
  layer: DeadlineLayer | null;
  onOpenDay: (d: Date) => void;
  onOpen: (o: CalendarOccurrence, el: HTMLElement) => void;
}) {
  const { prefs } = useCalendarPrefs();
  // Days whose choice differs from the toolbar's "all" setting.
  const [expanded, setExpanded] = useState<Set<string>>(new Set());
  const first = startOfWeek(startOfMonth(date), { weekStartsOn: prefs.weekStartsOn });
  const last = endOfWeek(endOfMonth(date), { weekStartsOn: prefs.weekStartsOn });
  const cells: Date[] = [];
  for (let d = first; d <= last; d = addDays(d, 1)) cells.push(d);
  const today = new Date();
  const narrow = useNarrow();
  return (
    <div className="flex h-full min-h-0 flex-col">
      <div className="grid shrink-0 grid-cols-7 border-b border-line text-center text-xs font-medium text-muted">
        {cells.slice(0, 7).map((d) => (
          <div key={key(d)} className="py-1">
            {format(d, "EEE")}
          </div>
        ))}
      </div>
      <div className="grid min-h-0 flex-1 auto-rows-[1fr] grid-cols-7 overflow-y-auto panel-scroll">
        {cells.map((d) => {
          const k = key(d);
          const list = days.get(k) ?? [];
          const open = all !== expanded.has(k);
          const shown = open ? list : list.slice(0, MONTH_EVENTS);
          const hidden = list.length - shown.length;
          const due = layer?.byDay.get(k) ?? [];
          const dueShown = open ? due : due.slice(0, MONTH_DEADLINES);
          const dueHidden = due.length - dueShown.length;
          const toggle = (e: MouseEvent) => {
            e.stopPropagation();
            setExpanded((s) => {
              const next = new Set(s);
              if (next.has(k)) next.delete(k);
              else next.add(k);
              return next;
            });
          };
          const weekend = d.getDay() === 0 || d.getDay() === 6;
          const isToday = isSameDay(d, today);
          return (
            <div
              key={k}
              role="gridcell"
              aria-label={format(d, "EEEE d MMMM yyyy")}
              className={classNames(
                "flex min-h-20 min-w-0 cursor-pointer flex-col gap-0.5 border-b border-r border-line p-1",
                !isSameMonth(d, date) ? "bg-surface-sunken text-muted" : weekend ? "bg-surface-sunken/50" : "",
                isToday && "bg-brand-50 dark:bg-brand-950",
              )}
              onClick={() => onOpenDay(d)}
              {...dropTarget(layer, d, () => DAY_DROP_MINUTES)}
            >
              <div className="flex items-center gap-1 text-xs">
                <span className={classNames("flex h-5 min-w-5 items-center justify-center rounded-full px-1", isToday && "bg-brand-600 font-semibold text-white")}>{format(d, "d")}</span>
                {d.getDate() === 1 && !narrow && <span className="text-muted">{format(d, "MMM")}</span>}
                {!narrow && !open && (hidden > 0 || dueHidden > 0) && (
                  <button type="button" className="ml-auto rounded p-0.5 text-muted hover:bg-surface-hover" aria-label="Show everything on this day" title="Show everything on this day" onClick={toggle}>
                    <Maximize2 size={12} aria-hidden />
                  </button>
                )}
              </div>
              {narrow ? (
                <DayDots deadlines={due} events={list} />
              ) : (
                <>
              {layer && dueShown.map((t) => <DeadlineChip key={t.id} task={t} layer={layer} compact />)}
              {dueHidden > 0 && (
                <button type="button" className="self-start text-xs text-brand-700 hover:underline dark:text-brand-300" onClick={toggle}>
                  +{dueHidden} more
                </button>
              )}
              {shown.map((o) => (
                <EventChip key={o.id} o={o} onOpen={onOpen} compact />
              ))}
              {(hidden > 0 || open) && (
                <button
                  type="button"
                  className="self-start text-xs text-brand-700 hover:underline dark:text-brand-300"
                  onClick={toggle}
                >
                  {open ? "Show less" : `+${hidden} more from your calendar`}
                </button>
              )}
                </>
              )}
            </div>
          );
        })}
      </div>
    </div>
  );
}

function TimeGrid({
  days,
  byDay: map,
  layer,
  onOpenDay,
  onOpen,
  onCreateAt,
}: {
  days: Date[];
  byDay: Map<string, CalendarOccurrence[]>;
  layer: DeadlineLayer | null;
  onOpenDay?: (d: Date) => void;
  onOpen: (o: CalendarOccurrence, el: HTMLElement) => void;
  onCreateAt?: (day: Date, minutes: number) => void;
}) {
  const { prefs } = useCalendarPrefs();
  const narrow = useNarrow();
  const sideways = narrow && days.length > 3;
  const scroller = useRef<HTMLDivElement>(null);
  const outer = useRef<HTMLDivElement>(null);
  const [now, setNow] = useState(() => new Date());
  useEffect(() => {
    const t = setInterval(() => setNow(new Date()), 60_000);
    return () => clearInterval(t);
  }, []);
  const columns = days.map((d) => {
    const list = map.get(key(d)) ?? [];
    const blocks = list.flatMap((o) => {
      const p = placeInDay(o, d);
      return p ? [{ item: o, ...p }] : [];
    });
    return { day: d, allDay: list.filter((o) => o.all_day), due: layer?.byDay.get(key(d)) ?? [], placed: layoutColumns(blocks) };
  });
  const anyAllDay = columns.some((c) => c.allDay.length || c.due.length);
  const shownKey = days.map(key).join();
  useEffect(() => {
    const earliest = Math.min(8 * 60, ...columns.flatMap((c) => c.placed.map((p) => p.start)));
    if (scroller.current) scroller.current.scrollTop = Math.max(0, (earliest / 60) * HOUR_HEIGHT - 12);
    const todayIndex = days.findIndex((d) => isSameDay(d, new Date()));
    if (outer.current) outer.current.scrollLeft = todayIndex > 0 ? todayIndex * NARROW_DAY : 0;
    // Scroll only when the shown days change, not on every new list.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [shownKey]);
  const hourLabel = (h: number) => (prefs.hour12 ? `${h % 12 === 0 ? 12 : h % 12} ${h < 12 ? "AM" : "PM"}` : `${String(h).padStart(2, "0")}:00`);
  const gridCols = { gridTemplateColumns: `3.5rem repeat(${days.length}, ${sideways ? `${NARROW_DAY}px` : "minmax(0, 1fr)"})` };
  return (
    <div ref={outer} className="h-full overflow-x-auto panel-scroll">
    <div className="flex h-full min-h-0 flex-col" style={sideways ? { width: `calc(3.5rem + ${days.length * NARROW_DAY}px)` } : undefined}>
      <div className="grid shrink-0 border-b border-line" style={gridCols}>
        <div />
        {columns.map(({ day }) => (
          <div key={key(day)} className={classNames("py-1 text-center text-xs", isSameDay(day, now) && "font-semibold text-brand-700 dark:text-brand-300")}>
            {onOpenDay ? (
              <button type="button" className="rounded px-1 hover:bg-surface-hover" onClick={() => onOpenDay(day)}>
                {format(day, "EEE d")}
              </button>
            ) : (
              format(day, "EEEE d")
            )}
          </div>
        ))}
      </div>
      {anyAllDay && (
        <div className="grid max-h-[33%] shrink-0 overflow-y-auto border-b border-line panel-scroll" style={gridCols}>
          <div className="px-1 py-1 text-right text-[11px] text-muted">all-day</div>
          {columns.map(({ day, allDay, due }) => (
            <div key={key(day)} className="flex min-w-0 flex-col gap-0.5 border-l border-line p-0.5" {...dropTarget(layer, day, () => DAY_DROP_MINUTES)}>
              {layer && due.map((t) => <DeadlineChip key={t.id} task={t} layer={layer} />)}
              {allDay.map((o) => (
                <EventChip key={o.id} o={o} onOpen={onOpen} />
              ))}
            </div>
          ))}
        </div>
      )}
      <div ref={scroller} className="min-h-0 flex-1 overflow-y-auto panel-scroll">
        <div className="grid" style={{ ...gridCols, height: 24 * HOUR_HEIGHT }}>
          <div className="relative">
            {Array.from({ length: 24 }, (_, h) => (
              <div key={h} className="absolute right-1 -translate-y-1/2 text-[11px] tabular-nums text-muted" style={{ top: h * HOUR_HEIGHT }}>
                {h > 0 && hourLabel(h)}
              </div>
            ))}
          </div>
          {columns.map(({ day, placed }) => {
            const today = isSameDay(day, now);
            return (
              <div
                key={key(day)}
                role="group"
                aria-label={format(day, "EEEE d MMMM yyyy")}
                className={classNames("relative border-l border-line", today && "bg-brand-50/60 dark:bg-brand-950/40")}
                style={{ backgroundImage: `repeating-linear-gradient(to bottom, var(--color-line) 0 1px, transparent 1px ${HOUR_HEIGHT}px)` }}
                onClick={(e) => {
                  if (!onCreateAt) return;
                  const rect = e.currentTarget.getBoundingClientRect();
                  onCreateAt(day, clickMinutes(e.clientY - rect.top, HOUR_HEIGHT));
                }}
                {...dropTarget(layer, day, (e) => dropMinutes(e.clientY - e.currentTarget.getBoundingClientRect().top, HOUR_HEIGHT))}
              >
                {placed.map((p) => {
                  const height = Math.max(18, ((p.end - p.start) / 60) * HOUR_HEIGHT) - 2;
                  const o = p.item;
                  const range = `${format(new Date(o.starts_at), timeFormat(prefs))}–${format(new Date(o.ends_at), timeFormat(prefs))}`;
                  return (
                    <button
                      key={o.id}
                      type="button"
                      className="absolute overflow-hidden rounded border-l-[3px] px-1 text-left text-xs leading-4 text-body"
                      style={{
                        top: (p.start / 60) * HOUR_HEIGHT + 1,
                        height,
                        left: `calc(${(p.column / p.columns) * 100}% + 2px)`,
                        width: `calc(${100 / p.columns}% - 4px)`,
                        borderColor: o.colour,
                        background: `color-mix(in srgb, ${o.colour} 14%, var(--color-surface))`,
                      }}
                      title={`${o.summary}, ${range}`}
                      aria-label={`${o.summary}, ${range}`}
                      onClick={(e) => {
                        e.stopPropagation();
                        onOpen(o, e.currentTarget);
                      }}
                    >
                      {height >= 36 ? (
                        <>
                          <span className="line-clamp-2 font-medium">{o.summary}</span>
                          <span className="block text-muted">{range}</span>
                        </>
                      ) : (
                        <span className="block truncate">
                          {format(new Date(o.starts_at), timeFormat(prefs))} {o.summary}
                        </span>
                      )}
                    </button>
                  );
                })}
                {today && <div aria-hidden className="pointer-events-none absolute inset-x-0 h-0.5 bg-red-500" style={{ top: ((now.getHours() * 60 + now.getMinutes()) / 60) * HOUR_HEIGHT }} />}
              </div>
            );
          })}
        </div>
      </div>
    </div>
    </div>
  );
}

function YearView({
  date,
  days,
  deadlines,
  onOpenMonth,
  onOpenDay,
}: {
  date: Date;
  days: Map<string, CalendarOccurrence[]>;
  deadlines?: Map<string, GridTask[]>;
  onOpenMonth: (d: Date) => void;
  onOpenDay: (d: Date) => void;
}) {
  const { prefs } = useCalendarPrefs();
  const months = Array.from({ length: 12 }, (_, m) => new Date(date.getFullYear(), m, 1));
  const today = new Date();
  return (
    <div className="grid h-full grid-cols-[repeat(auto-fill,minmax(13rem,1fr))] gap-4 overflow-y-auto p-4 panel-scroll">
      {months.map((m) => {
        const first = startOfWeek(m, { weekStartsOn: prefs.weekStartsOn });
        const cells = Array.from({ length: 42 }, (_, i) => addDays(first, i));
        return (
          <section key={m.getMonth()} className="text-xs">
            <button type="button" className="mb-1 font-semibold hover:underline" onClick={() => onOpenMonth(m)}>
              {format(m, "MMMM")}
            </button>
            <div className="grid grid-cols-7 gap-px text-center">
              {cells.map((d) => {
                if (!isSameMonth(d, m)) return <span key={key(d)} />;
                const n = (days.get(key(d))?.length ?? 0) + (deadlines?.get(key(d))?.length ?? 0);
                const label = format(d, "EEEE d MMMM yyyy") + (n ? `, ${n} on it` : "");
                return (
                  <button
                    key={key(d)}
                    type="button"
                    aria-label={label}
                    className={classNames("relative rounded py-0.5 hover:bg-surface-hover", isSameDay(d, today) && "bg-brand-600 font-semibold text-white hover:bg-brand-700")}
                    onClick={() => onOpenDay(d)}
                  >
                    {format(d, "d")}
                    {n > 0 && <span aria-hidden className="absolute bottom-0 left-1/2 h-1 w-1 -translate-x-1/2 rounded-full bg-brand-500" />}
                  </button>
                );
              })}
            </div>
          </section>
        );
      })}
    </div>
  );
}
