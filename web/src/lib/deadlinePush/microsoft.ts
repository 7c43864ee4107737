/** The deadline push into Outlook calendars (Microsoft Graph v1.0). */
import { normalizeBody, syncDeadlineEvents, type FoundEvent, type PushCalendar, type WantedEvent } from "./events";
import { PUSH_CALENDAR_NAME, type DeadlinePushProvider, type PushProviderDeps } from "./provider";
import { apiRequest, PushError, type ApiStyle } from "./request";

export const GRAPH_API_BASE = "https://graph.microsoft.com/v1.0";
/** The property set of the push's two tags, the same in every call. */
export const PUSH_PROPERTY_SET = "{6f1d2c84-3b9a-4e57-a0c2-9d8e71b5f40a}";
export const TASK_PROPERTY = `String ${PUSH_PROPERTY_SET} Name varnokeTask`;
export const ORG_PROPERTY = `String ${PUSH_PROPERTY_SET} Name varnokeOrg`;

const UTC_TIMES = 'outlook.timezone="UTC"';
const TEXT_BODIES = 'outlook.body-content-type="text"';

interface GraphTime {
  dateTime?: string;
  timeZone?: string;
}

export interface GraphEvent {
  id: string;
  subject?: string;
  body?: { contentType?: string; content?: string };
  isAllDay?: boolean;
  start?: GraphTime;
  end?: GraphTime;
  singleValueExtendedProperties?: { id?: string; value?: string }[];
}

const GRAPH: ApiStyle = {
  label: "Outlook Calendar",
  refused: "Microsoft refused the request. Reconnect the calendar and try again.",
  defaultWaitMs: 5000,
  rateLimited: (status) => status === 429,
  headers: { Prefer: UTC_TIMES },
};

/** A UTC time without a zone suffix, seconds included, as Graph is sent it. */
function graphUtc(ms: number): string {
  return new Date(ms).toISOString().slice(0, 19);
}

/** A Graph time read as UTC (it may carry seven fraction digits and no suffix). */
function readGraphUtc(text: string | undefined): number {
  const m = /^(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(?::\d{2})?)(\.\d+)?(Z|[+-]\d{2}:\d{2})?$/.exec(text ?? "");
  if (!m) return NaN;
  return Date.parse(`${m[1]}${(m[2] ?? "").slice(0, 4)}${m[3] ?? "Z"}`);
}

/** The event body Graph is sent for a wanted event. */
export function graphEventBody(w: WantedEvent, zone: string): Omit<GraphEvent, "id"> {
  const times = w.allDay
    ? { start: { dateTime: `${w.allDay.start}T00:00:00`, timeZone: zone }, end: { dateTime: `${w.allDay.end}T00:00:00`, timeZone: zone } }
    : { start: { dateTime: graphUtc(w.timed!.start), timeZone: "UTC" }, end: { dateTime: graphUtc(w.timed!.end), timeZone: "UTC" } };
  return {
    subject: w.title,
    body: { contentType: "text", content: w.text },
    isAllDay: w.allDay !== null,
    ...times,
    singleValueExtendedProperties: [
      { id: TASK_PROPERTY, value: w.taskId },
      { id: ORG_PROPERTY, value: w.orgId },
    ],
  };
}

/** Whether a Graph event differs from the wanted one: subject, body (as text, line ends and trailing space aside), kind, dates or instants. */
export function graphDiffers(e: GraphEvent, w: WantedEvent): boolean {
  if ((e.subject ?? "") !== w.title) return true;
  if (normalizeBody(e.body?.content) !== normalizeBody(w.text)) return true;
  if (Boolean(e.isAllDay) !== (w.allDay !== null)) return true;
  if (w.allDay) return (e.start?.dateTime ?? "").slice(0, 10) !== w.allDay.start || (e.end?.dateTime ?? "").slice(0, 10) !== w.allDay.end;
  return readGraphUtc(e.start?.dateTime) !== w.timed!.start || readGraphUtc(e.end?.dateTime) !== w.timed!.end;
}

function property(e: GraphEvent, id: string): string | undefined {
  const want = id.toLowerCase();
  const found = e.singleValueExtendedProperties?.find((p) => typeof p?.id === "string" && p.id.toLowerCase() === want);
  return typeof found?.value === "string" ? found.value : undefined;
}

export function microsoftCalendarPush(deps: PushProviderDeps): DeadlinePushProvider {
  const base = (deps.apiBase ?? GRAPH_API_BASE).replace(/\/+$/, "");
  const origin = new URL(base).origin;
  const call = (method: string, path: string, body?: unknown, headers?: Record<string, string>) =>
    apiRequest(GRAPH, deps, method, path.startsWith("https://") ? path : `${base}${path}`, body, headers);
  const event = (id: string) => `/me/events/${encodeURIComponent(id)}`;

  const calendar = (calendarId: string, orgId: string, zone: string): PushCalendar<GraphEvent> => ({
    async list() {
      const q = new URLSearchParams({
        $top: "200",
        $select: "id,subject,body,start,end,isAllDay",
        $expand: `singleValueExtendedProperties($filter=id eq '${TASK_PROPERTY}' or id eq '${ORG_PROPERTY}')`,
      });
      const out: FoundEvent<GraphEvent>[] = [];
      let next: string | undefined = `/me/calendars/${encodeURIComponent(calendarId)}/events?${q}`;
      while (next) {
        const page = (await call("GET", next, undefined, { Prefer: `${UTC_TIMES}, ${TEXT_BODIES}` })) as {
          value?: GraphEvent[];
          "@odata.nextLink"?: string;
        } | null;
        for (const e of page?.value ?? []) {
          const taskId = property(e, TASK_PROPERTY);
          if (typeof e?.id === "string" && taskId && property(e, ORG_PROPERTY) === orgId) out.push({ id: e.id, taskId, event: e });
        }
        const link = page?.["@odata.nextLink"];
        next = undefined;
        if (typeof link === "string" && link) {
          // The token goes only to the API's own host.
          if (!URL.canParse(link) || new URL(link).origin !== origin) throw new Error("Outlook Calendar sent a next page on another host.");
          next = link;
        }
      }
      return out;
    },
    differs: graphDiffers,
    create: async (w) => void (await call("POST", `/me/calendars/${encodeURIComponent(calendarId)}/events`, graphEventBody(w, zone))),
    update: async (id, w) => void (await call("PATCH", event(id), graphEventBody(w, zone))),
    remove: async (id) => void (await call("DELETE", event(id))),
  });

  return {
    provider: "microsoft",
    label: "Outlook Calendar",
    scopeNote:
      "Microsoft has no app-only calendar permission, so Varnoke has to ask for access to your calendars. It only ever touches the one it makes.",
    configured: deps.configured,
    forget: () => deps.auth.forget(),
    cancelSignIn: () => deps.auth.cancel(),
    async ensureCalendar(calendarId) {
      if (calendarId) {
        try {
          await call("GET", `/me/calendars/${encodeURIComponent(calendarId)}`);
          return calendarId;
        } catch (e) {
          if (!(e instanceof PushError && e.gone)) throw e;
        }
      }
      const made = (await call("POST", "/me/calendars", { name: PUSH_CALENDAR_NAME })) as { id?: unknown } | null;
      if (typeof made?.id !== "string" || !made.id) throw new Error("Microsoft did not return a calendar id.");
      return made.id;
    },
    sync: (calendarId, orgId, tasks, zone) => syncDeadlineEvents(calendar(calendarId, orgId, zone), tasks, orgId, zone, deps.appBase()),
  };
}
