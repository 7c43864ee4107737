/** What was made: the task, the comment and the files, with a way back and a way out. */
import type { AttachOutcome } from "./AttachChoice";
import { taskPageUrl, useHost } from "../lib/workspace/providers/host";

export interface TaskDone extends AttachOutcome {
  taskId: string;
  title: string;
  place: string;
  comment: string | null;
}

export function TaskDoneView({ done, onBack, onClose }: { done: TaskDone; onBack: () => void; onClose: () => void }) {
  const host = useHost();
  return (
    <div role="status" className="flex flex-col gap-2 text-sm">
      <p className="t-section">{done.title}</p>
      {done.place && <p className="text-muted">{done.place}</p>}
      {done.comment != null && <p>Comment added: {done.comment}</p>}
      {done.attached.map((name, i) => (
        <p key={`a${i}`}>Attached {name}</p>
      ))}
      {done.failed.map((name, i) => (
        <p key={`f${i}`} className="text-red-700 dark:text-red-400">
          Could not attach {name}
        </p>
      ))}
      <div className="mt-2 flex flex-wrap gap-2">
        <button type="button" className="btn-primary" onClick={() => host.openLink(taskPageUrl(done.taskId))}>
          Open in Varnoke
        </button>
        <button type="button" className="btn-outline" onClick={onBack}>
          Back
        </button>
        <button type="button" className="btn-ghost" onClick={onClose}>
          Close
        </button>
      </div>
    </div>
  );
}
