/** The drawer's header: where the task lives, the lists it shows in, and the task-wide actions. */
import { useCallback, useRef, useState } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { ArrowLeft, Copy, ExternalLink, Eye, EyeOff, Maximize2, Minimize2, MoreHorizontal, MoveRight, Trash2, X } from "lucide-react";
import { Avatar } from "../lib/ui/Avatar";
import { useToast } from "../lib/ui/Toast";
import { personDisplayName } from "../lib/ui/helpers";
import { removeTaskFromList } from "../lib/workspace/access";
import { setWatching } from "../lib/workspace/details";
import { wsKeys } from "../lib/workspace/queryKeys";
import { createTask, deleteTask, restoreItem, type Task } from "../lib/workspace/tasks";
import { failText } from "./assign";
import { useAction, useLocations, useTask, useWatchers } from "./data";
import { memberOf, openOutside, useDrawerEnv, useTaskAccess } from "./env";
import { ListDialog } from "./ListDialog";
import { usePopover } from "./popover";
import { StatusPeopleDialog } from "./StatusPeopleDialog";
import { useTaskViewers, viewersText } from "./viewers";

interface HeaderProps {
  task: Task;
  wide: boolean;
  onWide: () => void;
  onOpen: (taskId: string) => void;
  onClose: () => void;
}

/** A link into the workspace's web pages, opened in the browser. */
export function PageLink({ path, children, className }: { path: string; children: React.ReactNode; className?: string }) {
  const env = useDrawerEnv();
  const href = env.pageUrl(path);
  return (
    <a
      href={href}
      className={className ?? "truncate hover:underline"}
      onClick={(e) => {
        e.preventDefault();
        openOutside(env, href);
      }}
    >
      {children}
    </a>
  );
}

