/** The signed-in calendar's body: the workspace's deadlines and service events beside the device calendar, and the four panels. */
import { useMemo, useState } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { ChevronDown, ChevronRight } from "lucide-react";
import type { CalendarOccurrence } from "../../lib/calendar/recurrence";
import { classNames, Spinner } from "../../lib/ui";
import { serviceEvents } from "../../lib/workspace/calendar";
import { wsKeys } from "../../lib/workspace/queryKeys";
import { calendarTasks, type Task } from "../../lib/workspace/tasks";
import { DeadlinePush } from "../../DeadlinePush";
import { CalendarGrid } from "../CalendarGrid";
import type { ShowFilter } from "../deadlines";
import { firstMonth, readShow, serviceWindow, SHOW_FILTERS, storeShow, summaryText } from "./calendarPage";
import { CaldavPushPanel, DavPasswordsPanel, FeedLinkPanel, ServerSubscriptionsPanel } from "./panels";

type Panel = "dav" | "feed" | "subscriptions" | "push";

const PANELS: { id: Panel; label: string }[] = [
  { id: "dav", label: "Use Varnoke in Thunderbird or another calendar app" },
  { id: "feed", label: "Subscribe from Outlook, Apple Calendar or webmail" },
  { id: "subscriptions", label: "Bring a calendar in from Google, Outlook or webmail" },
  { id: "push", label: "Push your deadlines to iCloud, Nextcloud or webmail" },
];

const calendarTasksKey = wsKeys.calendarTasks;
const serviceEventsKey = ["ws", "serviceEvents"] as const;

export interface WorkspaceCalendarProps {
  orgId: string;
  userId: string;
  email: string;
  /** The device calendar's occurrences. */
  occurrences: CalendarOccurrence[];
  onCreateAt?: (day: Date, minutes: number) => void;
  onOpenTask: (taskId: string) => void;
}

export function WorkspaceCalendar({ orgId, userId, email, occurrences, onCreateAt, onOpenTask }: WorkspaceCalendarProps) {
  const queries = useQueryClient();
  const [show, setShowState] = useState<ShowFilter>(readShow);
  const [onlyMine, setOnlyMine] = useState(false);
  const [panel, setPanel] = useState<Panel | null>(null);
  const window = useMemo(() => serviceWindow(), []);
  const tasks = useQuery({ queryKey: calendarTasksKey(orgId), queryFn: () => calendarTasks(orgId) });
  const events = useQuery({ queryKey: [...serviceEventsKey, window.from, window.to], queryFn: () => serviceEvents(window.from, window.to) });

  const setShow = (value: ShowFilter) => {
    storeShow(value);
    setShowState(value);
  };
  const deadlines = useMemo(() => {
    const top = (tasks.data ?? []).filter((t) => !t.parent_id);
    return onlyMine ? top.filter((t) => t.assignees.some((a) => a.id === userId)) : top;
  }, [tasks.data, onlyMine, userId]);
  const allEvents = useMemo(() => [...(events.data ?? []), ...occurrences], [events.data, occurrences]);
  const start = useMemo(() => firstMonth(deadlines), [deadlines]);
  const reloadTasks = () => void queries.invalidateQueries({ queryKey: calendarTasksKey(orgId) });

  return (
    // In a low window the page scrolls, so the grid keeps room for a month.
    <div className="flex min-h-0 flex-1 flex-col overflow-y-auto panel-scroll">
      <div className="flex shrink-0 flex-wrap items-center gap-x-3 gap-y-1 border-b border-line px-3 py-2 text-sm">
        <div role="radiogroup" aria-label="Show" className="flex rounded-lg border border-line p-0.5">
          {SHOW_FILTERS.map((f) => (
            <button
              key={f.value}
              type="button"
              role="radio"
              aria-checked={show === f.value}
              title={f.hint}
              className={classNames("rounded-md px-2.5 py-1", show === f.value ? "bg-brand-600 text-white" : "hover:bg-surface-hover")}
              onClick={() => setShow(f.value)}
            >
              {f.label}
            </button>
          ))}
        </div>
        <label className={classNames("flex items-center gap-1.5", show === "events" && "text-muted")} title={show === "events" ? "Events are always your own" : undefined}>
          <input type="checkbox" checked={onlyMine} disabled={show === "events"} onChange={(e) => setOnlyMine(e.target.checked)} />
          Only mine
        </label>
        <span className="min-w-0 truncate text-muted">{summaryText(show, deadlines, allEvents.length)}</span>
      </div>
      <div className="shrink-0 border-b border-line px-3 py-1.5">
        <DeadlinePush orgId={orgId} userId={userId} />
      </div>
      <div className="flex shrink-0 flex-wrap gap-1 border-b border-line px-2 py-1">
        {PANELS.map((p) => (
          <button
            key={p.id}
            type="button"
            aria-expanded={panel === p.id}
            aria-controls="calendar-panel"
            className="btn-ghost gap-1 whitespace-normal text-left text-xs"
            onClick={() => setPanel((now) => (now === p.id ? null : p.id))}
          >
            {panel === p.id ? <ChevronDown size={14} aria-hidden /> : <ChevronRight size={14} aria-hidden />}
            {p.label}
          </button>
        ))}
      </div>
      {panel && (
        <section id="calendar-panel" aria-label={PANELS.find((p) => p.id === panel)!.label} className="max-h-[45%] shrink-0 overflow-y-auto border-b border-line bg-ground p-3 panel-scroll">
          {panel === "dav" && <DavPasswordsPanel email={email} />}
          {panel === "feed" && <FeedLinkPanel />}
          {panel === "subscriptions" && <ServerSubscriptionsPanel onEventsChanged={() => void queries.invalidateQueries({ queryKey: serviceEventsKey })} />}
          {panel === "push" && <CaldavPushPanel />}
        </section>
      )}
      {show !== "events" && tasks.isPending ? (
        <div className="flex flex-1 items-center justify-center">
          <Spinner />
        </div>
      ) : (
        <div className="flex min-h-[28rem] flex-1 flex-col">
          {show !== "events" && (tasks.isError || deadlines.length === 0) && <NoDeadlines onlyMine={onlyMine} error={tasks.isError ? tasks.error : null} />}
          <CalendarGrid
            key={show === "events" ? "events" : start.toISOString()}
            tasks={deadlines as Task[]}
            events={allEvents}
            show={show}
            initialMonth={show === "events" ? undefined : start}
            onChanged={reloadTasks}
            onOpenTask={onOpenTask}
            onCreateAt={onCreateAt}
          />
        </div>
      )}
    </div>
  );
}

function NoDeadlines({ onlyMine, error }: { onlyMine: boolean; error: unknown }) {
  return (
    <div role="status" className="shrink-0 border-b border-line px-3 py-2 text-sm">
      <p className="font-medium">No deadlines to show</p>
      <p className="text-muted">
        {error instanceof Error
          ? error.message
          : onlyMine
            ? 'Nothing assigned to you has a due date. Untick "Only mine" to see the whole workspace.'
            : "No task you can see has a due date. If you expected some, you may not be a member of the spaces they live in — space access is opt-in, and an admin can add you under Admin → Who sees what."}
      </p>
    </div>
  );
}
