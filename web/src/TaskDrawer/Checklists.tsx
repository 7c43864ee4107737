/** Checklists and dependencies of a task. */
import { useEffect, useState } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Trash2, X } from "lucide-react";
import { ProgressBar } from "../lib/ui/ProgressBar";
import { useToast } from "../lib/ui/Toast";
import { searchEverything } from "../lib/workspace/access";
import {
  addChecklist,
  addChecklistItem,
  addDependency,
  deleteChecklist,
  deleteChecklistItem,
  removeDependency,
  renameChecklist,
  taskChecklists,
  taskDependencies,
  updateChecklistItem,
  type Checklist,
  type ChecklistItem,
  type Dependency,
} from "../lib/workspace/details";
import { wsKeys } from "../lib/workspace/queryKeys";
import type { Task } from "../lib/workspace/tasks";
import { useDrawerEnv, useTaskAccess, type Row } from "./env";

/** Puts a deleted checklist back with its items in order and their done marks. */
export async function recreateChecklist(orgId: string, taskId: string, list: Checklist): Promise<void> {
  const made = await addChecklist(orgId, taskId, list.name);
  const items = [...list.items].sort((a, b) => a.position - b.position);
  for (const item of items) {
    const again = await addChecklistItem(orgId, made.id, item.name, item.position);
    if (item.done) await updateChecklistItem(again.id, { done: true });
  }
}

function EditableName({ value, label, onSave, className }: { value: string; label: string; onSave: (v: string) => void; className?: string }) {
  const [text, setText] = useState(value);
  useEffect(() => setText(value), [value]);
  return (
    <input
      aria-label={label}
      className={className ?? "min-w-0 flex-1 rounded border border-transparent bg-transparent px-1 hover:border-line focus:border-brand-500 focus:outline-none"}
      value={text}
      onChange={(e) => setText(e.target.value)}
      onBlur={() => text.trim() && text.trim() !== value && onSave(text.trim())}
      onKeyDown={(e) => e.key === "Enter" && (e.target as HTMLInputElement).blur()}
    />
  );
}

export function ChecklistPanel({ task }: { task: Task }) {
  const access = useTaskAccess();
  const toast = useToast();
  const queries = useQueryClient();
  const key = wsKeys.checklists(task.id);
  const lists = useQuery({ queryKey: key, queryFn: () => taskChecklists(task.id) });
  const canEdit = access.mayEdit(access.taskLevel(task));
  const [naming, setNaming] = useState<string | null>(null);
  const reload = () => void queries.invalidateQueries({ queryKey: key });
  const run = async (work: () => Promise<unknown>) => {
    try {
      await work();
    } catch {
      toast("That did not save.", "err");
    }
    reload();
  };
  const toggle = (item: ChecklistItem) => {
    queries.setQueryData<Checklist[]>(key, (old) => old?.map((l) => ({ ...l, items: l.items.map((i) => (i.id === item.id ? { ...i, done: !item.done } : i)) })));
    void run(() => updateChecklistItem(item.id, { done: !item.done }));
  };
  const removeItem = (list: Checklist, item: ChecklistItem) =>
    void run(async () => {
      await deleteChecklistItem(item.id);
      toast("Item deleted", "ok", async () => {
        const again = await addChecklistItem(task.org_id, list.id, item.name, item.position);
        if (item.done) await updateChecklistItem(again.id, { done: true });
        reload();
      });
    });
  const removeList = (list: Checklist) =>
    void run(async () => {
      await deleteChecklist(list.id);
      toast(`Deleted “${list.name}”`, "ok", async () => {
        await recreateChecklist(task.org_id, task.id, list);
        reload();
      });
    });

  const data = lists.data ?? [];
  return (
    <div className="flex flex-col gap-4">
      {data.length === 0 && !lists.isPending && (
        <div className="text-sm">
          <p className="font-medium">No checklists on this task</p>
          <p className="text-muted">Use a checklist for the small steps that don't deserve their own task.</p>
        </div>
      )}
      {data.map((list) => {
        const done = list.items.filter((i) => i.done).length;
        const last = list.items.reduce((m, i) => Math.max(m, i.position), 0);
        return (
          <section key={list.id} aria-label={list.name} className="flex flex-col gap-1">
            <div className="flex items-center gap-2 text-sm font-medium">
              {canEdit ? <EditableName value={list.name} label="Checklist name" onSave={(v) => void run(() => renameChecklist(list.id, v))} /> : <span className="flex-1">{list.name}</span>}
              <span className="text-xs text-muted">
                {done}/{list.items.length}
              </span>
              {canEdit && (
                <button type="button" className="btn-ghost p-1" aria-label={`Delete the checklist ${list.name}`} onClick={() => removeList(list)}>
                  <Trash2 size={13} aria-hidden />
                </button>
              )}
            </div>
            <ProgressBar value={list.items.length ? (100 * done) / list.items.length : 0} />
            <ul className="flex flex-col">
              {list.items.map((item) => (
                <li key={item.id} className="flex items-center gap-2 py-0.5 text-sm">
                  <input type="checkbox" aria-label={`${item.name} done`} checked={!!item.done} disabled={!canEdit} onChange={() => toggle(item)} />
                  {canEdit ? <EditableName value={item.name} label="Item name" onSave={(v) => void run(() => updateChecklistItem(item.id, { name: v }))} /> : <span className="flex-1">{item.name}</span>}
                  {canEdit && (
                    <button type="button" className="btn-ghost p-0.5" aria-label={`Delete ${item.name}`} onClick={() => removeItem(list, item)}>
                      <X size={12} aria-hidden />
                    </button>
                  )}
                </li>
              ))}
            </ul>
            {canEdit && (
              <input
                className="input py-1 text-sm"
                aria-label={`Add an item to ${list.name}`}
                placeholder="Add an item, then press Enter"
                onKeyDown={(e) => {
                  const el = e.target as HTMLInputElement;
                  if (e.key !== "Enter" || !el.value.trim()) return;
                  const name = el.value.trim();
                  el.value = "";
                  void run(() => addChecklistItem(task.org_id, list.id, name, last + 1));
                }}
              />
            )}
          </section>
        );
      })}
      {canEdit &&
        (naming == null ? (
          <button type="button" className="btn-outline self-start" onClick={() => setNaming("")}>
            New checklist
          </button>
        ) : (
          <input
            autoFocus
            className="input text-sm"
            aria-label="Checklist name"
            placeholder="Checklist name"
            value={naming}
            onChange={(e) => setNaming(e.target.value)}
            onBlur={() => setNaming(null)}
            onKeyDown={(e) => {
              if (e.key === "Escape") setNaming(null);
              if (e.key !== "Enter" || !naming.trim()) return;
              const name = naming.trim();
              setNaming(null);
              void run(() => addChecklist(task.org_id, task.id, name));
            }}
          />
        ))}
    </div>
  );
}

