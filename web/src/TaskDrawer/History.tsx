/** Time, statistics, status history, filed e-mails, git activity and the activity log of a task. */
import { useState } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { format, isToday, isYesterday, parseISO } from "date-fns";
import { ChevronRight, Trash2 } from "lucide-react";
import { useToast } from "../lib/ui/Toast";
import { formatMinutes, longDateTime, parseMinutes, personDisplayName, relativeTime, type Person } from "../lib/ui/helpers";
import { logTime } from "../lib/workspace/access";
import {
  deleteTimeEntry,
  runningTimer,
  startTimer,
  statePeriods,
  statusPeriods,
  stopTimer,
  taskActivity,
  taskEmailLinks,
  taskGitActivity,
  taskStatistics,
  taskStatusPlan,
  timeEntries,
  unlinkEmail,
} from "../lib/workspace/history";
import { wsKeys } from "../lib/workspace/queryKeys";
import type { Task } from "../lib/workspace/tasks";
import { failText } from "./assign";
import { openOutside, useDrawerEnv, type Row } from "./env";
import { activityGroup, activityText, historyBeganLate, inStatusText, openableUrl, statDuration, statusStays, timeByStatus } from "./text";
import { useStatuses } from "./data";
import { stateByKey } from "../lib/workspace/lists";
import { stateSummary, timeBar } from "./statistics";

const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const text = (v: unknown) => (typeof v === "string" ? v : v == null ? "" : String(v));
const person = (v: unknown): Person | null => (v && typeof v === "object" ? (v as Person) : null);

export function TimePanel({ task }: { task: Task }) {
  const env = useDrawerEnv();
  const toast = useToast();
  const queries = useQueryClient();
  const entries = useQuery({ queryKey: wsKeys.timeEntries(task.id), queryFn: () => timeEntries(task.id) });
  const timer = useQuery({
    queryKey: wsKeys.runningTimer(env.userId ?? ""),
    queryFn: () => runningTimer(env.userId!),
    enabled: !!env.userId,
    refetchInterval: 30_000,
  });
  const [typed, setTyped] = useState("");
  const running = timer.data && timer.data.task_id === task.id;
  const tracked = (entries.data ?? []).reduce((s, e) => s + num(e.duration), 0);
  const reload = () => {
    void queries.invalidateQueries({ queryKey: wsKeys.timeEntries(task.id) });
    void queries.invalidateQueries({ queryKey: wsKeys.runningTimer(env.userId ?? "") });
  };
  const run = async (fallback: string, work: () => Promise<unknown>) => {
    try {
      await work();
    } catch (e) {
      toast(failText(e, fallback), "err");
    }
    reload();
  };
  const log = () => {
    const minutes = parseMinutes(typed);
    if (!minutes || !env.userId) return;
    void run("Could not log that", () => logTime(task.org_id, task.id, env.userId!, minutes, null)).then(() => setTyped(""));
  };
  const est = task.estimate_minutes ?? 0;
  const pct = est > 0 ? Math.round((100 * tracked) / est) : 0;
  return (
    <div className="flex flex-col gap-3 text-sm">
      <div className="flex flex-wrap items-center gap-2">
        <button type="button" className={running ? "btn-danger" : "btn-primary"} onClick={() => void run("Could not do that", () => (running ? stopTimer() : startTimer(task.id)))}>
          {running ? "Stop timer" : "Start timer"}
        </button>
        <input className="input w-28" aria-label="Time to log" placeholder="1h 30m" value={typed} onChange={(e) => setTyped(e.target.value)} onKeyDown={(e) => e.key === "Enter" && log()} />
        <button type="button" className="btn-outline" disabled={!parseMinutes(typed)} onClick={log}>
          Log
        </button>
      </div>
      <p className="text-muted">
        {est > 0 ? (
          <>
            {formatMinutes(tracked)} of {formatMinutes(est)} · <span className={pct > 100 ? "text-red-600" : ""}>{pct}%</span>
          </>
        ) : (
          `${formatMinutes(tracked)} tracked · no estimate set`
        )}
      </p>
      {(entries.data ?? []).length === 0 && !entries.isPending && <p className="text-muted">Nothing logged yet.</p>}
      <ul className="flex flex-col">
        {(entries.data ?? []).map((e) => (
          <li key={text(e.id)} className="flex items-center gap-2 border-b border-line py-1 last:border-b-0">
            <span className="min-w-0 flex-1 break-words">
              {personDisplayName(person(e.profile))} · {longDateTime(text(e.started_at))}
              {text(e.note) && <span className="text-muted"> · {text(e.note)}</span>}
            </span>
            <span className="shrink-0 text-muted">{e.ended_at ? formatMinutes(num(e.duration)) : "running…"}</span>
            <button type="button" className="btn-ghost p-1" aria-label="Delete this entry" onClick={() => void run("Could not remove it", () => deleteTimeEntry(text(e.id)))}>
              <Trash2 size={13} aria-hidden />
            </button>
          </li>
        ))}
      </ul>
    </div>
  );
}

