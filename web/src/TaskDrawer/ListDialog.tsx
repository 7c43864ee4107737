/** Adding a task to another list, and moving it to a list or under another task. */
import { useEffect, useMemo, useState } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { Modal } from "../lib/ui/Modal";
import { useToast } from "../lib/ui/Toast";
import { addTaskToList, searchEverything } from "../lib/workspace/access";
import { wsKeys } from "../lib/workspace/queryKeys";
import { moveTask, setTaskParent, type Task } from "../lib/workspace/tasks";
import { failText } from "./assign";
import { useLocations } from "./data";
import { useDrawerEnv, useTaskAccess, type Row } from "./env";

interface ListChoice {
  id: string;
  name: string;
  space: string;
  spaceId: string;
  folder: string | null;
  path: string;
}

function useEditableLists(task: Task): ListChoice[] {
  const env = useDrawerEnv();
  const access = useTaskAccess();
  return useMemo(() => {
    const name = (rows: readonly Row[], id: unknown) => String(rows.find((r) => r.id === id)?.name ?? "");
    return env.lists
      .filter((l) => l.id !== task.list_id && !l.archived && access.mayEdit(access.listLevel(String(l.id))))
      .map((l) => {
        const space = name(env.spaces, l.space_id);
        const folder = l.folder_id ? name(env.folders, l.folder_id) : null;
        const path = [space, folder, String(l.name ?? "")].filter(Boolean).join(" › ");
        return { id: String(l.id), name: String(l.name ?? ""), space, spaceId: String(l.space_id ?? ""), folder, path };
      });
  }, [env, access, task.list_id]);
}

/** The lists to pick from, grouped by space and folder, searched by their path. */
export function ListPicker({ task, mode, onPick }: { task: Task; mode: "add" | "move"; onPick: (list: ListChoice) => void }) {
  const lists = useEditableLists(task);
  const locations = useLocations(task.id);
  const [q, setQ] = useState("");
  const here = new Set((locations.data ?? []).map((r) => String(r.list_id ?? "")));
  const needle = q.trim().toLowerCase();
  const found = lists.filter((l) => l.path.toLowerCase().includes(needle));
  if (lists.length === 0) {
    return <p className="text-sm text-muted">{mode === "add" ? "It is already in every list you can edit." : "There is nowhere else you can edit."}</p>;
  }
  const groups = new Map<string, ListChoice[]>();
  for (const l of found) {
    const key = [l.space, l.folder].filter(Boolean).join(" › ");
    groups.set(key, [...(groups.get(key) ?? []), l]);
  }
  return (
    <div className="flex flex-col gap-2">
      <input className="input" aria-label="Search spaces, folders and lists…" placeholder="Search spaces, folders and lists…" value={q} onChange={(e) => setQ(e.target.value)} />
      {found.length === 0 && <p className="text-sm text-muted">Nothing matches that.</p>}
      <div className="flex max-h-72 flex-col gap-2 overflow-y-auto">
        {[...groups].map(([group, items]) => (
          <section key={group} aria-label={group}>
            <h3 className="t-micro px-1 text-muted">
              {group} · {items.length}
            </h3>
            {items.map((l) => {
              const already = here.has(l.id);
              return (
                <button
                  key={l.id}
                  type="button"
                  className="flex w-full items-center gap-2 rounded px-2 py-1 text-left text-sm hover:bg-surface-hover disabled:opacity-50"
                  disabled={mode === "add" && already}
                  onClick={() => onPick(l)}
                >
                  <span className="min-w-0 flex-1 truncate">{l.name}</span>
                  {already && <span className="text-xs text-muted">{mode === "add" ? "already here" : "also here"}</span>}
                </button>
              );
            })}
          </section>
        ))}
      </div>
      <p className="text-xs text-muted">
        {mode === "add"
          ? "One task, shown in both places — the same status, assignees and comments everywhere. It appears in the destination under the status group matching its own."
          : "Sub-tasks move with it. Its status is matched by name where the destination has one, and otherwise starts at that list's first status."}
      </p>
    </div>
  );
}

