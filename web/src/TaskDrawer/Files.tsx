/** Files attached to a task: upload one after the other, open through the browser once the address is known, delete. */
import { useEffect, useRef, useState } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Trash2 } from "lucide-react";
import { useToast } from "../lib/ui/Toast";
import { relativeTime } from "../lib/ui/helpers";
import { attachmentUrl, deleteAttachment, taskAttachments, uploadTaskFile, type Attachment } from "../lib/workspace/files";
import { wsKeys } from "../lib/workspace/queryKeys";
import type { Task } from "../lib/workspace/tasks";
import { failText } from "./assign";
import { openOutside, useDrawerEnv, useTaskAccess } from "./env";

export const FILE_LIMIT_MB = 25;
const FILE_LIMIT = FILE_LIMIT_MB * 1024 * 1024;

/** The files small enough to upload, and the message about the others (null when none is too large). */
export function splitBySize<T extends { name: string; size: number }>(files: readonly T[]): { ok: T[]; message: string | null } {
  const big = files.filter((f) => f.size > FILE_LIMIT);
  const ok = files.filter((f) => f.size <= FILE_LIMIT);
  if (big.length === 0) return { ok, message: null };
  const who = big.length === 1 ? `"${big[0]!.name}" is` : `${big.length} files are`;
  return { ok, message: `${who} over the ${FILE_LIMIT_MB} MB limit. Link to it from the description instead.` };
}

export function FilesPanel({ task }: { task: Task }) {
  const env = useDrawerEnv();
  const access = useTaskAccess();
  const toast = useToast();
  const queries = useQueryClient();
  const key = wsKeys.files(task.id);
  const drive = !!env.org?.drive_folder_id;
  const [pollUntil, setPollUntil] = useState(0);
  const files = useQuery({
    queryKey: key,
    queryFn: () => taskAttachments(task.id),
    refetchInterval: (q) =>
      drive && Date.now() < pollUntil && (q.state.data ?? []).some((f) => f.provider !== "drive") ? 3000 : false,
  });
  const canEdit = access.mayEdit(access.taskLevel(task));
  const [busy, setBusy] = useState(false);
  const picker = useRef<HTMLInputElement>(null);
  const [dragOver, setDragOver] = useState(false);

  const upload = async (list: File[]) => {
    if (!env.userId) return;
    const { ok, message } = splitBySize(list);
    if (message) toast(message, "err");
    if (ok.length === 0) return;
    setBusy(true);
    try {
      for (const f of ok) {
        await uploadTaskFile(task.org_id, task.id, { name: f.name, type: f.type, size: f.size, data: f }, env.userId);
      }
    } catch (e) {
      toast(failText(e, "Upload failed"), "err");
    } finally {
      setBusy(false);
      if (drive) setPollUntil(Date.now() + 120_000);
      void queries.invalidateQueries({ queryKey: key });
      void queries.invalidateQueries({ queryKey: wsKeys.taskLists });
    }
  };

  const open = async (f: Attachment) => {
    try {
      openOutside(env, await attachmentUrl(f));
    } catch (e) {
      toast(failText(e, "Could not open that file"), "err");
    }
  };

  const remove = async (f: Attachment) => {
    try {
      await deleteAttachment(f);
    } catch (e) {
      toast(failText(e, "Could not remove it"), "err");
    }
    void queries.invalidateQueries({ queryKey: key });
  };

  useEffect(() => {
    if (!pollUntil) return;
    const t = setTimeout(() => setPollUntil(0), Math.max(0, pollUntil - Date.now()));
    return () => clearTimeout(t);
  }, [pollUntil]);

  return (
    <div className="flex flex-col gap-3">
      {canEdit && (
        <button
          type="button"
          className={`flex flex-col items-center gap-1 rounded-lg border-2 border-dashed px-4 py-5 text-sm ${dragOver ? "border-brand-500 bg-surface-active" : "border-line-strong text-muted"}`}
          disabled={busy}
          onClick={() => picker.current?.click()}
          onDragOver={(e) => {
            e.preventDefault();
            setDragOver(true);
          }}
          onDragLeave={() => setDragOver(false)}
          onDrop={(e) => {
            e.preventDefault();
            e.stopPropagation();
            setDragOver(false);
            void upload([...e.dataTransfer.files]);
          }}
        >
          {busy ? (drive ? "Uploading to Google Drive…" : "Uploading…") : `Drop files here, or click to choose (max ${FILE_LIMIT_MB} MB each)`}
          {drive && !busy && <span className="text-xs">Files go to this workspace's Google Drive folder.</span>}
        </button>
      )}
      <input
        ref={picker}
        type="file"
        multiple
        hidden
        aria-label="Choose files"
        onChange={(e) => {
          const list = [...(e.target.files ?? [])];
          e.target.value = "";
          void upload(list);
        }}
      />
      {(files.data ?? []).length === 0 && !files.isPending && <p className="text-sm text-muted">No files attached.</p>}
      <ul className="flex flex-col">
        {(files.data ?? []).map((f) => (
          <li key={f.id} className="flex items-center gap-2 border-b border-line py-1.5 text-sm last:border-b-0">
            <button type="button" className="min-w-0 flex-1 truncate text-left text-brand-600 hover:underline" onClick={() => void open(f)}>
              {f.name}
            </button>
            {f.provider === "drive" && <span className="badge">Drive</span>}
            <span className="shrink-0 text-xs text-muted">{Math.max(1, Math.round((f.size_bytes ?? 0) / 1024))} KB</span>
            <span className="hidden shrink-0 text-xs text-muted sm:inline">{relativeTime(f.created_at)}</span>
            {canEdit && (
              <button type="button" className="btn-ghost p-1" aria-label={`Delete ${f.name}`} onClick={() => void remove(f)}>
                <Trash2 size={13} aria-hidden />
              </button>
            )}
          </li>
        ))}
      </ul>
    </div>
  );
}
