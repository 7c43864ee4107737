/** What goes to the task besides text: the message itself and the attachments the user ticks. */
import { attachable, attachSizeText, MAX_ATTACHMENT_MB } from "../lib/workspace/emailToTask";
import { uploadTaskFile } from "../lib/workspace/files";
import type { MailHostFile, MailHostItem } from "./mailHostItem";

export interface AttachState {
  email: boolean;
  /** Keys of the ticked attachments. */
  files: ReadonlySet<string>;
}

/** The message ticked, and every attachment within the limit. */
export function defaultAttach(item: MailHostItem): AttachState {
  return { email: attachable(item.emailSize), files: new Set(item.files.filter((f) => attachable(f.size)).map((f) => f.key)) };
}

export function somethingToAttach(item: MailHostItem, state: AttachState): boolean {
  return (state.email && attachable(item.emailSize)) || item.files.some((f) => state.files.has(f.key) && attachable(f.size));
}

export function AttachChoice({
  item,
  emlName,
  state,
  onChange,
}: {
  item: MailHostItem;
  emlName: string;
  state: AttachState;
  onChange: (next: AttachState) => void;
}) {
  const emailFits = attachable(item.emailSize);
  const toggle = (file: MailHostFile, on: boolean) => {
    const files = new Set(state.files);
    if (on) files.add(file.key);
    else files.delete(file.key);
    onChange({ ...state, files });
  };
  return (
    <fieldset className="flex min-w-0 flex-col gap-1.5 text-sm">
      <legend className="mb-1 font-medium">Attach</legend>
      <label className={emailFits ? "flex items-center gap-2" : "flex items-center gap-2 text-muted"}>
        <input type="checkbox" disabled={!emailFits} checked={emailFits && state.email} onChange={(e) => onChange({ ...state, email: e.target.checked })} />
        <span className="min-w-0 truncate" title={emlName}>
          The email itself <span className="text-muted">({emlName})</span>
        </span>
        {!emailFits && <span className="shrink-0 text-xs text-muted">over {MAX_ATTACHMENT_MB} MB</span>}
      </label>
      {item.files.map((file) => {
        const fits = attachable(file.size);
        return (
          <label key={file.key} className={fits ? "flex items-center gap-2" : "flex items-center gap-2 text-muted"}>
            <input type="checkbox" disabled={!fits} checked={fits && state.files.has(file.key)} onChange={(e) => toggle(file, e.target.checked)} />
            <span className="min-w-0 truncate" title={file.name}>
              {file.name}
            </span>
            <span className="shrink-0 text-xs text-muted">{fits ? attachSizeText(file.size) : `over ${MAX_ATTACHMENT_MB} MB`}</span>
          </label>
        );
      })}
    </fieldset>
  );
}

/** The bytes of a file (through a reader where the platform's files cannot give them directly). */
function fileBytes(file: File): Promise<Uint8Array> {
  if (typeof file.arrayBuffer === "function") return file.arrayBuffer().then((b) => new Uint8Array(b));
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new Uint8Array(reader.result as ArrayBuffer));
    reader.onerror = () => reject(reader.error ?? new Error(`Could not read ${file.name}`));
    reader.readAsArrayBuffer(file);
  });
}

export interface AttachOutcome {
  attached: string[];
  failed: string[];
}

/**
 * Uploads the message file (when ticked), then each ticked attachment, one
 * after the other; a failure is noted and the next one is tried. A file over
 * the limit is never sent, whatever the choice says.
 */
export async function attachChosenFiles(
  item: MailHostItem,
  state: AttachState,
  emlName: string,
  target: { orgId: string; taskId: string; userId: string },
): Promise<AttachOutcome> {
  const files: File[] = [];
  if (state.email && attachable(item.emailSize)) files.push(item.emailFile(emlName));
  for (const entry of item.files) if (state.files.has(entry.key) && attachable(entry.size)) files.push(item.file(entry));
  const outcome: AttachOutcome = { attached: [], failed: [] };
  for (const file of files) {
    if (!attachable(file.size)) {
      outcome.failed.push(file.name);
      continue;
    }
    try {
      const data = await fileBytes(file);
      await uploadTaskFile(target.orgId, target.taskId, { name: file.name, type: file.type, size: file.size, data }, target.userId);
      outcome.attached.push(file.name);
    } catch {
      outcome.failed.push(file.name);
    }
  }
  return outcome;
}
