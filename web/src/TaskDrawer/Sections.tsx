/** The row of tabs below the fields, each a section of the task. */
import { useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { taskChecklists, taskDependencies } from "../lib/workspace/details";
import { taskAttachments } from "../lib/workspace/files";
import { taskEmailLinks } from "../lib/workspace/history";
import { wsKeys } from "../lib/workspace/queryKeys";
import type { Task } from "../lib/workspace/tasks";
import { CommentsPanel, useComments } from "./Comments";
import { useSubtasks } from "./data";
import { ChecklistPanel, DependencyPanel } from "./Checklists";
import { FilesPanel } from "./Files";
import { ActivityPanel, EmailsPanel, GitPanel, StatusHistory, TaskStatistics, TimePanel } from "./History";
import { SubtaskList } from "./Subtasks";

type Tab = "Comments" | "Subtasks" | "Checklists" | "Dependencies" | "Files" | "Time" | "Statistics" | "History" | "Emails" | "Git" | "Activity";
const TABS: readonly Tab[] = ["Comments", "Subtasks", "Checklists", "Dependencies", "Files", "Time", "Statistics", "History", "Emails", "Git", "Activity"];

export function TaskSections({ task, onOpen }: { task: Task; onOpen: (id: string) => void }) {
  const [tab, setTab] = useState<Tab>("Comments");
  const comments = useComments(task.id);
  const subs = useSubtasks(task.id);
  const checklists = useQuery({ queryKey: wsKeys.checklists(task.id), queryFn: () => taskChecklists(task.id) });
  const deps = useQuery({ queryKey: wsKeys.dependencies(task.id), queryFn: () => taskDependencies(task.id) });
  const files = useQuery({ queryKey: wsKeys.files(task.id), queryFn: () => taskAttachments(task.id) });
  const emails = useQuery({ queryKey: wsKeys.emails(task.id), queryFn: () => taskEmailLinks(task.id) });
  const items = (checklists.data ?? []).flatMap((c) => c.items);
  const count = (n: number | undefined) => (n == null ? "" : ` ${n}`);
  const label: Record<Tab, string> = {
    Comments: `Comments${count(comments.data?.length)}`,
    Subtasks: `Subtasks${subs.data ? ` ${subs.data.filter((s) => s.status?.type === "closed").length}/${subs.data.length}` : ""}`,
    Checklists: `Checklists${checklists.data ? ` ${items.filter((i) => i.done).length}/${items.length}` : ""}`,
    Dependencies: `Dependencies${count(deps.data?.length)}`,
    Files: `Files${count(files.data?.length)}`,
    Time: "Time",
    Statistics: "Statistics",
    History: "History",
    Emails: `Emails${count(emails.data?.length)}`,
    Git: "Git",
    Activity: "Activity",
  };

  return (
    <section className="mt-5" aria-label="Sections of the task">
      <div role="tablist" aria-label="Sections" className="panel-scroll -mx-1 flex gap-0.5 overflow-x-auto border-b border-line px-1">
        {TABS.map((t) => (
          <button
            key={t}
            type="button"
            role="tab"
            id={`task-tab-${t}`}
            aria-selected={tab === t}
            aria-controls={`task-panel-${t}`}
            className={`shrink-0 whitespace-nowrap border-b-2 px-2.5 py-1.5 text-xs font-medium ${tab === t ? "border-brand-600 text-body" : "border-transparent text-muted hover:text-body"}`}
            onClick={() => setTab(t)}
          >
            {label[t]}
          </button>
        ))}
      </div>
      <div role="tabpanel" id={`task-panel-${tab}`} aria-labelledby={`task-tab-${tab}`} className="pt-3">
        {tab === "Comments" && <CommentsPanel task={task} />}
        {tab === "Subtasks" && <SubtaskList task={task} onOpen={onOpen} />}
        {tab === "Checklists" && <ChecklistPanel task={task} />}
        {tab === "Dependencies" && <DependencyPanel task={task} />}
        {tab === "Files" && <FilesPanel task={task} />}
        {tab === "Time" && <TimePanel task={task} />}
        {tab === "Statistics" && <TaskStatistics task={task} />}
        {tab === "History" && <StatusHistory task={task} />}
        {tab === "Emails" && <EmailsPanel task={task} />}
        {tab === "Git" && <GitPanel task={task} />}
        {tab === "Activity" && <ActivityPanel task={task} />}
      </div>
    </section>
  );
}
