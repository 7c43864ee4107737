/** "Add to a task": a comment and files on a task found by name or number. */
import { useEffect, useState } from "react";
import { errorText } from "../lib/errors/errorText";
import { useToast } from "../lib/ui";
import { searchTasks } from "../lib/workspace/access";
import { addComment } from "../lib/workspace/details";
import { emlFileName, taskCommentText } from "../lib/workspace/emailToTask";
import { AttachChoice, attachChosenFiles, defaultAttach, somethingToAttach, type AttachState } from "./AttachChoice";
import type { MailHostItem } from "./mailHostItem";
import type { TaskDone } from "./TaskDoneView";

export const SEARCH_DELAY_MS = 250;

interface Found {
  id: string;
  ref: number | null;
  name: string;
  space: string;
  list: string;
  status: string;
}

const text = (v: unknown) => (typeof v === "string" ? v : v == null ? "" : String(v));

function found(row: Record<string, unknown>): Found {
  const ref = typeof row.ref === "number" ? row.ref : row.ref == null ? null : Number(row.ref);
  return {
    id: text(row.id),
    ref: Number.isFinite(ref) ? ref : null,
    name: text(row.name),
    space: text(row.space_name),
    list: text(row.list_name),
    status: text(row.status_name),
  };
}

const refName = (t: Found) => (t.ref != null ? `#${t.ref} ${t.name}` : t.name);

/** The matches of a search, asked for 250 ms after the last keystroke from two characters on. */
function useTaskSearch(orgId: string, query: string): { rows: Found[] | null; error: string | null } {
  const [state, setState] = useState<{ rows: Found[] | null; error: string | null }>({ rows: null, error: null });
  useEffect(() => {
    const q = query.trim();
    if (q.length < 2) {
      setState({ rows: null, error: null });
      return;
    }
    let live = true;
    const timer = setTimeout(() => {
      searchTasks(orgId, q).then(
        (got) => live && setState({ rows: got.map(found), error: null }),
        (e) => live && setState({ rows: null, error: errorText(e) }),
      );
    }, SEARCH_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [orgId, query]);
  return state;
}

export function AddToTaskForm({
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
  const [query, setQuery] = useState("");
  const [task, setTask] = useState<Found | null>(null);
  const [withComment, setWithComment] = useState(true);
  const [attach, setAttach] = useState<AttachState>(() => defaultAttach(item));
  const [busy, setBusy] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const search = useTaskSearch(orgId, query);
  const emlName = emlFileName(item.header.subject);

  const add = async (target: Found) => {
    if (!withComment && !somethingToAttach(item, attach)) {
      setProblem("Choose something to add: a comment or a file.");
      return;
    }
    setProblem(null);
    setBusy(true);
    try {
      let comment: string | null = null;
      if (withComment) {
        const posted = await addComment(orgId, target.id, userId, taskCommentText(item.facts));
        comment = (typeof posted.body === "string" ? posted.body : "").split("\n")[0] ?? "";
      }
      const outcome = await attachChosenFiles(item, attach, emlName, { orgId, taskId: target.id, userId });
      onDone({ taskId: target.id, title: refName(target), place: placeOf(target), comment, ...outcome });
    } catch (e) {
      toast(errorText(e) || "Could not add to that task", "err");
    } finally {
      setBusy(false);
    }
  };

  if (task) {
    return (
      <div className="flex flex-col gap-3 text-sm">
        <div className="flex items-start gap-2">
          <div className="min-w-0 flex-1">
            <p className="font-medium">{refName(task)}</p>
            <p className="text-xs text-muted">{placeOf(task)}</p>
          </div>
          <button type="button" className="btn-ghost" onClick={() => setTask(null)}>
            Change
          </button>
        </div>
        <label className="flex items-center gap-2">
          <input type="checkbox" checked={withComment} onChange={(e) => setWithComment(e.target.checked)} />
          Add a comment with what the email says
        </label>
        <AttachChoice item={item} emlName={emlName} state={attach} onChange={setAttach} />
        {problem && (
          <p role="alert" className="text-red-700 dark:text-red-400">
            {problem}
          </p>
        )}
        <button type="button" className="btn-primary self-start" disabled={busy} onClick={() => void add(task)}>
          {task.ref != null ? `Add to #${task.ref}` : "Add to the task"}
        </button>
      </div>
    );
  }

  return (
    <div className="flex flex-col gap-2 text-sm">
      <input
        className="input"
        type="search"
        aria-label="Find a task by name or number"
        placeholder="Find a task by name or number"
        autoFocus
        value={query}
        onChange={(e) => setQuery(e.target.value)}
      />
      {search.error && (
        <p role="alert" className="text-red-700 dark:text-red-400">
          {search.error}
        </p>
      )}
      {search.rows && search.rows.length === 0 && <p className="text-muted">No task matches.</p>}
      {search.rows && search.rows.length > 0 && (
        <ul aria-label="Matching tasks" className="flex max-h-64 flex-col overflow-y-auto panel-scroll">
          {search.rows.map((t) => (
            <li key={t.id}>
              <button type="button" className="w-full rounded px-2 py-1.5 text-left hover:bg-ground focus-visible:bg-ground" onClick={() => setTask(t)}>
                <span className="block truncate font-medium">{refName(t)}</span>
                <span className="block truncate text-xs text-muted">{placeOf(t)}</span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

function placeOf(t: Found): string {
  return `${t.space} › ${t.list}${t.status ? ` · ${t.status}` : ""}`;
}
