/** Catches a failure while the task panel draws; opening another task (a new reset key) clears it. */
import { Component, type ErrorInfo, type ReactNode } from "react";
import { reportClientError } from "../lib/report/reportClientError";

interface Props {
  resetKey: string;
  onClose: () => void;
  children?: ReactNode;
}

interface State {
  error: unknown;
  key: string;
}

export class TaskErrorBoundary extends Component<Props, State> {
  override state: State = { error: null, key: this.props.resetKey };

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { error: error ?? new Error("Unknown failure") };
  }

  static getDerivedStateFromProps(props: Props, state: State): Partial<State> | null {
    return props.resetKey !== state.key ? { error: null, key: props.resetKey } : null;
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    const message = error instanceof Error ? error.message : String(error);
    reportClientError(`task panel failed: ${message}`, { stack: info.componentStack ?? "" });
  }

  override render(): ReactNode {
    const { error } = this.state;
    if (!error) return this.props.children;
    const name = error instanceof Error ? error.name : "Error";
    const message = error instanceof Error ? error.message : String(error);
    return (
      <div className="fixed inset-y-0 right-0 z-[70] flex w-full max-w-[820px] items-center justify-center border-l border-line bg-surface p-8 shadow-2xl">
        <div role="alert" className="max-w-md text-center">
          <h2 className="t-section text-base">This task did not load</h2>
          <p className="mt-2 text-sm text-muted">Something in the task panel failed while it was drawing. The rest of Varnoke is unaffected.</p>
          <p className="mt-3 break-words font-mono text-xs text-muted">
            {name}: {message}
          </p>
          <button type="button" className="btn-outline mt-4" onClick={this.props.onClose}>
            Close the task
          </button>
        </div>
      </div>
    );
  }
}
