/** The workspace's calendar calls: events, links, feeds, subscriptions and CalDAV. */
import type { CalendarOccurrence } from "../calendar/recurrence";
import { edgeFunctionUrl } from "../config/runtimeConfig";
import { workspaceClient } from "./client";
import { rows, type ServiceAnswer } from "./result";
import { workspaceRpc as call } from "./tasks";
import { sessionUserId } from "./workspaces";

export const OWN_EVENT_COLOUR = "#f59e0b";
export const DEFAULT_SUBSCRIPTION_COLOUR = "#6366f1";

export type ServiceOccurrence = CalendarOccurrence & { subscription_id: string };

interface OwnEventRow {
  id: string;
  summary: string;
  location: string | null;
  starts_at: string;
  ends_at: string;
  all_day: boolean;
}

const listOf = async <T>(fn: string, args: Record<string, unknown> = {}): Promise<T[]> =>
  ((await call(fn, args)) as T[] | null) ?? [];

/**
 * The external and own events between two days, one list by start. A failing
 * own-events call leaves the external events standing; a failing external one
 * fails the whole.
 */
export async function serviceEvents(fromDay: string, toDay: string): Promise<ServiceOccurrence[]> {
  const args = { p_from: fromDay, p_to: toDay };
  const [external, own] = await Promise.all([
    listOf<ServiceOccurrence>("my_external_events", args),
    listOf<OwnEventRow>("my_own_events", args).catch(() => [] as OwnEventRow[]),
  ]);
  const mine: ServiceOccurrence[] = own.map((e) => ({
    id: `own:${e.id}:${e.starts_at}`,
    subscription_id: "own",
    colour: OWN_EVENT_COLOUR,
    summary: e.summary,
    location: e.location ?? null,
    starts_at: e.starts_at,
    ends_at: e.ends_at,
    all_day: e.all_day,
    own: { eventId: e.id },
  }));
  const time = (o: ServiceOccurrence) => Date.parse(o.starts_at);
  return [...external, ...mine]
    .map((o, i) => ({ o, i }))
    .sort((a, b) => time(a.o) - time(b.o) || a.i - b.i)
    .map((x) => x.o);
}

export const serviceEventDetails = (eventId: string) => call("my_event_details", { p_id: eventId });
export const deleteServiceEvent = async (eventId: string) => void (await call("delete_my_event", { p_event: eventId }));

export interface CalendarLink {
  provider: string;
  calendar_id: string;
  enabled: boolean;
  last_sync_at: string | null;
  last_error: string | null;
}

/** The user's deadline-push links; none without a session, without a request. */
export async function calendarLinks(): Promise<CalendarLink[]> {
  if (!(await sessionUserId())) return [];
  return rows(
    (await workspaceClient()
      .from("calendar_links")
      .select("provider, calendar_id, enabled, last_sync_at, last_error")) as ServiceAnswer<CalendarLink[]>,
  );
}

export async function saveCalendarLink(
  provider: string,
  calendarId: string,
  enabled: boolean,
  count?: number | null,
  error?: string | null,
): Promise<void> {
  await call("save_calendar_link", {
    p_provider: provider,
    p_calendar_id: calendarId,
    p_enabled: enabled,
    p_count: count ?? null,
    p_error: error ?? null,
  });
}

export const myCalendarFeed = async () => (await call("my_calendar_feed", {})) as string;
export const resetCalendarFeed = async () => (await call("reset_calendar_feed", {})) as string;
export const calendarFeedUrl = (token: string) => `${edgeFunctionUrl("ics")}?t=${encodeURIComponent(token)}`;

export const calendarSubscriptions = () => listOf<Record<string, unknown>>("my_calendar_subscriptions");
export async function addCalendarSubscription(url: string, name?: string | null, colour?: string | null): Promise<void> {
  await call("add_calendar_subscription", {
    p_url: url,
    p_name: name?.trim() ? name.trim() : null,
    p_colour: colour || DEFAULT_SUBSCRIPTION_COLOUR,
  });
}
export const removeCalendarSubscription = async (id: string) => void (await call("remove_calendar_subscription", { p_id: id }));

export const davAddress = () => `${edgeFunctionUrl("dav")}/`;
export const davPasswords = () => listOf<{ id: string; label: string; created_at: string; last_used_at: string | null }>("my_dav_passwords");
export const createDavPassword = async (label: string) => (await call("create_dav_password", { p_label: label })) as string;
export const revokeDavPassword = async (id: string) => void (await call("revoke_dav_password", { p_id: id }));

export const caldavTargets = () => listOf<Record<string, unknown>>("my_caldav_targets");
export const removeCaldavTarget = async (id: string) => void (await call("remove_caldav_target", { p_id: id }));
export const caldavPushNow = async () => void (await call("caldav_push_now", {}));

export interface CaldavConnected {
  made: boolean;
  calendar: string | null;
  host: string;
}

/**
 * Connects a CalDAV server: a one-time token from the service, then the
 * credentials to the connecting function (sent once, never kept here).
 */
export async function connectCaldav(entered: string, username: string, password: string): Promise<CaldavConnected> {
  const token = (await call("begin_caldav_connect", {})) as string;
  const { data, error } = await workspaceClient().functions.invoke<CaldavConnected>("caldav", {
    body: { action: "connect", token, entered, username, password },
  });
  if (!error) return data as CaldavConnected;
  const answer = (error as { context?: unknown }).context;
  if (answer instanceof Response) {
    let said: unknown = null;
    try {
      said = ((await answer.json()) as { error?: unknown } | null)?.error;
    } catch {
      said = null;
    }
    throw new Error(typeof said === "string" && said ? said : `That calendar server could not be reached (${answer.status}).`);
  }
  throw new Error("That calendar server could not be reached (0).");
}
