/** The dialog that names a new group or renames one. */
import { useState } from "react";
import { Modal } from "../lib/ui";
import { errorText } from "../lib/errors/errorText";
import { saveGroup } from "../lib/contacts/addressBook";
import { sql } from "./contactsData";

export interface GroupDialogProps {
  /** The group being renamed (id and name), or a new one (no id). */
  start: { id: string | null; name: string };
  onClose: () => void;
  onDone: (id: string, name: string, renamed: boolean) => void;
}

export function GroupDialog({ start, onClose, onDone }: GroupDialogProps) {
  const [name, setName] = useState(start.name);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const renaming = start.id !== null;

  const submit = async () => {
    if (name.trim() === "" || busy) return;
    setBusy(true);
    try {
      const id = await saveGroup(sql(), { id: start.id, name });
      onDone(id, name.trim(), renaming);
    } catch (e) {
      setError(errorText(e));
      setBusy(false);
    }
  };

  return (
    <Modal
      open
      onClose={onClose}
      title={renaming ? "Rename the group" : "New group"}
      width="max-w-sm"
      footer={
        <div className="flex justify-end gap-2">
          <button type="button" className="btn-ghost" onClick={onClose}>
            Cancel
          </button>
          <button type="submit" form="contact-group-form" className="btn-primary" disabled={name.trim() === "" || busy}>
            {renaming ? "Rename" : "Make it"}
          </button>
        </div>
      }
    >
      <form
        id="contact-group-form"
        onSubmit={(e) => {
          e.preventDefault();
          void submit();
        }}
      >
        <input
          className="input w-full"
          aria-label="Group name"
          placeholder="Name, such as Project partners"
          value={name}
          onChange={(e) => {
            setName(e.target.value);
            setError(null);
          }}
        />
        {error && (
          <p role="alert" className="mt-2 text-sm text-red-600 dark:text-red-400">
            {error}
          </p>
        )}
      </form>
    </Modal>
  );
}
