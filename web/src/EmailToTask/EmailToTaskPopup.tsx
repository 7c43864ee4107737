/** The dialog's body: who is signed in, the meeting offer, and the two ways to turn the message into work. */
import { useEffect, useState, type KeyboardEvent } from "react";
import { useQuery } from "@tanstack/react-query";
import { errorText } from "../lib/errors/errorText";
import { classNames, Spinner } from "../lib/ui";
import { wsKeys } from "../lib/workspace/queryKeys";
import { listWorkspaces, type Workspace } from "../lib/workspace/workspaces";
import { AddToTaskForm } from "./AddToTaskForm";
import type { MailHostItem } from "./mailHostItem";
import { MeetingSection } from "./MeetingSection";
import { NewTaskForm } from "./NewTaskForm";
import { TaskDoneView, type TaskDone } from "./TaskDoneView";
import { useAuth } from "../lib/workspace/providers/AuthProvider";
import { useHost } from "../lib/workspace/providers/host";
import { WorkspaceSignIn } from "../SignIn";
import { readLastChoice, saveLastChoice } from "./lastChoice";

type Tab = "new" | "add";
const TABS: { id: Tab; label: string }[] = [
  { id: "new", label: "New task" },
  { id: "add", label: "Add to a task" },
];

/** The user's workspaces and the one chosen: the remembered one while the user still has it, else the first. */
function useWorkspaceChoice(userId: string | null) {
  const orgs = useQuery({
    queryKey: wsKeys.workspaces(userId ?? ""),
    queryFn: () => listWorkspaces(userId),
    enabled: userId != null,
  });
  const [picked, setPicked] = useState<string | null>(() => readLastChoice().org ?? null);
  const list: Workspace[] = orgs.data ?? [];
  const org = list.find((o) => o.id === picked) ?? list[0] ?? null;
  const choose = (id: string) => {
    setPicked(id);
    saveLastChoice({ org: id });
  };
  return { orgs, list, org, choose };
}

function useItem(): { item: MailHostItem | null; loading: boolean } {
  const host = useHost<MailHostItem>();
  const [state, setState] = useState<{ item: MailHostItem | null; loading: boolean }>({ item: null, loading: true });
  useEffect(() => {
    let live = true;
    host.read().then(
      (item) => live && setState({ item, loading: false }),
      () => live && setState({ item: null, loading: false }),
    );
    return () => {
      live = false;
    };
  }, [host]);
  return state;
}

export function EmailToTaskPopup() {
  const host = useHost<MailHostItem>();
  const auth = useAuth();
  const userId = auth.session?.user.id ?? null;
  const email = auth.user?.email ?? auth.session?.user.email ?? null;
  const { item, loading } = useItem();
  const choice = useWorkspaceChoice(userId);
  const [tab, setTab] = useState<Tab>("new");
  const [done, setDone] = useState<TaskDone | null>(null);
  const meeting = item?.links[0];

  const onTabKey = (e: KeyboardEvent) => {
    if (e.key !== "ArrowRight" && e.key !== "ArrowLeft") return;
    e.preventDefault();
    const next = tab === "new" ? "add" : "new";
    setTab(next);
    document.getElementById(`email-task-tab-${next}`)?.focus();
  };

  let body;
  if (auth.loading) body = <Spinner />;
  else if (!userId) body = <WorkspaceSignIn />;
  else if (done) body = <TaskDoneView done={done} onBack={() => setDone(null)} onClose={() => host.close?.()} />;
  else if (loading) body = <Spinner />;
  else if (!item) body = <p className="text-muted">{host.noEmail}</p>;
  else if (choice.orgs.isPending) body = <Spinner />;
  else if (choice.orgs.isError)
    body = (
      <p role="alert" className="text-sm text-red-700 dark:text-red-400">
        {errorText(choice.orgs.error)}
      </p>
    );
  else if (!choice.org) body = <p className="text-sm text-muted">You are not in any Varnoke workspace yet.</p>;
  else {
    const orgId = choice.org.id;
    body = (
      <>
        {choice.list.length > 1 && (
          <label className="mb-3 flex flex-col gap-1 text-sm">
            <span className="font-medium">Workspace</span>
            <select className="input" value={orgId} onChange={(e) => choice.choose(e.target.value)}>
              {choice.list.map((o) => (
                <option key={o.id} value={o.id}>
                  {o.name}
                </option>
              ))}
            </select>
          </label>
        )}
        <div role="tablist" aria-label="Make a task" className="mb-3 flex gap-1 border-b border-line" onKeyDown={onTabKey}>
          {TABS.map((t) => (
            <button
              key={t.id}
              id={`email-task-tab-${t.id}`}
              type="button"
              role="tab"
              aria-selected={tab === t.id}
              aria-controls="email-task-panel"
              tabIndex={tab === t.id ? 0 : -1}
              onClick={() => setTab(t.id)}
              className={classNames(
                "-mb-px whitespace-nowrap border-b-2 px-3 py-2 text-sm",
                tab === t.id ? "border-accent-500 font-medium text-body" : "border-transparent text-muted hover:text-body",
              )}
            >
              {t.label}
            </button>
          ))}
        </div>
        <div id="email-task-panel" role="tabpanel" aria-labelledby={`email-task-tab-${tab}`}>
          {tab === "new" ? (
            <NewTaskForm key={orgId} item={item} orgId={orgId} userId={userId} onDone={setDone} />
          ) : (
            <AddToTaskForm key={orgId} item={item} orgId={orgId} userId={userId} onDone={setDone} />
          )}
        </div>
      </>
    );
  }

  return (
    <div className="flex flex-col">
      <div className="mb-3 flex items-center gap-2 text-sm">
        <img src="./mail-favicon.svg" alt="" className="h-5 w-5" />
        <span className="font-medium">Varnoke</span>
        {userId && email && <span className="ml-auto truncate text-muted">{email}</span>}
      </div>
      {item && meeting && !done && <MeetingSection item={item} link={meeting} />}
      {body}
    </div>
  );
}
