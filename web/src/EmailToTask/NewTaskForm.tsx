/** "New task": a task in a chosen list, made from the message. */
import { useMemo, useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { errorText } from "../lib/errors/errorText";
import { useToast } from "../lib/ui";
import { emlFileName, senderName, taskDescriptionText, taskTitleFromSubject } from "../lib/workspace/emailToTask";
import { wsKeys } from "../lib/workspace/queryKeys";
import { createTask } from "../lib/workspace/tasks";
import { workspaceTree } from "../lib/workspace/workspaces";
import { AttachChoice, attachChosenFiles, defaultAttach, type AttachState } from "./AttachChoice";
import { dueDateIso, listGroups } from "./listChoice";
import type { MailHostItem } from "./mailHostItem";
import type { TaskDone } from "./TaskDoneView";
import { readLastChoice, saveLastChoice } from "./lastChoice";

export function NewTaskForm({
  item,
  orgId,
  userId,
  onDone,
}: {
  item: MailHostItem;
  orgId: string;
  userId: string;
  onDone: (done: TaskDone) => void;
}) {
  const toast = useToast();
  const tree = useQuery({ queryKey: wsKeys.tree(orgId), queryFn: () => workspaceTree(orgId) });
  const groups = useMemo(() => (tree.data ? listGroups(tree.data) : []), [tree.data]);
  const [picked, setPicked] = useState<string | null>(null);
  const remembered = readLastChoice().list;
  const listId = picked ?? (remembered && groups.some((g) => g.lists.some((l) => l.id === remembered)) ? remembered : "");
  const [title, setTitle] = useState(() => taskTitleFromSubject(item.header.subject, senderName(item.header.author)));
  const [description, setDescription] = useState(() => taskDescriptionText(item.facts));
  const [due, setDue] = useState("");
  const [attach, setAttach] = useState<AttachState>(() => defaultAttach(item));
  const [busy, setBusy] = useState(false);
  const emlName = emlFileName(item.header.subject);

  const create = async () => {
    const list = groups.flatMap((g) => g.lists).find((l) => l.id === listId);
    if (!list) return;
    setBusy(true);
    try {
      const dueDate = due ? dueDateIso(due) : null;
      const task = await createTask({
        org_id: orgId,
        list_id: list.id,
        name: title.trim(),
        description: description.trim() || null,
        ...(dueDate ? { due_date: dueDate } : {}),
      });
      saveLastChoice({ org: orgId, list: list.id });
      const outcome = await attachChosenFiles(item, attach, emlName, { orgId, taskId: task.id, userId });
      onDone({
        taskId: task.id,
        title: task.ref != null ? `#${task.ref} ${task.name}` : task.name,
        place: `${list.spaceName} › ${list.label}`,
        comment: null,
        ...outcome,
      });
    } catch (e) {
      toast(errorText(e) || "Could not make the task", "err");
    } finally {
      setBusy(false);
    }
  };

  return (
    <form
      className="flex flex-col gap-3 text-sm"
      onSubmit={(e) => {
        e.preventDefault();
        if (!busy && listId && title.trim()) void create();
      }}
    >
      <label className="flex flex-col gap-1">
        <span className="font-medium">List</span>
        <select className="input" value={listId} onChange={(e) => setPicked(e.target.value)}>
          <option value="">{tree.isPending ? "Loading…" : "Choose a list…"}</option>
          {groups.map((g, i) => (
            <optgroup key={i} label={g.spaceName}>
              {g.lists.map((l) => (
                <option key={l.id} value={l.id}>
                  {l.label}
                </option>
              ))}
            </optgroup>
          ))}
        </select>
      </label>
      {tree.isError && (
        <p role="alert" className="text-red-700 dark:text-red-400">
          {errorText(tree.error)}
        </p>
      )}
      <label className="flex flex-col gap-1">
        <span className="font-medium">Task</span>
        <input className="input" value={title} maxLength={200} onChange={(e) => setTitle(e.target.value)} />
      </label>
      <label className="flex flex-col gap-1">
        <span className="font-medium">Description</span>
        <textarea className="input min-h-32 resize-y font-mono text-xs" value={description} onChange={(e) => setDescription(e.target.value)} />
      </label>
      <label className="flex flex-col gap-1">
        <span className="font-medium">
          Due <span className="font-normal text-muted">(optional)</span>
        </span>
        <input className="input w-44" type="date" value={due} onChange={(e) => setDue(e.target.value)} />
      </label>
      <AttachChoice item={item} emlName={emlName} state={attach} onChange={setAttach} />
      <button type="submit" className="btn-primary self-start" disabled={busy || !listId || !title.trim()}>
        Create task
      </button>
    </form>
  );
}
