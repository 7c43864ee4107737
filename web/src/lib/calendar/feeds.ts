/**
 * Calendars added by their link or from a file. Links are fetched through the
 * workspace service's feed proxy, since a page cannot read other sites'
 * calendars itself; the proxy keeps neither the link nor the calendar.
 */
import { edgeFunctionUrl, isPlaceholder, runtimeConfig } from "../config/runtimeConfig";
import { deviceCalendar, newId, type CalendarSource, type DeviceCalendarStore } from "./deviceCalendar";

export const PALETTE = ["#f97316", "#22c55e", "#a855f7", "#ef4444", "#14b8a6", "#eab308", "#ec4899", "#64748b"];
export const REFRESH_AGE_MS = 30 * 60_000;
export const REFRESH_CHECK_MS = 5 * 60_000;

export type Checked = { ok: true; link: string } | { ok: false; error: string };

/** Checks a pasted calendar link and gives it in its clean form. */
export function checkFeedLink(pasted: string): Checked {
  const text = pasted.trim();
  if (!text) return { ok: false, error: "Paste the calendar’s link." };
  const link = text.replace(/^webcals?:\/\//i, "https://");
  let url: URL;
  try {
    url = new URL(link);
  } catch {
    return { ok: false, error: "That is not a link. It should start with https:// or webcal://" };
  }
  if (url.protocol !== "https:") return { ok: false, error: "Only secure (https) calendar links can be added." };
  const host = url.hostname.toLowerCase();
  const under = (h: string) => host === h || host.endsWith("." + h);
  if (under("calendar.google.com") && !url.pathname.includes("/ical/")) {
    return { ok: false, error: "That is the Google Calendar page, not its link. In Google Calendar: Settings → your calendar → “Secret address in iCal format”." };
  }
  if ((under("outlook.live.com") || under("outlook.office.com") || under("outlook.office365.com")) && !/\.ics$/i.test(url.pathname)) {
    return { ok: false, error: "Use the ICS link: in Outlook, Settings → Calendar → Shared calendars → Publish a calendar → copy the ICS link." };
  }
  return { ok: true, link: url.href };
}

/** The feed proxy's address: the service's edge function `icsproxy`; null when no service is set up. */
export function feedProxyUrl(): string | null {
  const config = runtimeConfig();
  if (isPlaceholder(config.supabaseUrl)) return null;
  return edgeFunctionUrl("icsproxy", config);
}

export class FeedError extends Error {}

const UNREACHABLE = "Could not reach Varnoke to fetch it. Check your connection and try again.";

/** Fetches a calendar's text through the proxy; fails with a message for the user. */
/** How feeds are fetched: the page's fetch and the proxy of the runtime settings, unless a test gives its own. */
export interface FeedDeps {
  fetcher?: typeof fetch;
  proxy?: string | null;
}

export async function fetchFeed(link: string, deps: FeedDeps = {}): Promise<string> {
  const fetcher = deps.fetcher ?? fetch;
  const proxy = deps.proxy === undefined ? feedProxyUrl() : deps.proxy;
  if (!proxy) throw new FeedError(UNREACHABLE);
  let response: Response;
  try {
    response = await fetcher(proxy, { method: "POST", headers: { "Content-Type": "text/plain" }, body: link });
  } catch {
    throw new FeedError(UNREACHABLE);
  }
  const body = await response.text().catch(() => "");
  if (!response.ok) {
    let message = "";
    try {
      const parsed: unknown = JSON.parse(body);
      const error = parsed && typeof parsed === "object" ? (parsed as { error?: unknown }).error : null;
      if (typeof error === "string") message = error.trim();
    } catch {
      // no message of the proxy's own
    }
    throw new FeedError(message || `The calendar could not be fetched (${response.status}).`);
  }
  if (!/^BEGIN:VCALENDAR[ \t]*\r?$/im.test(body)) throw new FeedError("That address did not answer with a calendar.");
  return body;
}

/**
 * Fetches a linked source again. The source is read again by id once the
 * fetch is done and only its text, its fetch time and its error change, so a
 * removal, a switch or a new name made meanwhile holds.
 */
export async function refreshSource(source: CalendarSource, store: DeviceCalendarStore = deviceCalendar(), deps: FeedDeps = {}): Promise<void> {
  if (!source.url) return;
  let change: Pick<CalendarSource, "ics" | "fetchedAt" | "error"> | Pick<CalendarSource, "error">;
  try {
    change = { ics: await fetchFeed(source.url, deps), fetchedAt: new Date().toISOString(), error: null };
  } catch (e) {
    change = { error: e instanceof Error ? e.message : String(e) };
  }
  const current = (await store.sources()).find((s) => s.id === source.id);
  if (!current) return;
  await store.saveSource({ ...current, ...change });
}

const inFlight = new Set<string>();

/** Refreshes every switched-on linked source not fetched in the last half hour and not being fetched now. */
export async function refreshDue(sources: CalendarSource[], store: DeviceCalendarStore = deviceCalendar(), now = Date.now(), deps: FeedDeps = {}): Promise<void> {
  const due = sources.filter((s) => s.url && s.enabled && !inFlight.has(s.id) && (!s.fetchedAt || now - Date.parse(s.fetchedAt) > REFRESH_AGE_MS));
  await Promise.all(
    due.map(async (s) => {
      inFlight.add(s.id);
      try {
        await refreshSource(s, store, deps);
      } finally {
        inFlight.delete(s.id);
      }
    }),
  );
}

/** The colour of a new source: the first of the palette not taken, else by the count taken. */
export function nextColour(taken: string[]): string {
  return PALETTE.find((c) => !taken.includes(c)) ?? PALETTE[taken.length % PALETTE.length];
}

/** Adds a source by link (fetched now; a failure adds nothing) or with its text; saves and returns it. */
export async function addSource(
  input: { name: string; url: string | null; ics: string | null; taken: string[] },
  store: DeviceCalendarStore = deviceCalendar(),
  deps: FeedDeps = {},
): Promise<CalendarSource> {
  const source: CalendarSource = {
    id: newId(),
    name: input.name,
    colour: nextColour(input.taken),
    url: input.url,
    enabled: true,
    ics: input.ics,
    fetchedAt: input.ics ? new Date().toISOString() : null,
    error: null,
  };
  if (input.url && !input.ics) {
    source.ics = await fetchFeed(input.url, deps);
    source.fetchedAt = new Date().toISOString();
  }
  await store.saveSource(source);
  return source;
}

/** Whether a file's text is a calendar. */
export function isCalendarText(text: string): boolean {
  return /^BEGIN:VCALENDAR[ \t]*\r?$/im.test(text);
}

/** The name of a linked calendar when none is typed: from its host. */
export function nameFromLink(link: string): string {
  let host: string;
  try {
    host = new URL(link).hostname.toLowerCase().replace(/^www\./, "");
  } catch {
    return link;
  }
  if (host === "google.com" || host.endsWith(".google.com")) return "Google Calendar";
  if (host.includes("outlook") || host.includes("office")) return "Outlook";
  if (host === "icloud.com" || host.endsWith(".icloud.com")) return "iCloud";
  return host;
}