/** The text shown when linking two tasks is refused. */
export function dependencyRefusal(e: unknown): string {
  const message = e instanceof Error ? e.message : "";
  if (/circular/i.test(message)) return "That link would create a circular dependency.";
  if (/duplicate|unique/i.test(message)) return "Those two are already linked.";
  return message || "Could not link those tasks.";
}

export function DependencyPanel({ task }: { task: Task }) {
  const env = useDrawerEnv();
  const access = useTaskAccess();
  const toast = useToast();
  const queries = useQueryClient();
  const key = wsKeys.dependencies(task.id);
  const deps = useQuery({ queryKey: key, queryFn: () => taskDependencies(task.id) });
  const canEdit = access.mayEdit(access.taskLevel(task));
  const [asking, setAsking] = useState<"waits_for" | "blocks" | null>(null);
  const [q, setQ] = useState("");
  const [found, setFound] = useState<Row[] | null>(null);
  const reload = (other?: string) => {
    void queries.invalidateQueries({ queryKey: key });
    if (other) void queries.invalidateQueries({ queryKey: wsKeys.dependencies(other) });
  };

  useEffect(() => {
    const text = q.trim();
    if (!asking || text.length < 2 || !env.org) {
      setFound(null);
      return;
    }
    let live = true;
    const timer = setTimeout(() => {
      searchEverything(env.org!.id, text, ["task"], 25)
        .then((rows) => live && setFound(rows.filter((r) => r.id !== task.id)))
        .catch(() => live && setFound([]));
    }, 200);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [q, asking, env.org, task.id]);

  const link = async (otherId: string) => {
    try {
      if (asking === "waits_for") await addDependency(task.org_id, otherId, task.id);
      else await addDependency(task.org_id, task.id, otherId);
      setAsking(null);
      setQ("");
    } catch (e) {
      toast(dependencyRefusal(e), "err");
    }
    reload(otherId);
  };
  const unlink = async (d: Dependency) => {
    try {
      await removeDependency(d.id);
      toast("Link removed", "ok", async () => {
        if (d.direction === "waits_for") await addDependency(task.org_id, d.other.id, task.id, d.type);
        else await addDependency(task.org_id, task.id, d.other.id, d.type);
        reload(d.other.id);
      });
    } catch (e) {
      toast(e instanceof Error && e.message ? e.message : "Could not remove it", "err");
    }
    reload(d.other.id);
  };

  const group = (direction: "waits_for" | "blocks", title: string, note: string) => {
    const rows = (deps.data ?? []).filter((d) => d.direction === direction);
    return (
      <section aria-label={title} className="flex flex-col gap-1">
        <h3 className="text-sm font-medium">{title}</h3>
        <p className="text-xs text-muted">{note}</p>
        {rows.map((d) => (
          <div key={d.id} className="flex items-center gap-2 text-sm">
            <span className="text-muted">#{d.other.ref ?? "?"}</span>
            <span className="min-w-0 flex-1 truncate">{d.other.name}</span>
            {canEdit && (
              <button type="button" className="btn-ghost p-0.5" aria-label={`Remove the link to ${d.other.name}`} onClick={() => void unlink(d)}>
                <X size={12} aria-hidden />
              </button>
            )}
          </div>
        ))}
        {canEdit && (
          <button type="button" className="btn-ghost self-start px-2 py-0.5 text-xs" onClick={() => setAsking(direction)}>
            Add
          </button>
        )}
      </section>
    );
  };

  return (
    <div className="flex flex-col gap-4">
      {group("waits_for", "Waits for", "These must finish before this task can start.")}
      {group("blocks", "Blocks", "These cannot start until this task is finished.")}
      {asking && (
        <div className="flex flex-col gap-1">
          <label className="text-sm">
            {asking === "waits_for" ? "Which task must finish first?" : "Which task does this block?"}
            <input autoFocus className="input mt-1" value={q} onChange={(e) => setQ(e.target.value)} onKeyDown={(e) => e.key === "Escape" && setAsking(null)} />
          </label>
          {q.trim().length < 2 ? (
            <p className="text-xs text-muted">Type at least two characters.</p>
          ) : found && found.length === 0 ? (
            <p className="text-xs text-muted">No matching task.</p>
          ) : (
            (found ?? []).map((r) => (
              <button key={String(r.id)} type="button" className="rounded px-2 py-1 text-left text-sm hover:bg-surface-hover" onClick={() => void link(String(r.id))}>
                {r.ref != null && <span className="text-muted">#{String(r.ref)} </span>}
                {String(r.title ?? r.name ?? "")}
              </button>
            ))
          )}
        </div>
      )}
    </div>
  );
}
