/**
 * Error reports to the workspace service's `log_client_error`. A report
 * carries the message (with the first lines of a stack), the page's route,
 * the build id and the workspace the user works in. The same message is
 * sent at most once a minute; sending failures are ignored and nothing is
 * retried. Anything that looks like a credential is masked before it leaves.
 */

/** The parameters of `log_client_error`. */
export interface ClientErrorReport {
  p_message: string;
  p_route: string;
  p_build: string;
  p_org: string | null;
}

/** Delivers one report; installed by the workspace client. */
export type ReportSender = (report: ClientErrorReport) => Promise<unknown> | unknown;

/** The page's build id, fixed at build time. */
export const BUILD_ID: string = typeof __VARNOKE_BUILD_ID__ === "string" ? __VARNOKE_BUILD_ID__ : "dev";

export const REPORT_REPEAT_MS = 60_000;
const MAX_TEXT = 500;
const MAX_ROUTE = 200;

const MASK = "[redacted]";

/** Masks bearer tokens, JSON web tokens, long hex or base64url runs and secret-named parameters. */
export function redactSecrets(text: string): string {
  return text
    .replace(/\b(bearer|basic)\s+[A-Za-z0-9._~+/=-]{8,}/gi, `$1 ${MASK}`)
    .replace(/\beyJ[A-Za-z0-9_-]{4,}\.[A-Za-z0-9_-]{4,}\.[A-Za-z0-9_-]*/g, MASK)
    .replace(
      /\b((?:access_|refresh_|id_)?token|password|passwd|secret|client_secret|api[_-]?key|apikey|anon[_-]?key|private[_-]?key|code_verifier|x-varnoke-token)(["']?\s*[:=]\s*["']?)([^\s"'&,;]+)/gi,
      `$1$2${MASK}`,
    )
    .replace(/([?&#]code=)[^&#\s]+/gi, `$1${MASK}`)
    .replace(/\b(sb_(?:publishable|secret)_)[A-Za-z0-9_-]+/g, `$1${MASK}`)
    .replace(/\b[0-9a-fA-F]{32,}\b/g, MASK)
    .replace(/\b[A-Za-z0-9_-]{40,}\b/g, (run) => (/[0-9]/.test(run) && /[A-Za-z]/.test(run) ? MASK : run));
}

export interface ReporterOptions {
  /** The current time in milliseconds. */
  now?: () => number;
  /** The page's path and query. */
  route?: () => string;
  build?: string;
  /** The sender, or null while none is installed (reports are then dropped). */
  send?: ReportSender | null;
}

export interface Reporter {
  report(message: unknown, error?: unknown): void;
  setOrg(id: string | null): void;
  setSender(send: ReportSender | null): void;
}

function pageRoute(): string {
  const loc = (globalThis as { location?: { pathname?: string; search?: string } }).location;
  return `${loc?.pathname ?? ""}${loc?.search ?? ""}`;
}

function stackOf(error: unknown): string | null {
  if (error != null && typeof error === "object") {
    const stack = (error as { stack?: unknown }).stack;
    if (typeof stack === "string" && stack.trim() !== "") return stack;
  }
  return null;
}

/** A reporter with its own memory of recent messages. */
export function createReporter(options: ReporterOptions = {}): Reporter {
  const now = options.now ?? Date.now;
  const route = options.route ?? pageRoute;
  const build = options.build ?? BUILD_ID;
  let send: ReportSender | null = options.send ?? null;
  let org: string | null = null;
  const lastSent = new Map<string, number>();

  return {
    report(message, error) {
      const text = String(message ?? "").trim();
      if (text === "") return;
      const at = now();
      const last = lastSent.get(text);
      if (last !== undefined && at - last < REPORT_REPEAT_MS) return;
      lastSent.set(text, at);

      const stack = stackOf(error);
      const body = stack ? `${text}\n${stack.split("\n").slice(0, 3).join("\n")}` : text;
      const report: ClientErrorReport = {
        p_message: redactSecrets(body).slice(0, MAX_TEXT),
        p_route: redactSecrets(route()).slice(0, MAX_ROUTE),
        p_build: build,
        p_org: org,
      };
      if (!send) return;
      try {
        Promise.resolve(send(report)).catch(() => {});
      } catch {
        // A failing sender loses the report.
      }
    },
    setOrg(id) {
      org = id;
    },
    setSender(next) {
      send = next;
    },
  };
}

const pageReporter = createReporter();

/** Sends one error report (at most once a minute for the same message). */
export function reportClientError(message: unknown, error?: unknown): void {
  pageReporter.report(message, error);
}

/** Sets the workspace attached to reports; the workspace provider calls it. */
export function setReportOrg(id: string | null): void {
  pageReporter.setOrg(id);
}

/** Installs the delivery of reports; the workspace client calls it with its `log_client_error` call. */
export function setReportSender(send: ReportSender | null): void {
  pageReporter.setSender(send);
}
