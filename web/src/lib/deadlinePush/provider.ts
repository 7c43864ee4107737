/** What the calendar page knows of one calendar provider of the deadline push. */
import type { PushTask, SyncCounts } from "./events";
import type { ApiDeps } from "./request";
import type { PushProviderKind } from "./signIn";

export interface DeadlinePushProvider {
  provider: PushProviderKind;
  label: string;
  scopeNote: string;
  /** The installation carries a client id for it. */
  configured: boolean;
  /** Drops the sign-in. */
  forget(): void;
  /** Ends a sign-in that is still waiting for the browser. */
  cancelSignIn(): void;
  /** The id of the "Varnoke" calendar, made anew when none is known or the known one is gone. */
  ensureCalendar(calendarId: string | null, timeZone: string): Promise<string>;
  /** Makes the calendar's events of the workspace match the tasks. */
  sync(calendarId: string, orgId: string, tasks: readonly PushTask[], timeZone: string): Promise<SyncCounts>;
}

export interface PushProviderDeps extends ApiDeps {
  configured: boolean;
  /** The API's base address; tests point it at their own. */
  apiBase?: string;
  /** The workspace web application's address with one trailing slash, for the link in each event. */
  appBase: () => string;
}

/** The name of the calendar the push keeps. */
export const PUSH_CALENDAR_NAME = "Varnoke";
