/**
 * The deadline push against a loopback HTTPS stand-in of Google Calendar and
 * Microsoft Graph and their token endpoint, through the socket bridge's
 * fetch, signing in through the shell's real loopback listener.
 */
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { startCalendarStandIn, type CalendarStandIn } from "../../../test/calendarProviders";
import { NativeBridge } from "../bridge/native";
import { BridgeFetch } from "../net/fetch";
import { bridgeSockets } from "../net/socketApi";
import type { Task } from "../workspace/tasks";
import { GOOGLE_CALENDAR_DESCRIPTION } from "./google";
import { ORG_PROPERTY, TASK_PROPERTY } from "./microsoft";
import type { DeadlinePushProvider } from "./provider";
import { deadlinePushProviders } from "./push";
import { PushError } from "./request";
import { GOOGLE_PUSH_SCOPE, MICROSOFT_PUSH_SCOPE, pushOAuthProvider, type PushProviderKind } from "./signIn";
import { runtimeConfig } from "../config/runtimeConfig";

const ZONE = "Europe/Athens";
const ORG = "org-1";
const APP = "https://app.example/";

let api: CalendarStandIn;
beforeAll(async () => {
  api = await startCalendarStandIn();
});
afterAll(async () => {
  await api?.close();
});

function task(id: string, due: string, description: string | null = null): Task {
  return { id, name: `Task ${id}`, description, due_date: due } as Task;
}

/** 00:00 on 10 March in Athens, and one minute later. */
const MIDNIGHT = task("a", "2026-03-09T22:00:00Z", "Bring the figures.\nBoth pages.");
const MINUTE_PAST = task("b", "2026-03-09T22:01:00Z");

interface Rig {
  push: DeadlinePushProvider;
  opened: string[];
  waits: number[];
}

function rig(kind: PushProviderKind, browserAnswers = true): Rig {
  const opened: string[] = [];
  const waits: number[] = [];
  const openUrl = async (url: string) => {
    opened.push(url);
    if (!browserAnswers) return null;
    const q = new URL(url).searchParams;
    setTimeout(() => void fetch(`${q.get("redirect_uri")}/?state=${encodeURIComponent(q.get("state")!)}&code=c-1`).catch(() => {}), 20);
    return null;
  };
  const providers = deadlinePushProviders(
    {
      loopback: { listen: () => NativeBridge.oauthListen(), wait: (p) => NativeBridge.oauthWait(p), cancel: (p) => NativeBridge.oauthCancel(p) },
      openUrl,
      fetch: BridgeFetch(bridgeSockets),
      appBase: () => APP,
      sleep: async (ms) => void waits.push(ms),
      endpoints: {
        [kind]: {
          apiBase: kind === "google" ? `${api.base}/calendar/v3` : `${api.base}/v1.0`,
          oauth: { ...pushOAuthProvider(kind), tokenUrl: `${api.base}/oauth/token` },
        },
      },
    },
    { ...runtimeConfig({}), googleClientId: "g-client", msClientId: "m-client" },
  );
  return { push: providers.find((p) => p.provider === kind)!, opened, waits };
}

beforeEach(() => {
  api.requests.length = 0;
  api.tokenForms.length = 0;
  // Every list takes several pages.
  api.pageSize = 1;
});

const events = (calendarId: string) => [...api.calendars.get(calendarId)!.events.values()];
const taskOf = (kind: PushProviderKind, e: Record<string, unknown>) =>
  kind === "google"
    ? (e.extendedProperties as { private: Record<string, string> }).private.varnokeTask
    : (e.singleValueExtendedProperties as { id: string; value: string }[]).find((p) => p.id === TASK_PROPERTY)!.value;

