/** One added calendar in the side panel: shown or not, fetched again, removed. */
import { useEffect, useState } from "react";
import { formatDistanceToNow } from "date-fns";
import { AlertTriangle, RefreshCw, Trash2 } from "lucide-react";
import { deviceCalendar, type CalendarSource } from "../lib/calendar/deviceCalendar";
import { refreshSource } from "../lib/calendar/feeds";
import { classNames, useToast } from "../lib/ui";

export function SourceRow({ source, note }: { source: CalendarSource; note?: string | null }) {
  const toast = useToast();
  const [busy, setBusy] = useState(false);
  const [confirm, setConfirm] = useState(false);
  const store = deviceCalendar();
  // The box follows the click at once; the saved record follows it.
  const [shown, setShown] = useState(source.enabled);
  useEffect(() => setShown(source.enabled), [source.enabled]);
  return (
    <div className="flex flex-col text-sm">
      <div className="flex items-center gap-2">
        <input
          type="checkbox"
          aria-label={`Show ${source.name}`}
          checked={shown}
          style={{ accentColor: source.colour }}
          onChange={() => {
            setShown(!shown);
            void store.saveSource({ ...source, enabled: !shown });
          }}
        />
        <span className="min-w-0 flex-1 truncate" title={source.url ?? "Imported from a file"}>
          {source.name}
        </span>
        {source.url && (
          <button
            type="button"
            className="btn-ghost p-1"
            aria-label={`Refresh ${source.name}`}
            title="Fetch it again now"
            disabled={busy}
            onClick={() => {
              setBusy(true);
              void refreshSource(source).finally(() => setBusy(false));
            }}
          >
            <RefreshCw size={14} aria-hidden className={classNames(busy && "animate-spin")} />
          </button>
        )}
        <button
          type="button"
          className={confirm ? "btn-danger px-2 py-0.5 text-xs" : "btn-ghost p-1"}
          aria-label={confirm ? "Remove" : `Remove ${source.name}`}
          onBlur={() => setConfirm(false)}
          onClick={() => {
            if (!confirm) return setConfirm(true);
            void store.deleteSource(source.id).then(() => toast(`${source.name} removed from this device`));
          }}
        >
          {confirm ? "Remove" : <Trash2 size={14} aria-hidden />}
        </button>
      </div>
      {source.error ? (
        <span className="flex items-center gap-1 pl-5 text-xs text-red-700 dark:text-red-400">
          <AlertTriangle size={12} aria-hidden />
          {source.error}
        </span>
      ) : source.url && source.fetchedAt ? (
        <span className="pl-5 text-xs text-muted">Updated {formatDistanceToNow(new Date(source.fetchedAt), { addSuffix: true })}</span>
      ) : null}
      {note && <span className="pl-5 text-xs text-muted">{note}</span>}
    </div>
  );
}
