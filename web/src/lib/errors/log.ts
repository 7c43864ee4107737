/**
 * The page's diagnostic log of failures that are handled without telling
 * anyone (background work, best-effort clean-ups). Off by default; switched
 * on with `setLogging(true)` or the local-storage key `varnoke.log` set to
 * "1". Entries carry a fixed text saying what failed and the error's own
 * text, never a secret or a message's contents.
 */
import { errorText } from "./errorText";

export interface LogEntry {
  at: number;
  what: string;
  error: string;
}

type Sink = (entry: LogEntry) => void;

let forced: boolean | null = null;
let sink: Sink = (entry) => console.warn(`[varnoke] ${entry.what}: ${entry.error}`);

function enabled(): boolean {
  if (forced !== null) return forced;
  try {
    return typeof localStorage !== "undefined" && localStorage.getItem("varnoke.log") === "1";
  } catch {
    return false;
  }
}

/** Switches the log on or off for this page (null: follow local storage again). */
export function setLogging(on: boolean | null): void {
  forced = on;
}

/** Where entries go while the log is on; the console by default. Answers the previous sink. */
export function setLogSink(next: Sink): Sink {
  const previous = sink;
  sink = next;
  return previous;
}

/** Logs a handled failure of `what` when the log is on. */
export function logError(what: string, error: unknown): void {
  if (!enabled()) return;
  sink({ at: Date.now(), what, error: errorText(error) });
}

/** A catch handler that logs the failure of `what` and swallows it. */
export function logFailure(what: string): (error: unknown) => void {
  return (error) => logError(what, error);
}
