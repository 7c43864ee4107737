/**
 * The outermost error boundary: a screen that fails while drawing is replaced
 * by a readable message and reported. A missing script file after an update
 * reloads the page once per session.
 */
import { Component, type ErrorInfo, type ReactNode } from "react";
import { reportClientError } from "../lib/report/reportClientError";
import { isChunkLoadError, reloadFresh, staleReloadDone } from "./staleBuild";

interface State {
  error: unknown;
  failed: boolean;
}

export interface ScreenErrorBoundaryProps {
  children?: ReactNode;
  /** The reload action; replaceable for tests. */
  reload?: () => void;
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export class ScreenErrorBoundary extends Component<ScreenErrorBoundaryProps, State> {
  override state: State = { error: null, failed: false };

  static getDerivedStateFromError(error: unknown): State {
    return { error, failed: true };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error("[Varnoke] a screen failed to render", error, info.componentStack);
    reportClientError(`screen failed: ${messageOf(error)}`, { stack: info.componentStack ?? "" });
    if (isChunkLoadError(error) && !staleReloadDone()) this.reload();
  }

  private reload = () => {
    if (this.props.reload) this.props.reload();
    else void reloadFresh();
  };

  override render(): ReactNode {
    if (!this.state.failed) return this.props.children;
    const error = this.state.error;
    const stale = isChunkLoadError(error);
    const name = error instanceof Error ? error.name : "Error";
    return (
      <div className="flex h-full items-center justify-center p-6">
        <div className="max-w-md text-center" role="alert">
          <h1 className="t-page mb-2">{stale ? "Varnoke has been updated" : "This screen did not load"}</h1>
          <p className="t-meta mb-5">
            {stale
              ? "This tab is still running the previous version, and the page you opened is not part of it any more. Reloading picks up the new one."
              : "Something in this screen failed while it was drawing. The rest of Varnoke is unaffected — the details are below, and they are worth sending on."}
          </p>
          <button type="button" className="btn-primary" onClick={this.reload}>
            Reload Varnoke
          </button>
          {!stale && (
            <pre className="panel-scroll mt-5 max-h-40 overflow-auto rounded-field bg-surface-sunken p-3 text-left font-mono text-xs text-muted">
              {`${name}: ${messageOf(error)}`}
            </pre>
          )}
        </div>
      </div>
    );
  }
}