export function TaskHeader({ task, wide, onWide, onOpen, onClose }: HeaderProps) {
  const env = useDrawerEnv();
  const access = useTaskAccess();
  const toast = useToast();
  const queries = useQueryClient();
  const act = useAction();
  const level = access.taskLevel(task);
  const canEdit = access.mayEdit(level);
  const canCreate = access.mayCreate(level);
  const watchers = useWatchers(task.id);
  const watching = !!env.userId && (watchers.data ?? []).some((p) => p.id === env.userId);
  const viewers = useTaskViewers(task.id);
  const [more, setMore] = useState(false);
  const moreBox = useRef<HTMLDivElement>(null);
  usePopover(more, useCallback(() => setMore(false), []), moreBox);
  const [dialog, setDialog] = useState<"add" | "move" | "people" | null>(null);

  const list = env.lists.find((l) => l.id === task.list_id);
  const folder = list?.folder_id ? env.folders.find((f) => f.id === list.folder_id) : undefined;
  const space = list?.space_id ? env.spaces.find((s) => s.id === list.space_id) : undefined;
  const parent = useTask(task.parent_id).data;
  const taskLink = env.pageUrl(`/task/${task.id}`);

  const copyLink = async () => {
    try {
      await navigator.clipboard.writeText(taskLink);
      toast("Link copied");
    } catch {
      toast("Could not copy", "err");
    }
  };

  const remove = async () => {
    setMore(false);
    const ok = await act("Could not delete the task", async () => (await deleteTask(task.id), true), [wsKeys.taskLists]);
    if (!ok) return;
    toast(`Deleted “${task.name}”`, "ok", async () => {
      await restoreItem("tasks", task.id);
      void queries.invalidateQueries({ queryKey: wsKeys.taskLists });
    });
    onClose();
  };

  const duplicate = async () => {
    setMore(false);
    const made = await act(
      "Could not duplicate the task",
      () =>
        createTask({
          org_id: task.org_id,
          list_id: task.list_id,
          parent_id: task.parent_id,
          name: `${task.name} (copy)`,
          description: task.description,
          priority: task.priority,
          due_date: task.due_date,
          start_date: task.start_date,
        }),
      [wsKeys.taskLists],
    );
    if (made) toast("Duplicated");
  };

  const toggleWatch = () =>
    env.userId &&
    void act("Could not change whether you are watching", () => setWatching(task.org_id, task.id, env.userId!, !watching), [wsKeys.watchers(task.id)]);

  const others = viewers.filter((id) => id !== env.userId).map((id) => memberOf(env, id)?.profile ?? null);
  const shown = others.filter((p) => p != null);

  return (
    <header className="flex flex-col gap-2 border-b border-line px-5 pb-3 pt-3">
      <div className="flex items-center gap-1">
        {task.parent_id && (
          <button type="button" className="btn-ghost p-1.5" aria-label="Back to the parent task" title="Back to the parent task" onClick={() => onOpen(task.parent_id!)}>
            <ArrowLeft size={16} aria-hidden />
          </button>
        )}
        <nav aria-label="Where this task lives" className="flex min-w-0 flex-1 items-center gap-1 overflow-hidden text-xs text-muted">
          {space && <PageLink path={`/space/${space.id}`}>{String(space.name ?? "Space")}</PageLink>}
          {folder && (
            <>
              <span aria-hidden>›</span>
              <PageLink path={`/folder/${folder.id}`}>{String(folder.name ?? "Folder")}</PageLink>
            </>
          )}
          {list && (
            <>
              <span aria-hidden>›</span>
              <PageLink path={`/list/${list.id}`}>{String(list.name ?? "List")}</PageLink>
            </>
          )}
          {task.parent_id && (
            <>
              <span aria-hidden>›</span>
              <PageLink path={`/task/${task.parent_id}`}>{parent?.name ?? "Parent task"}</PageLink>
            </>
          )}
          <span aria-hidden>›</span>
          <PageLink path={`/task/${task.id}`} className="shrink-0 font-medium text-body hover:underline">
            #{task.ref ?? "?"}
          </PageLink>
        </nav>
        {level <= 2 && (
          <span className="badge shrink-0" title="What you may do with this task">
            {level === 2 ? "comment only" : "read only"}
          </span>
        )}
        {shown.length > 0 && (
          <span className="flex shrink-0 items-center" title={viewersText(shown.map((p) => personDisplayName(p)))}>
            {shown.slice(0, 3).map((p) => (
              <Avatar key={p!.id} user={p!} size={22} ring />
            ))}
            {shown.length > 3 && <span className="ml-1 text-xs text-muted">+{shown.length - 3}</span>}
          </span>
        )}
        <button type="button" className="btn-ghost p-1.5" aria-label="Close" title="Close" onClick={onClose}>
          <X size={16} aria-hidden />
        </button>
      </div>
      <div className="flex flex-wrap items-center gap-1">
        <Locations task={task} canEdit={canEdit} onAdd={() => setDialog("add")} />
        <span className="flex-1" />
        <button type="button" className="btn-ghost p-1.5" aria-label={watching ? "Stop watching" : "Watch"} title={watching ? "Stop watching" : "Watch"} onClick={toggleWatch}>
          {watching ? <EyeOff size={16} aria-hidden /> : <Eye size={16} aria-hidden />}
        </button>
        <button type="button" className="btn-ghost p-1.5" aria-label="Copy link to this task" title="Copy link to this task" onClick={() => void copyLink()}>
          <Copy size={16} aria-hidden />
        </button>
        <button type="button" className="btn-ghost hidden p-1.5 sm:inline-flex" aria-label={wide ? "Narrow this panel" : "Widen this panel"} title={wide ? "Narrow this panel" : "Widen this panel"} onClick={onWide}>
          {wide ? <Minimize2 size={16} aria-hidden /> : <Maximize2 size={16} aria-hidden />}
        </button>
        <button type="button" className="btn-ghost p-1.5" aria-label="Open in a new window" title="Open in a new window" onClick={() => openOutside(env, taskLink)}>
          <ExternalLink size={16} aria-hidden />
        </button>
        {canEdit && (
          <button type="button" className="btn-ghost p-1.5" aria-label="Move to another list, folder or space" title="Move to another list, folder or space" onClick={() => setDialog("move")}>
            <MoveRight size={16} aria-hidden />
          </button>
        )}
        {canCreate && (
          <button type="button" className="btn-ghost p-1.5" aria-label="Delete task" title="Delete task" onClick={() => void remove()}>
            <Trash2 size={16} aria-hidden />
          </button>
        )}
        {canEdit && (
          <div className="relative" ref={moreBox}>
            <button type="button" className="btn-ghost p-1.5" aria-label="More" aria-haspopup="menu" aria-expanded={more} onClick={() => setMore((m) => !m)}>
              <MoreHorizontal size={16} aria-hidden />
            </button>
            {more && (
              <div role="menu" className="pop absolute right-0 top-full z-20 mt-1 flex w-56 flex-col py-1 text-sm">
                <button
                  type="button"
                  role="menuitem"
                  className="px-3 py-1.5 text-left hover:bg-surface-hover"
                  onClick={() => {
                    setMore(false);
                    setDialog("people");
                  }}
                >
                  Who handles each status…
                </button>
                {canCreate && (
                  <>
                    <button type="button" role="menuitem" className="px-3 py-1.5 text-left hover:bg-surface-hover" onClick={() => void duplicate()}>
                      Duplicate
                    </button>
                    <button type="button" role="menuitem" className="px-3 py-1.5 text-left text-red-600 hover:bg-surface-hover" onClick={() => void remove()}>
                      Delete task
                    </button>
                  </>
                )}
              </div>
            )}
          </div>
        )}
      </div>
      {(dialog === "add" || dialog === "move") && <ListDialog task={task} mode={dialog} onClose={() => setDialog(null)} />}
      {dialog === "people" && <StatusPeopleDialog task={task} onClose={() => setDialog(null)} />}
    </header>
  );
}