describe.each<PushProviderKind>(["google", "microsoft"])("pushing deadlines to %s", (kind) => {
  it("signs in once for the calendar scope, makes the calendar and one event per task, and leaves an unchanged calendar alone", async () => {
    const { push, opened } = rig(kind);
    const id = await push.ensureCalendar(null, ZONE);
    expect(await push.sync(id, ORG, [MIDNIGHT, MINUTE_PAST], ZONE)).toEqual({ added: 2, updated: 0, removed: 0, total: 2 });

    expect(opened).toHaveLength(1);
    const authorize = new URL(opened[0]!).searchParams;
    expect(authorize.get("scope")).toBe(kind === "google" ? GOOGLE_PUSH_SCOPE : MICROSOFT_PUSH_SCOPE);
    expect(authorize.get("access_type")).toBeNull();
    expect(api.tokenForms.map((f) => f.get("client_id"))).toEqual([kind === "google" ? "g-client" : "m-client"]);

    const meta = api.calendars.get(id)!.meta;
    const [allDay, timed] = [...events(id)].sort((x, y) => taskOf(kind, x).localeCompare(taskOf(kind, y)));
    const text = "Bring the figures.\nBoth pages.\n\nOpen in Varnoke: https://app.example/task/a";
    if (kind === "google") {
      expect(meta).toMatchObject({ summary: "Varnoke", description: GOOGLE_CALENDAR_DESCRIPTION, timeZone: ZONE });
      expect(allDay).toMatchObject({
        summary: "Task a",
        description: text,
        start: { date: "2026-03-10" },
        end: { date: "2026-03-11" },
        extendedProperties: { private: { varnokeTask: "a", varnokeOrg: ORG } },
      });
      expect(timed).toMatchObject({
        description: "Open in Varnoke: https://app.example/task/b",
        start: { dateTime: "2026-03-09T22:01:00.000Z", timeZone: ZONE },
        end: { dateTime: "2026-03-09T22:31:00.000Z", timeZone: ZONE },
      });
    } else {
      expect(meta).toMatchObject({ name: "Varnoke" });
      expect(allDay).toMatchObject({
        subject: "Task a",
        body: { contentType: "text", content: text },
        isAllDay: true,
        start: { dateTime: "2026-03-10T00:00:00", timeZone: ZONE },
        end: { dateTime: "2026-03-11T00:00:00", timeZone: ZONE },
      });
      expect(allDay!.singleValueExtendedProperties).toEqual([
        { id: TASK_PROPERTY, value: "a" },
        { id: ORG_PROPERTY, value: ORG },
      ]);
      expect(timed).toMatchObject({
        isAllDay: false,
        start: { dateTime: "2026-03-09T22:01:00", timeZone: "UTC" },
        end: { dateTime: "2026-03-09T22:31:00", timeZone: "UTC" },
      });
      const list = api.requests.find((r) => r.method === "GET" && r.path.endsWith("/events"))!;
      expect(list.headers.prefer).toBe('outlook.timezone="UTC", outlook.body-content-type="text"');
      expect(list.query.get("$top")).toBe("200");
      expect(api.writes().every((r) => r.headers.prefer === 'outlook.timezone="UTC"')).toBe(true);
    }

    api.requests.length = 0;
    expect(await push.sync(id, ORG, [MIDNIGHT, MINUTE_PAST], ZONE)).toEqual({ added: 0, updated: 0, removed: 0, total: 2 });
    expect(api.writes()).toEqual([]);
    expect(api.requests.length).toBeGreaterThan(1); // the list was read page by page
    expect(opened).toHaveLength(1);
  });

  it("updates the event whose description changed and removes the one whose task left", async () => {
    const { push } = rig(kind);
    const id = await push.ensureCalendar(null, ZONE);
    await push.sync(id, ORG, [MIDNIGHT, MINUTE_PAST], ZONE);
    api.requests.length = 0;

    const changed = { ...MINUTE_PAST, description: "Now with a note." };
    expect(await push.sync(id, ORG, [changed], ZONE)).toEqual({ added: 0, updated: 1, removed: 1, total: 1 });
    expect(api.writes().map((r) => r.method).sort()).toEqual(["DELETE", "PATCH"]);
    expect(events(id)).toHaveLength(1);
    expect(JSON.stringify(events(id)[0])).toContain("Now with a note.");
  });

  it("removes a second event of one task and updates the kept one only when it differs", async () => {
    const { push } = rig(kind);
    const id = await push.ensureCalendar(null, ZONE);
    await push.sync(id, ORG, [MINUTE_PAST], ZONE);
    const [original] = events(id);
    // A stale copy of the same task, listed after the one that still matches.
    const copy = { ...original!, id: undefined, ...(kind === "google" ? { summary: "Old name" } : { subject: "Old name" }) };
    api.putEvent(id, copy);
    api.requests.length = 0;
    expect(await push.sync(id, ORG, [MINUTE_PAST], ZONE)).toEqual({ added: 0, updated: 0, removed: 1, total: 1 });
    expect(events(id).map((e) => e.id)).toEqual([original!.id]);

    // Both stale: the first is kept and brought up to date.
    api.calendars.get(id)!.events.set(original!.id, { ...original!, ...(kind === "google" ? { summary: "Old" } : { subject: "Old" }) });
    api.putEvent(id, copy);
    expect(await push.sync(id, ORG, [MINUTE_PAST], ZONE)).toEqual({ added: 0, updated: 1, removed: 1, total: 1 });
    expect(events(id).map((e) => e.id)).toEqual([original!.id]);
  });

  it("ignores events of another workspace and makes the calendar again when it was deleted over there", async () => {
    const { push } = rig(kind);
    const id = await push.ensureCalendar(null, ZONE);
    await push.sync(id, "org-other", [MIDNIGHT], ZONE);
    expect(await push.sync(id, ORG, [MINUTE_PAST], ZONE)).toMatchObject({ added: 1, removed: 0 });
    expect(events(id)).toHaveLength(2);

    expect(await push.ensureCalendar(id, ZONE)).toBe(id);
    api.calendars.delete(id);
    const again = await push.ensureCalendar(id, ZONE);
    expect(again).not.toBe(id);
    expect(await push.sync(again, ORG, [MINUTE_PAST], ZONE)).toMatchObject({ added: 1 });
  });

  it("retries a rate limit once, waiting at most 30 s, and fails on the second", async () => {
    const { push, waits } = rig(kind);
    const id = await push.ensureCalendar(null, ZONE);
    const list = /\/events$/;
    api.failNext("GET", list, 429, { error: { message: "Slow down" } }, { "retry-after": "3600" });
    expect(await push.sync(id, ORG, [MINUTE_PAST], ZONE)).toMatchObject({ added: 1 });
    expect(waits).toEqual([30_000]);

    api.failNext("GET", list, 429, {});
    api.failNext("GET", list, 429, { error: { message: "Still too fast" } });
    const error = await push.sync(id, ORG, [MINUTE_PAST], ZONE).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(PushError);
    expect(error).toMatchObject({ status: 429, message: "Still too fast" });
    expect(waits).toEqual([30_000, kind === "google" ? 2000 : 5000]);
  });

  it("forgets a refused token and signs in again at the next request", async () => {
    const { push, opened } = rig(kind);
    const id = await push.ensureCalendar(null, ZONE);
    api.revokeTokens();
    await expect(push.sync(id, ORG, [MINUTE_PAST], ZONE)).rejects.toMatchObject({ status: 401, message: "Invalid Credentials" });
    expect(opened).toHaveLength(1);
    expect(await push.sync(id, ORG, [MINUTE_PAST], ZONE)).toMatchObject({ added: 1 });
    expect(opened).toHaveLength(2);

    api.failNext("GET", /\/events$/, 403, {});
    await expect(push.sync(id, ORG, [MINUTE_PAST], ZONE)).rejects.toThrow(
      kind === "google"
        ? "Google refused the request. Reconnect the calendar and try again."
        : "Microsoft refused the request. Reconnect the calendar and try again.",
    );
  });
});