function Card({ title, value, note, marked, wide }: { title: string; value: string; note?: string; marked?: boolean; wide?: boolean }) {
  return (
    <div className={`rounded-lg border p-2 ${marked ? "border-red-400" : "border-line"} ${wide ? "col-span-2" : ""}`}>
      <div className="text-xs text-muted">{title}</div>
      <div className={`${wide ? "text-sm" : "text-base"} font-medium ${marked && wide ? "text-red-600" : ""}`}>{value}</div>
      {note && <div className="text-xs text-muted">{note}</div>}
    </div>
  );
}

export function TaskStatistics({ task }: { task: Task }) {
  const stats = useQuery({ queryKey: wsKeys.statistics(task.id), queryFn: () => taskStatistics(task.id) });
  const plan = useQuery({ queryKey: wsKeys.statusPlan(task.id), queryFn: () => taskStatusPlan(task.id) });
  const periods = useQuery({ queryKey: wsKeys.statusPeriods(task.id), queryFn: () => statusPeriods(task.id) });
  const statePeriodRows = useQuery({ queryKey: wsKeys.statePeriods(task.id), queryFn: () => statePeriods(task.id) });
  const statuses = useStatuses(task.list_id);
  const env = useDrawerEnv();
  const s = stats.data;
  if (stats.isPending) return <p className="text-sm text-muted">Loading…</p>;
  if (!s) return <p className="text-sm text-muted">No statistics yet.</p>;
  const est = num(s.estimate_minutes ?? task.estimate_minutes);
  const tracked = num(s.tracked_minutes);
  const against = est > 0 ? Math.round((100 * tracked) / est) : null;
  const minutes = (v: unknown) => (typeof v === "number" ? statDuration(v * 60_000) : "—");
  const back = num(s.moved_backwards);
  const here = (plan.data ?? []).find((r) => r.status_id === task.status_id);
  const inStatus = here ? inStatusText(here, est > 0, (m) => statDuration(m * 60_000)) : null;
  const rows = plan.data ?? [];
  const lateStart = historyBeganLate(task.created_at, periods.data ?? []);
  return (
    <div className="flex flex-col gap-3">
      {lateStart != null && (
        <p className="rounded-lg border border-line bg-surface-active p-2 text-sm">
          This task's history began on {format(lateStart, "d MMM yyyy")}, after the task was made: what happened before then is not recorded, so its times by status start there.
        </p>
      )}
      <div className="grid grid-cols-2 gap-2 sm:grid-cols-4">
        <Card title="In this status" value={inStatus?.text ?? "—"} marked={inStatus?.over} wide />
        <Card title="Lead time" value={minutes(s.lead_minutes)} note="since it was created" />
        <Card title="Cycle time" value={minutes(s.cycle_minutes)} note="since work started" />
        <Card title="Status changes" value={String(num(s.status_changes))} />
        <Card title="Moved backwards" value={String(back)} note="sent back for rework" marked={back > 0} />
        <Card title="Estimate" value={est > 0 ? `${(est / 60).toFixed(1)} h` : "—"} />
        <Card title="Tracked" value={`${(tracked / 60).toFixed(1)} h`} />
        <Card
          title="Against estimate"
          value={against == null ? "needs an estimate" : `${against}%`}
          note={against == null ? undefined : against > 100 ? "over" : "under"}
          marked={against != null && against > 125}
        />
      </div>
      <TimePictures
        statusRows={periods.data ?? []}
        stateRows={statePeriodRows.data ?? []}
        statusName={(id) => statuses.data?.find((st) => st.id === id)?.name || "A status no longer in the list"}
        statusColor={(id) => statuses.data?.find((st) => st.id === id)?.color}
        stateName={(key) => stateByKey(env.taskStates, key)?.label ?? key}
      />
      {rows.length > 0 && (
        <table className="w-full text-left text-sm">
          <caption className="t-section mb-1 text-left text-sm">Planned vs actual, by status</caption>
          <thead className="text-xs text-muted">
            <tr>
              <th className="font-medium">Status</th>
              <th className="font-medium">Planned</th>
              <th className="font-medium">Actual</th>
            </tr>
          </thead>
          <tbody>
            {rows.map((r, i) => (
              <tr key={text(r.status_id) || i} className="border-t border-line">
                <td>{text(r.status_name) || statuses.data?.find((st) => st.id === r.status_id)?.name || "A status no longer in the list"}</td>
                <td>{minutes(r.planned_minutes)}</td>
                <td>{num(r.visits) > 0 || num(r.actual_minutes) > 0 ? minutes(r.actual_minutes) : "—"}</td>
              </tr>
            ))}
            <tr className="border-t border-line font-medium">
              <td>Whole workflow</td>
              <td>{rows.some((r) => typeof r.planned_minutes === "number") ? minutes(rows.reduce((a, r) => a + num(r.planned_minutes), 0)) : "—"}</td>
              <td>{minutes(rows.reduce((a, r) => a + num(r.actual_minutes), 0))}</td>
            </tr>
          </tbody>
        </table>
      )}
    </div>
  );
}

