/** People reached from the drawer: an assignee's menu and the "Team member" dialog with its video meeting link. */
import { useEffect, useMemo, useState } from "react";
import { format } from "date-fns";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Avatar } from "../lib/ui/Avatar";
import { MenuItem } from "../lib/ui/MenuItem";
import { Modal } from "../lib/ui/Modal";
import { PointMenu } from "../lib/ui/PointMenu";
import { useToast } from "../lib/ui/Toast";
import { dayLabel, personDisplayName, type Person } from "../lib/ui/helpers";
import { jitsiDomain } from "../lib/config/runtimeConfig";
import { openConversation, runningTimer } from "../lib/workspace/history";
import { addSpaceMember, leaveRequests, myHrAccess, removeSpaceMember, searchEverything, setAllSpaceAccess } from "../lib/workspace/access";
import { mySpaceIds } from "../lib/workspace/workspaces";
import { wsKeys } from "../lib/workspace/queryKeys";
import { myTasks, type Task } from "../lib/workspace/tasks";
import { AccessDialog } from "./Access";
import { failText, useSmartAssign } from "./assign";
import { memberOf, openOutside, useDrawerEnv, useTaskAccess } from "./env";

/** The meeting room of a one-to-one conversation: "varnoke", 8 characters of the workspace id and the conversation id, dashes left out. */
export function meetingRoomName(orgId: string, conversationId: string): string {
  return `varnoke${orgId.replace(/-/g, "").slice(0, 8)}${conversationId.replace(/-/g, "")}`;
}

