/** The deadline push into Google Calendar (API v3). */
import { syncDeadlineEvents, type FoundEvent, type PushCalendar, type WantedEvent } from "./events";
import { PUSH_CALENDAR_NAME, type DeadlinePushProvider, type PushProviderDeps } from "./provider";
import { apiRequest, PushError, type ApiStyle } from "./request";

export const GOOGLE_API_BASE = "https://www.googleapis.com/calendar/v3";
export const GOOGLE_CALENDAR_DESCRIPTION = "Task deadlines from Varnoke. Managed by Varnoke — edits here are overwritten.";

interface GoogleTime {
  date?: string;
  dateTime?: string;
  timeZone?: string;
}

export interface GoogleEvent {
  id: string;
  summary?: string;
  description?: string;
  start?: GoogleTime;
  end?: GoogleTime;
  extendedProperties?: { private?: Record<string, string> };
}

const RATE_REASONS = /rateLimit|userRateLimit|quotaExceeded/;

const GOOGLE: ApiStyle = {
  label: "Google Calendar",
  refused: "Google refused the request. Reconnect the calendar and try again.",
  defaultWaitMs: 2000,
  rateLimited(status, body) {
    if (status === 429) return true;
    if (status !== 403) return false;
    const reason = (body as { error?: { errors?: { reason?: unknown }[] } } | null)?.error?.errors?.[0]?.reason;
    return typeof reason === "string" && RATE_REASONS.test(reason);
  },
  headers: {},
};

/** The event body Google is sent for a wanted event. */
export function googleEventBody(w: WantedEvent, zone: string): Omit<GoogleEvent, "id"> {
  const time = (date: string | undefined, ms: number | undefined): GoogleTime =>
    date !== undefined ? { date } : { dateTime: new Date(ms!).toISOString(), timeZone: zone };
  return {
    summary: w.title,
    description: w.text,
    start: time(w.allDay?.start, w.timed?.start),
    end: time(w.allDay?.end, w.timed?.end),
    extendedProperties: { private: { varnokeTask: w.taskId, varnokeOrg: w.orgId } },
  };
}

/** Whether a Google event differs from the wanted one: title, text, kind, dates or instants. */
export function googleDiffers(e: GoogleEvent, w: WantedEvent): boolean {
  if ((e.summary ?? "") !== w.title || (e.description ?? "") !== w.text) return true;
  const allDay = e.start?.date !== undefined;
  if (allDay !== (w.allDay !== null)) return true;
  if (w.allDay) return e.start?.date !== w.allDay.start || e.end?.date !== w.allDay.end;
  return Date.parse(e.start?.dateTime ?? "") !== w.timed!.start || Date.parse(e.end?.dateTime ?? "") !== w.timed!.end;
}

export function googleCalendarPush(deps: PushProviderDeps): DeadlinePushProvider {
  const base = (deps.apiBase ?? GOOGLE_API_BASE).replace(/\/+$/, "");
  const call = (method: string, path: string, body?: unknown) => apiRequest(GOOGLE, deps, method, `${base}${path}`, body);
  const cal = (id: string) => `/calendars/${encodeURIComponent(id)}`;

  const calendar = (calendarId: string, orgId: string, zone: string): PushCalendar<GoogleEvent> => ({
    async list() {
      const out: FoundEvent<GoogleEvent>[] = [];
      let pageToken: string | undefined;
      do {
        const q = new URLSearchParams({
          privateExtendedProperty: `varnokeOrg=${orgId}`,
          maxResults: "250",
          showDeleted: "false",
          singleEvents: "true",
        });
        if (pageToken) q.set("pageToken", pageToken);
        const page = (await call("GET", `${cal(calendarId)}/events?${q}`)) as { items?: GoogleEvent[]; nextPageToken?: string } | null;
        for (const e of page?.items ?? []) {
          const taskId = e?.extendedProperties?.private?.varnokeTask;
          if (typeof e?.id === "string" && typeof taskId === "string" && taskId) out.push({ id: e.id, taskId, event: e });
        }
        pageToken = typeof page?.nextPageToken === "string" && page.nextPageToken ? page.nextPageToken : undefined;
      } while (pageToken);
      return out;
    },
    differs: googleDiffers,
    create: async (w) => void (await call("POST", `${cal(calendarId)}/events`, googleEventBody(w, zone))),
    update: async (id, w) => void (await call("PATCH", `${cal(calendarId)}/events/${encodeURIComponent(id)}`, googleEventBody(w, zone))),
    remove: async (id) => void (await call("DELETE", `${cal(calendarId)}/events/${encodeURIComponent(id)}`)),
  });

  return {
    provider: "google",
    label: "Google Calendar",
    scopeNote: "Varnoke can only see the calendar it makes — not your own, and not your work one.",
    configured: deps.configured,
    forget: () => deps.auth.forget(),
    cancelSignIn: () => deps.auth.cancel(),
    async ensureCalendar(calendarId, timeZone) {
      if (calendarId) {
        try {
          await call("GET", cal(calendarId));
          return calendarId;
        } catch (e) {
          if (!(e instanceof PushError && e.gone)) throw e;
        }
      }
      const made = (await call("POST", "/calendars", {
        summary: PUSH_CALENDAR_NAME,
        description: GOOGLE_CALENDAR_DESCRIPTION,
        timeZone,
      })) as { id?: unknown } | null;
      if (typeof made?.id !== "string" || !made.id) throw new Error("Google did not return a calendar id.");
      return made.id;
    },
    sync: (calendarId, orgId, tasks, zone) => syncDeadlineEvents(calendar(calendarId, orgId, zone), tasks, orgId, zone, deps.appBase()),
  };
}