const BAR_COLOURS = ["#1f7fb8", "#f09035", "#3f9d5a", "#8b5cf6", "#d9453f", "#64748b"];

function TimePictures(props: {
  statusRows: readonly Row[];
  stateRows: readonly Row[];
  statusName: (id: string | null) => string;
  statusColor: (id: string | null) => string | null | undefined;
  stateName: (key: string) => string;
}) {
  const now = Date.now();
  const bar = timeBar(statusStays(props.statusRows, props.stateRows, () => false, now));
  const states = stateSummary(props.stateRows, now);
  const share = (p: number) => `${Math.round(p)}%`;
  return (
    <>
      {bar.length > 0 && (
        <section aria-label="Where the time went" className="flex flex-col gap-1">
          <h3 className="t-section text-sm">Where the time went</h3>
          <div
            role="img"
            aria-label={bar.map((p) => `${props.statusName(p.statusId)} ${statDuration(p.ms)} (${share(p.percent)})`).join(", ")}
            className="flex h-3 w-full overflow-hidden rounded-full bg-surface-active"
          >
            {bar.map((p, i) => (
              <div
                key={i}
                title={`${props.statusName(p.statusId)} · ${statDuration(p.ms)}`}
                style={{ width: `${p.percent}%`, background: props.statusColor(p.statusId) || BAR_COLOURS[i % BAR_COLOURS.length] }}
                className="h-full border-r border-surface last:border-r-0"
              />
            ))}
          </div>
        </section>
      )}
      {states.shown && (
        <>
          <table className="w-full text-left text-sm">
            <caption className="t-section mb-1 text-left text-sm">Time by state</caption>
            <thead className="text-xs text-muted">
              <tr>
                <th className="font-medium">State</th>
                <th className="font-medium">Time</th>
              </tr>
            </thead>
            <tbody>
              {states.totals.map((t) => (
                <tr key={t.state} className="border-t border-line">
                  <td>{props.stateName(t.state)}</td>
                  <td>{statDuration(t.ms)}</td>
                </tr>
              ))}
            </tbody>
          </table>
          <section aria-label="State history" className="flex flex-col gap-1">
            <h3 className="t-section text-sm">State history</h3>
            <ol className="flex flex-col text-sm">
              {states.history.map((p, i) => (
                <li key={i} className="flex gap-2 border-b border-line py-0.5 last:border-b-0">
                  <span className="font-medium">{props.stateName(p.state)}</span>
                  <span className="text-xs text-muted">{longDateTime(new Date(p.from).toISOString())}</span>
                  <span>{statDuration(p.to - p.from)}</span>
                </li>
              ))}
            </ol>
          </section>
        </>
      )}
    </>
  );
}