/** The web address of a meeting room on the configured voice-call host. */
export function meetingUrl(room: string, domain: string = jitsiDomain()): string {
  const host = domain.trim().replace(/^https?:\/\//i, "").replace(/\/+$/, "");
  return `https://${host}/${encodeURIComponent(room)}#config.prejoinPageEnabled=false&config.startWithVideoMuted=true`;
}

type Profile = Person & { id: string };

export function useChat() {
  const env = useDrawerEnv();
  const toast = useToast();
  return async (personId: string, then: (conversationId: string) => string) => {
    if (!env.org) return;
    try {
      const id = await openConversation(env.org.id, [personId]);
      openOutside(env, then(id));
    } catch (e) {
      toast(failText(e, "Could not start that chat"), "err");
    }
  };
}

async function copyEmail(address: string | null | undefined, toast: ReturnType<typeof useToast>) {
  try {
    if (!address) throw new Error("no address");
    await navigator.clipboard.writeText(address);
    toast("Email copied");
  } catch {
    toast("Could not copy", "err");
  }
}

/** The menu of one assignee of a task. */
export function AssigneeMenu({
  person,
  at,
  canRemove,
  onRemove,
  onOpenTask,
  listId,
  onClose,
}: {
  listId?: string | null;
  person: Profile;
  at: { x: number; y: number };
  canRemove: boolean;
  onRemove: () => void;
  onOpenTask?: (taskId: string) => void;
  onClose: () => void;
}) {
  const env = useDrawerEnv();
  const toast = useToast();
  const chat = useChat();
  const access = useTaskAccess();
  const [member, setMember] = useState(false);
  const [rights, setRights] = useState(false);
  const name = personDisplayName(person);
  if (member) return <TeamMemberDialog person={person} onClose={onClose} onOpenTask={onOpenTask} />;
  if (rights && listId) return <AccessDialog listId={listId} onClose={onClose} />;
  return (
    <PointMenu label={`${name}`} x={at.x} y={at.y} keepRight={8} keepBottom={8} onClose={onClose} width={240}>
      <div className="border-b border-line px-3 py-2">
        <div className="truncate text-sm font-medium">{name}</div>
        {person.email && <div className="truncate text-xs text-muted">{person.email}</div>}
      </div>
      <MenuItem onClick={() => setMember(true)}>View assigned tasks</MenuItem>
      {person.id !== env.userId && (
        <MenuItem
          onClick={() => {
            onClose();
            void chat(person.id, (id) => env.pageUrl(`/chat/${id}`));
          }}
        >
          Open chat
        </MenuItem>
      )}
      <MenuItem
        onClick={() => {
          onClose();
          void copyEmail(person.email, toast);
        }}
      >
        Copy email
      </MenuItem>
      {access.admin && listId && <MenuItem onClick={() => setRights(true)}>Access rights…</MenuItem>}
      {canRemove && (
        <MenuItem
          danger
          onClick={() => {
            onClose();
            onRemove();
          }}
        >
          Remove from task
        </MenuItem>
      )}
    </PointMenu>
  );
}

type WorkFilter = "All not closed" | "In progress" | "Review" | "Not started" | "Overdue";
type WorkOrder = "Current work first" | "Due date" | "Priority" | "Recently updated";
const FILTERS: readonly WorkFilter[] = ["All not closed", "In progress", "Review", "Not started", "Overdue"];
const ORDERS: readonly WorkOrder[] = ["Current work first", "Due date", "Priority", "Recently updated"];
const PAGE = 50;

const closed = (t: Task) => t.status?.type === "closed";
const overdue = (t: Task, today: number) => !!t.due_date && Date.parse(t.due_date) < today && !closed(t);
const inReview = (t: Task) => /review/i.test(t.status?.name ?? "");
const started = (t: Task) => !!t.status?.kind && t.status.kind !== "start";

function stage(t: Task): number {
  if (started(t) && !inReview(t)) return 0;
  if (inReview(t)) return 1;
  return 2;
}

/** The work of one person: filtered and ordered as the dialog's choices say. */
export function currentWork(tasks: readonly Task[], filter: WorkFilter, order: WorkOrder, today: number): Task[] {
  const due = (t: Task) => (t.due_date ? Date.parse(t.due_date) : Infinity);
  const picked = tasks.filter((t) => {
    if (closed(t)) return false;
    switch (filter) {
      case "In progress":
        return started(t) && !inReview(t);
      case "Review":
        return inReview(t);
      case "Not started":
        return !started(t);
      case "Overdue":
        return overdue(t, today);
      default:
        return true;
    }
  });
  const by: Record<WorkOrder, (a: Task, b: Task) => number> = {
    "Current work first": (a, b) => stage(a) - stage(b) || due(a) - due(b),
    "Due date": (a, b) => due(a) - due(b),
    Priority: (a, b) => (a.priority ?? 9) - (b.priority ?? 9) || due(a) - due(b),
    "Recently updated": (a, b) => Date.parse(b.updated_at) - Date.parse(a.updated_at),
  };
  return [...picked].sort((a, b) => by[order](a, b) || 0);
}

export function TeamMemberDialog({ person, onClose, onOpenTask }: { person: Profile; onClose: () => void; onOpenTask?: (id: string) => void }) {
  const env = useDrawerEnv();
  const access = useTaskAccess();
  const toast = useToast();
  const chat = useChat();
  const self = person.id === env.userId;
  const member = memberOf(env, person.id);
  const mayLook = access.admin || self;
  const work = useQuery({
    queryKey: [...wsKeys.taskLists, "member", env.org?.id ?? "", person.id],
    queryFn: () => myTasks(env.org!.id, person.id),
    enabled: mayLook && !!env.org,
  });
  const myHr = useQuery({ queryKey: ["ws", "hrAccess", env.org?.id ?? ""], queryFn: () => myHrAccess(env.org!.id), enabled: !!env.org && !access.admin });
  const [filter, setFilter] = useState<WorkFilter>("All not closed");
  const [order, setOrder] = useState<WorkOrder>("Current work first");
  const [shown, setShown] = useState(PAGE);
  const today = useMemo(() => new Date(new Date().toDateString()).getTime(), []);
  const all = work.data ?? [];
  const list = currentWork(all, filter, order, today);
  const name = personDisplayName(person);
  const listName = (id: string | null) => String(env.lists.find((l) => l.id === id)?.name ?? "Other");
  const groups = new Map<string, Task[]>();
  for (const t of list.slice(0, shown)) groups.set(listName(t.list_id), [...(groups.get(listName(t.list_id)) ?? []), t]);

  return (
    <Modal open onClose={onClose} title="Team member" width="max-w-xl">
      <div className="flex items-center gap-3">
        <Avatar user={person} size={44} />
        <div className="min-w-0">
          <div className="truncate font-medium">{name}</div>
          <div className="truncate text-sm text-muted">{person.email ?? ""}</div>
          {member && <div className="text-xs text-muted">{member.role}</div>}
        </div>
      </div>
      {!self && (
        <div className="mt-3 flex flex-wrap gap-2">
          <button type="button" className="btn-outline" onClick={() => void chat(person.id, (id) => env.pageUrl(`/chat/${id}`))}>
            Chat
          </button>
          <button type="button" className="btn-outline" onClick={() => void chat(person.id, (id) => meetingUrl(meetingRoomName(env.org!.id, id)))}>
            Start a video meeting
          </button>
          <button type="button" className="btn-outline" onClick={() => void copyEmail(person.email, toast)}>
            Copy email
          </button>
        </div>
      )}
      {mayLook && (
        <>
          <dl className="mt-4 grid grid-cols-4 gap-2 text-center">
            {[
              ["Assigned", all.length],
              ["Not closed", all.filter((t) => !closed(t)).length],
              ["Overdue", all.filter((t) => overdue(t, today)).length],
              ["Done", all.filter(closed).length],
            ].map(([label, n]) => (
              <div key={label} className="rounded-lg border border-line p-2">
                <dt className="text-xs text-muted">{label}</dt>
                <dd className="text-lg font-medium">{n}</dd>
              </div>
            ))}
          </dl>
          <h3 className="t-section mt-4 text-sm">Current work</h3>
          <div className="mt-1 flex flex-wrap items-center gap-1">
            {FILTERS.map((f) => (
              <button key={f} type="button" aria-pressed={filter === f} className={`rounded-full border px-2 py-0.5 text-xs ${filter === f ? "border-brand-500 bg-surface-active" : "border-line"}`} onClick={() => setFilter(f)}>
                {f}
              </button>
            ))}
            <select className="input ml-auto w-auto py-0.5 text-xs" aria-label="Order" value={order} onChange={(e) => setOrder(e.target.value as WorkOrder)}>
              {ORDERS.map((o) => (
                <option key={o}>{o}</option>
              ))}
            </select>
          </div>
          <div className="mt-2 flex max-h-72 flex-col gap-2 overflow-y-auto">
            {[...groups].map(([group, tasks]) => (
              <section key={group} aria-label={group}>
                <h4 className="t-micro text-muted">{group}</h4>
                {tasks.map((t) => (
                  <button
                    key={t.id}
                    type="button"
                    className="flex w-full items-center gap-2 rounded px-1 py-0.5 text-left text-sm hover:bg-surface-hover"
                    onClick={() => {
                      onClose();
                      onOpenTask?.(t.id);
                    }}
                  >
                    <span className="min-w-0 flex-1 truncate">{t.name}</span>
                    <span className="text-xs text-muted">{t.status?.name ?? ""}</span>
                    {t.due_date && <span className="text-xs text-muted">{dayLabel(t.due_date)}</span>}
                  </button>
                ))}
              </section>
            ))}
            {list.length === 0 && !work.isPending && <p className="text-sm text-muted">Nothing here.</p>}
          </div>
          {list.length > shown && (
            <button type="button" className="btn-ghost mt-1 text-xs" onClick={() => setShown((n) => n + PAGE)}>
              Show {Math.min(PAGE, list.length - shown)} more · {list.length - shown} hidden
            </button>
          )}
        </>
      )}
      {(access.admin || myHr.data) && <UpcomingLeave personId={person.id} />}
      {access.admin && <AdminPart person={person} />}
    </Modal>
  );
}

function UpcomingLeave({ personId }: { personId: string }) {
  const env = useDrawerEnv();
  const year = new Date().getFullYear();
  const today = format(new Date(), "yyyy-MM-dd");
  const leave = useQuery({
    queryKey: ["ws", "leave", env.org?.id ?? "", personId, year],
    queryFn: () => leaveRequests(env.org!.id, personId, { year, status: "approved" }),
    enabled: !!env.org,
  });
  const next = [...(leave.data ?? [])]
    .filter((l) => String(l.end_date ?? "") >= today)
    .sort((a, b) => String(a.start_date).localeCompare(String(b.start_date)))[0];
  if (!next) return null;
  const dates = next.start_date === next.end_date ? String(next.start_date) : `${String(next.start_date)} – ${String(next.end_date)}`;
  return <p className="mt-3 text-sm">Upcoming leave · {dates}</p>;
}

/** What only admins see of a person: the running timer, assigning a task, and access to every space. */
function AdminPart({ person }: { person: Profile }) {
  const env = useDrawerEnv();
  const toast = useToast();
  const smartAssign = useSmartAssign();
  const queries = useQueryClient();
  const name = personDisplayName(person);
  const timer = useQuery({ queryKey: wsKeys.runningTimer(person.id), queryFn: () => runningTimer(person.id), refetchInterval: 20_000 });
  const spaces = useQuery({
    queryKey: ["ws", "memberSpaces", env.org?.id ?? "", person.id],
    queryFn: () => mySpaceIds(env.org!.id, person.id),
    enabled: !!env.org,
  });
  const [q, setQ] = useState("");
  const [found, setFound] = useState<Record<string, unknown>[]>([]);
  useEffect(() => {
    const text = q.trim();
    if (text.length < 2 || !env.org) {
      setFound([]);
      return;
    }
    let live = true;
    const t = setTimeout(() => {
      searchEverything(env.org!.id, text, ["task"], 20)
        .then((rows) => live && setFound(rows))
        .catch(() => live && setFound([]));
    }, 200);
    return () => {
      live = false;
      clearTimeout(t);
    };
  }, [q, env.org]);
  const running = timer.data;
  const task = running?.task as { name?: unknown } | undefined;
  const inSpaces = new Set(spaces.data ?? []);
  const all = async (on: boolean) => {
    try {
      await setAllSpaceAccess(env.org!.id, person.id, on ? "full" : "none");
      const n = on ? env.spaces.length - inSpaces.size : inSpaces.size;
      toast(`${on ? "Gave access to " : "Removed access to "}${n} ${n === 1 ? "space" : "spaces"}`);
    } catch (e) {
      toast(failText(e, "Could not do that"), "err");
    }
    void queries.invalidateQueries({ queryKey: ["ws", "memberSpaces"] });
  };
  const one = async (spaceId: string, on: boolean) => {
    try {
      if (on) await addSpaceMember(spaceId, person.id);
      else await removeSpaceMember(spaceId, person.id);
    } catch (e) {
      toast(failText(e, "Could not do that"), "err");
    }
    void queries.invalidateQueries({ queryKey: ["ws", "memberSpaces"] });
  };
  return (
    <div className="mt-4 flex flex-col gap-3 text-sm">
      <p className="text-muted">
        {running ? `Working on ${String(task?.name ?? "a task")} since ${format(new Date(String(running.started_at)), "HH:mm")}` : "Not tracking time on anything right now."}
      </p>
      <div>
        <h3 className="t-section text-sm">Assign a task</h3>
        <input className="input mt-1 py-1 text-sm" aria-label={`Find a task to assign to ${name}`} placeholder="Type part of its name." value={q} onChange={(e) => setQ(e.target.value)} />
        {found.slice(0, 8).map((r) => (
          <button
            key={String(r.id)}
            type="button"
            className="block w-full truncate rounded px-2 py-1 text-left hover:bg-surface-hover"
            onClick={() => {
              setQ("");
              void smartAssign(env.org!.id, { id: String(r.id), list_id: (r.list_id as string) ?? null }, (r.list_id as string) ?? null, person.id, name);
            }}
          >
            {String(r.name ?? r.title ?? "")}
          </button>
        ))}
      </div>
      <div>
        <div className="flex items-center gap-2">
          <h3 className="t-section text-sm">Space access</h3>
          <button type="button" className="btn-ghost ml-auto px-2 py-0.5 text-xs" onClick={() => void all(inSpaces.size < env.spaces.length)}>
            {inSpaces.size < env.spaces.length ? "Select all" : "Deselect all"}
          </button>
        </div>
        {env.spaces.map((sp) => (
          <label key={String(sp.id)} className="flex items-center gap-2 py-0.5">
            <input type="checkbox" checked={inSpaces.has(String(sp.id))} onChange={(e) => void one(String(sp.id), e.target.checked)} />
            {String(sp.name ?? "")}
          </label>
        ))}
      </div>
    </div>
  );
}