describe("a sign-in left waiting in the browser", () => {
  it("ends when cancelled, closes the listener, and the next request signs in anew", async () => {
    const { push, opened } = rig("microsoft", false);
    const pending = push.ensureCalendar(null, ZONE).catch((e: unknown) => e);
    await expect.poll(() => opened.length).toBe(1);
    push.cancelSignIn();
    expect(await pending).toMatchObject({ message: "The sign-in was cancelled." });
    const port = Number(new URL(new URL(opened[0]!).searchParams.get("redirect_uri")!).port);
    await expect(NativeBridge.oauthWait(port)).rejects.toThrow("that sign-in is not waiting");
    const again = push.ensureCalendar(null, ZONE).catch(() => null);
    await expect.poll(() => opened.length).toBe(2);
    push.cancelSignIn();
    await again;
  });
});

describe("Graph's next pages", () => {
  it("are followed only on the API's own host, so the token goes nowhere else", async () => {
    const { push } = rig("microsoft");
    const id = await push.ensureCalendar(null, ZONE);
    api.requests.length = 0;
    api.failNext("GET", /\/events$/, 200, { value: [], "@odata.nextLink": "https://graph.example.net/v1.0/me/events?$skip=1" });
    await expect(push.sync(id, ORG, [MINUTE_PAST], ZONE)).rejects.toThrow("Outlook Calendar sent a next page on another host.");
    expect(api.writes()).toEqual([]);
  });
});

describe("Google's rate limits", () => {
  it("retries a 403 whose reason is a rate limit, and not another 403", async () => {
    const { push, waits } = rig("google");
    const id = await push.ensureCalendar(null, ZONE);
    api.failNext("GET", /\/events$/, 403, { error: { errors: [{ reason: "userRateLimitExceeded" }], message: "Rate" } });
    expect(await push.sync(id, ORG, [MINUTE_PAST], ZONE)).toMatchObject({ added: 1 });
    expect(waits).toEqual([2000]);
    api.failNext("GET", /\/events$/, 403, { error: { errors: [{ reason: "forbidden" }], message: "No access to that calendar" } });
    await expect(push.sync(id, ORG, [MINUTE_PAST], ZONE)).rejects.toThrow("No access to that calendar");
    expect(waits).toEqual([2000]);
  });
});
