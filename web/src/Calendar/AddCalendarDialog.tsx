/** "Add a calendar": a calendar by its link, or a calendar file. */
import { useState } from "react";
import { addSource, checkFeedLink, isCalendarText, nameFromLink } from "../lib/calendar/feeds";
import { errorText } from "../lib/errors/errorText";
import { Modal, useToast } from "../lib/ui";

export function AddCalendarDialog({ open, onClose, taken }: { open: boolean; onClose: () => void; taken: string[] }) {
  const toast = useToast();
  const [link, setLink] = useState("");
  const [name, setName] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const close = () => {
    setLink("");
    setName("");
    setError(null);
    onClose();
  };
  const run = async (work: () => Promise<string>) => {
    setBusy(true);
    setError(null);
    try {
      toast(await work());
      close();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  const addLink = () =>
    run(async () => {
      const checked = checkFeedLink(link);
      if (!checked.ok) throw new Error(checked.error);
      const chosen = name.trim() || nameFromLink(checked.link);
      await addSource({ name: chosen, url: checked.link, ics: null, taken });
      return `${chosen} added`;
    });
  const importFile = (file: File) =>
    run(async () => {
      const text = await file.text();
      if (!isCalendarText(text)) throw new Error(`${file.name} is not a calendar file (.ics).`);
      const chosen = name.trim() || file.name.replace(/\.ics$/i, "");
      await addSource({ name: chosen, url: null, ics: text, taken });
      return `${chosen} imported`;
    });
  return (
    <Modal
      open={open}
      onClose={close}
      title="Add a calendar"
      description="Your country’s public holidays, your Google, Outlook or iCloud calendar by its link, or a calendar file."
      footer={
        <button type="button" className="btn-ghost ml-auto" onClick={close}>
          Cancel
        </button>
      }
    >
      <div className="flex flex-col gap-4 text-sm">
        <form
          className="flex flex-col gap-2"
          onSubmit={(e) => {
            e.preventDefault();
            if (link.trim() && !busy) void addLink();
          }}
        >
          <h3 className="font-medium">Or any calendar, by its link</h3>
          <input className="input" aria-label="Calendar link" placeholder="https://… or webcal://…" value={link} onChange={(e) => setLink(e.target.value)} />
          <input className="input" aria-label="Name" placeholder="Name (optional)" value={name} onChange={(e) => setName(e.target.value)} />
          <button type="submit" className="btn-primary self-start" disabled={busy || !link.trim()}>
            Add
          </button>
        </form>
        <label className="flex flex-col gap-1">
          <span className="font-medium">Import a .ics file</span>
          <input
            type="file"
            accept=".ics,text/calendar"
            onChange={(e) => {
              const f = e.target.files?.[0];
              e.target.value = "";
              if (f) void importFile(f);
            }}
          />
        </label>
        {error && (
          <p role="alert" className="text-red-700 dark:text-red-400">
            {error}
          </p>
        )}
        <p className="text-xs text-muted">
          The link is fetched through Varnoke, because Google, Outlook and iCloud do not let a web page read them directly. Varnoke passes the calendar on and keeps neither the link nor the calendar. Refreshed when you open the
          calendar, and every half hour while it is open.
        </p>
      </div>
    </Modal>
  );
}
