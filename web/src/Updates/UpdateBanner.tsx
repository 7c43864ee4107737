/** The one-line strip above the main window while a new version is offered, downloading or installed. */
import { RefreshCw } from "lucide-react";
import { classNames } from "../lib/ui";
import { updateController, useUpdateState } from "../lib/updates";

export function UpdateBanner() {
  const controller = updateController();
  const state = useUpdateState(controller);
  if (controller == null || state == null) return null;
  const { phase, version } = state;
  if (!(phase === "ready" || phase === "available" || phase === "installing") || !version || state.dismissed === version) return null;
  return (
    <div role="status" aria-label="Update" className="flex items-center gap-3 border-b border-line bg-brand-50 px-4 py-1.5 text-sm text-brand-900 dark:bg-brand-950 dark:text-brand-100">
      <RefreshCw size={14} aria-hidden="true" className={classNames("shrink-0", phase === "installing" && "animate-spin")} />
      <span className="min-w-0 flex-1 truncate">
        {phase === "ready"
          ? `Version ${version} is installed. It starts the next time the program opens.`
          : phase === "available"
            ? `Version ${version} is available.`
            : `Downloading version ${version}…`}
      </span>
      {phase === "ready" && (
        <button type="button" className="btn-primary px-2 py-0.5" onClick={() => void controller.restart()}>
          Restart now
        </button>
      )}
      {phase === "available" && (
        <button type="button" className="btn-primary px-2 py-0.5" onClick={() => void controller.install()}>
          Update
        </button>
      )}
      {phase !== "installing" && (
        <button type="button" className="btn-ghost px-2 py-0.5" onClick={() => controller.dismiss()}>
          Later
        </button>
      )}
    </div>
  );
}