export function StatusHistory({ task }: { task: Task }) {
  const env = useDrawerEnv();
  const periods = useQuery({ queryKey: wsKeys.statusPeriods(task.id), queryFn: () => statusPeriods(task.id) });
  const statePeriodRows = useQuery({ queryKey: wsKeys.statePeriods(task.id), queryFn: () => statePeriods(task.id) });
  const statuses = useStatuses(task.list_id);
  const [open, setOpen] = useState<number | null>(null);
  const rows = periods.data ?? [];
  if (rows.length === 0) return <p className="text-sm text-muted">{periods.isPending ? "Loading…" : "No status history recorded yet."}</p>;
  const isHold = (key: string) => env.taskStates.some((st) => st.key === key && st.is_hold === true) || key.startsWith("hold_");
  const stays = statusStays(rows, statePeriodRows.data ?? [], isHold, Date.now());
  const nameOf = (id: string | null) => statuses.data?.find((st) => st.id === id)?.name || "A status no longer in the list";
  const stateName = (key: string) => stateByKey(env.taskStates, key)?.label ?? key;
  const { totals, states, whole } = timeByStatus(stays);
  return (
    <div className="flex flex-col gap-3 text-sm">
      <ol className="flex flex-col">
        {stays.map((st, i) => {
          const actor = person(st.row.actor);
          const by = st.row.automatic === true ? "by Automatic" : actor ? `by ${personDisplayName(actor)}` : st.row.entered_by ? "by someone who has left" : "recorded when history began";
          return (
            <li key={text(st.row.id) || i} className="border-b border-line py-1 last:border-b-0">
              <button type="button" className="flex w-full items-start gap-x-2 text-left" aria-expanded={open === i} onClick={() => setOpen(open === i ? null : i)}>
                <ChevronRight size={13} aria-hidden className={`mt-1 shrink-0 text-muted transition-transform ${open === i ? "rotate-90" : ""}`} />
                <span className="flex min-w-0 flex-1 flex-col">
                  <span className="flex flex-wrap items-baseline gap-x-2">
                    <span className="font-medium">{nameOf(st.statusId)}</span>
                    <span>{statDuration(st.to - st.from)}</span>
                    {st.holds > 0 && (
                      <span className="text-xs text-muted">
                        on hold {statDuration(st.holdMs)} ({st.holds} {st.holds === 1 ? "hold" : "holds"})
                      </span>
                    )}
                  </span>
                  <span className="text-xs text-muted">
                    {longDateTime(new Date(st.from).toISOString())} – {st.row.left_at ? longDateTime(new Date(st.to).toISOString()) : "now"} · <span>{by}</span>
                  </span>
                </span>
              </button>
              {open === i && (
                <ul className="ml-5 mt-1 text-xs text-muted">
                  {st.states.length === 0 && <li>No state changes.</li>}
                  {st.states.map((x, j) => (
                    <li key={j}>
                      {stateName(x.state)} · {statDuration(x.to - x.from)}
                    </li>
                  ))}
                </ul>
              )}
            </li>
          );
        })}
      </ol>
      <div className="overflow-x-auto">
        <table className="w-full text-left text-sm">
          <caption className="t-section mb-1 text-left text-sm">Total time by status and state</caption>
          <thead className="text-xs text-muted">
            <tr>
              <th className="font-medium">Status</th>
              <th className="font-medium">Time</th>
              {states.map((key) => (
                <th key={key} className="font-medium">
                  {stateName(key)}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {totals.map((t, i) => (
              <tr key={t.statusId ?? i} className="border-t border-line">
                <td>{nameOf(t.statusId)}</td>
                <td>{statDuration(t.ms)}</td>
                {states.map((key) => (
                  <td key={key}>{t.byState[key] ? statDuration(t.byState[key]) : "—"}</td>
                ))}
              </tr>
            ))}
            <tr className="border-t border-line font-medium">
              <td>Whole task</td>
              <td>{statDuration(whole)}</td>
              {states.map((key) => {
                const ms = totals.reduce((a, t) => a + (t.byState[key] ?? 0), 0);
                return <td key={key}>{ms > 0 ? statDuration(ms) : "—"}</td>;
              })}
            </tr>
          </tbody>
        </table>
      </div>
    </div>
  );
}

export function EmailsPanel({ task }: { task: Task }) {
  const env = useDrawerEnv();
  const toast = useToast();
  const queries = useQueryClient();
  const links = useQuery({ queryKey: wsKeys.emails(task.id), queryFn: () => taskEmailLinks(task.id) });
  const [open, setOpen] = useState<string | null>(null);
  const rows = links.data ?? [];
  if (rows.length === 0 && !links.isPending) {
    return (
      <div className="text-sm">
        <p className="font-medium">No email filed here</p>
        <p className="text-muted">Open a message in Mail and choose “Make a task” to file it onto work.</p>
      </div>
    );
  }
  return (
    <ul className="flex flex-col gap-2 text-sm">
      {rows.map((m, i) => {
        const id = text(m.id) || String(i);
        return (
          <li key={id} className="rounded-lg border border-line p-2">
            <div className="font-medium">{text(m.subject) || "(no subject)"}</div>
            <div className="text-xs text-muted">
              {text(m.from_name)} {m.from_address ? `<${text(m.from_address)}>` : ""} · {longDateTime(text(m.sent_at))}
              {num(m.attachment_count) > 0 && ` · ${num(m.attachment_count)} attachments`}
            </div>
            <div className="mt-1 flex gap-2">
              <button type="button" className="btn-ghost px-2 py-0.5 text-xs" onClick={() => setOpen(open === id ? null : id)}>
                {open === id ? "Hide the message" : "Read the message"}
              </button>
              {m.user_id === env.userId && (
                <button
                  type="button"
                  className="btn-ghost px-2 py-0.5 text-xs"
                  onClick={() =>
                    void unlinkEmail(id)
                      .then(() => toast("Unfiled. The message is still in your mailbox."))
                      .catch((e) => toast(failText(e, "Could not remove it"), "err"))
                      .finally(() => void queries.invalidateQueries({ queryKey: wsKeys.emails(task.id) }))
                  }
                >
                  Unfile
                </button>
              )}
            </div>
            {open === id && <p className="mt-1 whitespace-pre-wrap break-words">{text(m.body_text) || text(m.snippet) || "The text was not shared."}</p>}
          </li>
        );
      })}
    </ul>
  );
}

export function GitPanel({ task }: { task: Task }) {
  const env = useDrawerEnv();
  const git = useQuery({ queryKey: wsKeys.git(task.id), queryFn: () => taskGitActivity(task.id) });
  const data = (git.data ?? {}) as Row;
  const commits = Array.isArray(data.commits) ? (data.commits as Row[]) : [];
  const pullRows = data.pull_requests ?? data.pulls;
  const pulls = Array.isArray(pullRows) ? (pullRows as Row[]) : [];
  if (commits.length === 0 && pulls.length === 0) {
    return (
      <p className="text-sm text-muted">
        {git.isPending ? "Loading…" : `No commits or pull requests reference this task yet — mention it as VRK-${task.ref ?? "?"} in a commit message or pull request title.`}
      </p>
    );
  }
  const item = (key: string, label: string, meta: string, url: unknown) => {
    const href = openableUrl(text(url));
    return (
      <li key={key} className="flex gap-2 py-0.5">
        {href ? (
          <a
            href={href}
            className="min-w-0 flex-1 truncate text-brand-600 hover:underline"
            onClick={(e) => {
              e.preventDefault();
              openOutside(env, href);
            }}
          >
            {label}
          </a>
        ) : (
          <span className="min-w-0 flex-1 truncate">{label}</span>
        )}
        <span className="text-xs text-muted">{meta}</span>
      </li>
    );
  };
  return (
    <ul className="flex flex-col text-sm">
      {pulls.map((p, i) => item(`p${i}`, `#${text(p.number)} ${text(p.title)}`, `${p.merged ? "merged" : text(p.state)} · ${text(p.author)}`, p.url))}
      {commits.map((c, i) => item(`c${i}`, text(c.message).split("\n")[0]!, text(c.author), c.url))}
    </ul>
  );
}

const CHIPS = ["Everything", "Status", "State", "Assignee", "Tags", "Dates", "Other"] as const;

function dayHeading(iso: string): string {
  const d = parseISO(iso);
  if (Number.isNaN(d.getTime())) return "";
  return isToday(d) ? "Today" : isYesterday(d) ? "Yesterday" : format(d, "d MMM yyyy");
}

export function ActivityPanel({ task }: { task: Task }) {
  const activity = useQuery({ queryKey: wsKeys.activity(task.id), queryFn: () => taskActivity(task.id) });
  const [chip, setChip] = useState<(typeof CHIPS)[number]>("Everything");
  const rows = activity.data ?? [];
  if (rows.length === 0) return <p className="text-sm text-muted">{activity.isPending ? "Loading…" : "Nothing recorded yet."}</p>;
  const counts = new Map<string, number>();
  for (const r of rows) counts.set(activityGroup(r), (counts.get(activityGroup(r)) ?? 0) + 1);
  const shown = rows.filter((r) => chip === "Everything" || activityGroup(r) === chip);
  let last = "";
  return (
    <div className="flex flex-col gap-2 text-sm">
      <div className="flex flex-wrap gap-1" role="group" aria-label="Show">
        {CHIPS.map((c) => (
          <button key={c} type="button" aria-pressed={chip === c} className={`rounded-full border px-2 py-0.5 text-xs ${chip === c ? "border-brand-500 bg-surface-active" : "border-line"}`} onClick={() => setChip(c)}>
            {c} {c === "Everything" ? rows.length : (counts.get(c) ?? 0)}
          </button>
        ))}
      </div>
      <ul className="flex flex-col">
        {shown.map((r, i) => {
          const heading = dayHeading(text(r.created_at));
          const head = heading !== last ? ((last = heading), heading) : null;
          return (
            <li key={text(r.id) || i}>
              {head && <h3 className="t-micro mt-2 text-muted">{head}</h3>}
              <p className="py-0.5">
                <span className="font-medium">{personDisplayName(person(r.actor))}</span> {activityText(r, (iso) => longDateTime(iso))}
                <span className="ml-2 text-xs text-muted">{relativeTime(text(r.created_at))}</span>
              </p>
            </li>
          );
        })}
      </ul>
    </div>
  );
}