function Locations({ task, canEdit, onAdd }: { task: Task; canEdit: boolean; onAdd: () => void }) {
  const locations = useLocations(task.id);
  const act = useAction();
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  usePopover(open, useCallback(() => setOpen(false), []), box);
  const rows = locations.data ?? [];
  const count = Math.max(rows.length, 1);
  return (
    <div className="relative" ref={box}>
      <button type="button" className="btn-ghost px-2 py-1 text-xs" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        {count === 1 ? "In 1 list" : `In ${count} lists`}
      </button>
      {open && (
        <div className="pop absolute left-0 top-full z-20 mt-1 flex w-72 flex-col gap-1 p-2 text-sm">
          {rows.map((r, i) => (
            <div key={`${String(r.list_id ?? i)}`} className="flex items-center gap-2">
              <span className="min-w-0 flex-1">
                <span className="block truncate">{String(r.list_name ?? "List")}</span>
                <span className="block truncate text-xs text-muted">
                  {[r.space_name, r.folder_name].filter((x) => typeof x === "string" && x).join(" › ")}
                </span>
              </span>
              {r.is_primary ? (
                <span className="badge">Home</span>
              ) : (
                canEdit &&
                typeof r.list_id === "string" && (
                  <button
                    type="button"
                    className="btn-ghost px-2 py-0.5 text-xs"
                    aria-label={`Remove from ${String(r.list_name ?? "this list")}`}
                    onClick={() => void act("Could not remove it", () => removeTaskFromList(task.id, r.list_id as string), [wsKeys.locations(task.id), wsKeys.taskLists])}
                  >
                    Remove
                  </button>
                )
              )}
            </div>
          ))}
          {canEdit && !task.parent_id && (
            <button
              type="button"
              className="btn-ghost justify-start px-2 py-1 text-left text-xs"
              onClick={() => {
                setOpen(false);
                onAdd();
              }}
            >
              Add to another list…
            </button>
          )}
        </div>
      )}
    </div>
  );
}

export { failText };