/** Finds a task to put this one under: from two characters, 200 ms after typing. */
function ParentPicker({ task, onPick }: { task: Task; onPick: (row: { id: string; title: string }) => void }) {
  const env = useDrawerEnv();
  const access = useTaskAccess();
  const [q, setQ] = useState("");
  const [state, setState] = useState<{ busy: boolean; rows: Row[] | null }>({ busy: false, rows: null });
  useEffect(() => {
    const text = q.trim();
    if (text.length < 2 || !env.org) {
      setState({ busy: false, rows: null });
      return;
    }
    let live = true;
    setState((s) => ({ ...s, busy: true }));
    const timer = setTimeout(() => {
      searchEverything(env.org!.id, text, ["task"], 25)
        .then((rows) => live && setState({ busy: false, rows }))
        .catch(() => live && setState({ busy: false, rows: [] }));
    }, 200);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [q, env.org]);
  const rows = (state.rows ?? []).filter(
    (r) => r.id !== task.id && r.id !== task.parent_id && access.mayEdit(access.listLevel((r.list_id as string) ?? null)),
  );
  return (
    <div className="flex flex-col gap-2">
      <input className="input" aria-label="Find a task" placeholder="Type part of its name." value={q} onChange={(e) => setQ(e.target.value)} />
      {q.trim().length < 2 ? (
        <p className="text-sm text-muted">Type part of its name.</p>
      ) : state.busy ? (
        <p className="text-sm text-muted">Looking…</p>
      ) : rows.length === 0 ? (
        <p className="text-sm text-muted">No task you can edit matches that.</p>
      ) : (
        rows.map((r) => {
          const title = String(r.title ?? r.name ?? "");
          return (
            <button key={String(r.id)} type="button" className="rounded px-2 py-1 text-left text-sm hover:bg-surface-hover" onClick={() => onPick({ id: String(r.id), title })}>
              {title}
            </button>
          );
        })
      )}
    </div>
  );
}

export function ListDialog({ task, mode, onClose }: { task: Task; mode: "add" | "move"; onClose: () => void }) {
  const toast = useToast();
  const queries = useQueryClient();
  const [tab, setTab] = useState<"list" | "parent">("list");
  const reload = () => {
    for (const key of [wsKeys.task(task.id), wsKeys.taskLists, wsKeys.locations(task.id)]) void queries.invalidateQueries({ queryKey: key });
    if (task.parent_id) void queries.invalidateQueries({ queryKey: wsKeys.subtasks(task.parent_id) });
  };
  const run = async (work: () => Promise<void>, done: string) => {
    try {
      await work();
      toast(done);
      reload();
      onClose();
    } catch (e) {
      toast(failText(e, "Could not do that"), "err");
    }
  };
  const pickList = (l: ListChoice) =>
    mode === "add"
      ? run(() => addTaskToList(task.id, l.id), `Also showing in ${l.path}`)
      : run(() => moveTask(task.id, l.id), `Moved to ${l.path}${task.parent_id ? ", as a task of its own" : ""}`);

  return (
    <Modal open onClose={onClose} title={mode === "add" ? `Add “${task.name}” to a list` : `Move “${task.name}”`}>
      {mode === "move" && (
        <div role="tablist" className="mb-3 flex gap-1">
          <button type="button" role="tab" aria-selected={tab === "list"} className={tab === "list" ? "btn-outline" : "btn-ghost"} onClick={() => setTab("list")}>
            To a list
          </button>
          <button type="button" role="tab" aria-selected={tab === "parent"} className={tab === "parent" ? "btn-outline" : "btn-ghost"} onClick={() => setTab("parent")}>
            Under a task
          </button>
          {task.parent_id && (
            <button type="button" className="btn-ghost" onClick={() => void run(() => setTaskParent(task.id, null), "Now a task of its own")}>
              Make it a task of its own
            </button>
          )}
        </div>
      )}
      {mode === "add" || tab === "list" ? (
        <ListPicker task={task} mode={mode} onPick={(l) => void pickList(l)} />
      ) : (
        <ParentPicker task={task} onPick={(p) => void run(() => setTaskParent(task.id, p.id), `Now under “${p.title}”`)} />
      )}
    </Modal>
  );
}
