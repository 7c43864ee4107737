/** The Updates pane of Settings: the running version, automatic installs and looking now. */
import { RefreshCw } from "lucide-react";
import { classNames } from "../lib/ui";
import { updateController, useUpdateState, type UpdateState } from "../lib/updates";

function hourMinute(ms: number): string {
  const d = new Date(ms);
  return `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
}

function statusText(s: UpdateState): string | null {
  switch (s.phase) {
    case "checking":
      return "Looking…";
    case "installing":
      return `Downloading version ${s.version}…`;
    case "ready":
      return `Version ${s.version} is installed and starts the next time the program opens.`;
    case "available":
      return `Version ${s.version} is available.`;
    case "none":
      return `This is the newest version${s.checked != null ? ` (looked at ${hourMinute(s.checked)})` : ""}.`;
    default:
      return null;
  }
}

export function UpdatesPane() {
  const controller = updateController();
  const state = useUpdateState(controller);
  if (controller == null || state == null) return null;
  const busy = state.phase === "checking" || state.phase === "installing";
  const status = statusText(state);
  return (
    <div className="space-y-4">
      <h3 className="t-section">Updates</h3>
      <p className="text-sm">This is version {state.current ?? "…"}.</p>
      <div>
        <label className="flex items-center gap-2 text-sm">
          <input type="checkbox" checked={state.auto} onChange={(e) => void controller.setAuto(e.target.checked)} />
          Download and install new versions by themselves
        </label>
        <p className="t-meta mt-1">
          The program looks for one when it opens and every few hours. A new version takes over the next time it opens; nothing restarts
          without asking. Each one is checked to come from us before it is installed.
        </p>
      </div>
      <div className="flex flex-wrap items-center gap-3">
        <button
          type="button"
          className="btn-outline"
          disabled={busy || state.phase === "ready"}
          onClick={() => void controller.check(true)}
        >
          <RefreshCw size={14} aria-hidden="true" className={classNames(busy && "animate-spin")} /> Check for updates
        </button>
        {status && (
          <span className="t-meta" role="status">
            {status}
          </span>
        )}
        {state.phase === "ready" && (
          <button type="button" className="btn-primary" onClick={() => void controller.restart()}>
            Restart now
          </button>
        )}
        {state.phase === "available" && (
          <button type="button" className="btn-primary" onClick={() => void controller.install()}>
            Update
          </button>
        )}
      </div>
      {state.notes && (state.phase === "available" || state.phase === "installing" || state.phase === "ready") && (
        // Release notes come from the network: shown as text only.
        <p className="t-meta whitespace-pre-wrap">{state.notes}</p>
      )}
      {state.phase === "error" && (
        <p role="alert" className="text-sm text-red-600 dark:text-red-400">
          Updating did not work: {state.error}
        </p>
      )}
    </div>
  );
}
