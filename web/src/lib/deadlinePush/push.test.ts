import { describe, expect, it } from "vitest";
import { runtimeConfigFromEnv } from "../../../tools/runtimeConfig";
import { SignInError } from "../accounts/oauth";
import { runtimeConfig } from "../config/runtimeConfig";
import type { CalendarLink } from "../workspace/calendar";
import type { Task } from "../workspace/tasks";
import { pushZone, wantedEvent } from "./events";
import type { DeadlinePushProvider } from "./provider";
import { deadlinePushProviders, disconnectProvider, pushableDeadlines, pushControls, syncProviders, type PushSetup } from "./push";
import { ACCESS_NOT_GRANTED, MS_ADMIN_CONSENT, MS_REDIRECT, MS_WEB_PLATFORM, pushAuth, pushSignInText } from "./signIn";

describe("the event of a task", () => {
  it.each<[string, string, string | null, { allDay?: [string, string]; timed?: [string, string] }]>([
    ["00:00 in the zone is all day", "2026-03-09T22:00:00Z", "Europe/Athens", { allDay: ["2026-03-10", "2026-03-11"] }],
    ["00:01 is half an hour", "2026-03-09T22:01:00Z", "Europe/Athens", { timed: ["2026-03-09T22:01:00.000Z", "2026-03-09T22:31:00.000Z"] }],
    ["the last day of February runs into March", "2026-02-28T05:00:00Z", "America/New_York", { allDay: ["2026-02-28", "2026-03-01"] }],
    ["no zone setting means Athens", "2026-06-30T21:00:00Z", null, { allDay: ["2026-07-01", "2026-07-02"] }],
    ["an unknown zone means Athens", "2026-06-30T21:00:00Z", "Mars/Olympus", { allDay: ["2026-07-01", "2026-07-02"] }],
    ["midnight in UTC is not midnight in Athens", "2026-06-30T00:00:00Z", "Europe/Athens", { timed: ["2026-06-30T00:00:00.000Z", "2026-06-30T00:30:00.000Z"] }],
  ])("%s", (_name, due, setting, want) => {
    const w = wantedEvent({ id: "t", name: "T", description: "  ", due_date: due }, "o", pushZone(setting), "https://app/")!;
    expect(w.text).toBe("Open in Varnoke: https://app/task/t");
    expect(w.allDay && [w.allDay.start, w.allDay.end]).toEqual(want.allDay ?? null);
    expect(w.timed && [new Date(w.timed.start).toISOString(), new Date(w.timed.end).toISOString()]).toEqual(want.timed ?? null);
  });

  it("has none without a readable due date", () => {
    expect(wantedEvent({ id: "t", name: "T", description: null, due_date: null }, "o", "UTC", "/")).toBeNull();
    expect(wantedEvent({ id: "t", name: "T", description: null, due_date: "soon" }, "o", "UTC", "/")).toBeNull();
  });
});

const me = { id: "me" };
const t = (id: string, extra: Partial<Task>): Task =>
  ({ id, name: id, due_date: "2026-03-01T10:00:00Z", status: { type: "open" }, assignees: [me], ...extra }) as Task;

it("pushes only the user's dated deadlines that are not closed", () => {
  const tasks = [
    t("kept", {}),
    t("undated", { due_date: null }),
    t("closed", { status: { type: "closed" } as Task["status"] }),
    t("someone else's", { assignees: [{ id: "other" } as Task["assignees"][number]] }),
    t("no status", { status: null }),
  ];
  expect(pushableDeadlines(tasks, "me").map((x) => x.id)).toEqual(["kept", "no status"]);
});

const setup: PushSetup = {
  loopback: { listen: async () => 1, wait: async () => "", cancel: async () => null },
  openUrl: async () => null,
  fetch: async () => new Response(null),
  appBase: () => "/",
};

function fake(provider: "google" | "microsoft", sync: DeadlinePushProvider["sync"], made = `${provider}-cal`): DeadlinePushProvider & { forgotten: number } {
  const p = {
    provider,
    label: provider === "google" ? "Google Calendar" : "Outlook Calendar",
    scopeNote: "",
    configured: true,
    forgotten: 0,
    forget: () => void p.forgotten++,
    cancelSignIn: () => {},
    ensureCalendar: async (id: string | null) => id ?? made,
    sync,
  };
  return p;
}

const link = (provider: string, extra: Partial<CalendarLink> = {}): CalendarLink => ({
  provider,
  calendar_id: `${provider}-known`,
  enabled: true,
  last_sync_at: null,
  last_error: null,
  ...extra,
});

describe("the push controls", () => {
  it("offer no provider with the shipped settings", () => {
    const providers = deadlinePushProviders(setup, runtimeConfig(runtimeConfigFromEnv({})));
    expect(providers.map((p) => [p.provider, p.configured])).toEqual([
      ["google", false],
      ["microsoft", false],
    ]);
    expect(pushControls(providers, [link("google")])).toEqual({ kind: "none" });
  });

  it("offer the configured providers to connect, with past failures", () => {
    const providers = deadlinePushProviders(setup, { ...runtimeConfig({}), msClientId: "m" });
    const state = pushControls(providers, [link("microsoft", { enabled: false, last_error: "boom" })]);
    expect(state).toMatchObject({ kind: "connect", errors: ["Outlook Calendar: last sync failed — boom"] });
    expect(state.kind === "connect" && state.providers.map((p) => p.label)).toEqual(["Outlook Calendar"]);
  });

  it("name the oldest sync when every enabled link has one", () => {
    const providers = [fake("google", async () => ({ added: 0, updated: 0, removed: 0, total: 0 })), fake("microsoft", async () => ({ added: 0, updated: 0, removed: 0, total: 0 }))];
    const both = [link("google", { last_sync_at: "2026-03-02T10:00:00Z" }), link("microsoft", { last_sync_at: "2026-03-01T10:00:00Z" })];
    expect(pushControls(providers, both)).toMatchObject({ kind: "enabled", syncedAt: "2026-03-01T10:00:00Z", others: [] });
    const one = [link("google", { last_sync_at: "2026-03-02T10:00:00Z" }), link("microsoft", { last_sync_at: null })];
    expect(pushControls(providers, one)).toMatchObject({ kind: "enabled", syncedAt: null });
    const state = pushControls(providers, [link("google", { last_sync_at: "2026-03-02T10:00:00Z" })]);
    expect(state.kind === "enabled" && [state.syncedAt, state.others.map((p) => p.provider)]).toEqual(["2026-03-02T10:00:00Z", ["microsoft"]]);
  });
});

describe("syncing the providers", () => {
  it("records each link and joins one line per provider; a failure keeps the known calendar and the enabled flag", async () => {
    const saved: unknown[][] = [];
    const providers = [
      fake("google", async () => ({ added: 2, updated: 1, removed: 0, total: 3 })),
      fake("microsoft", async () => {
        throw new Error("Outlook Calendar returned 500.");
      }),
    ];
    const outcome = await syncProviders(providers, [link("microsoft", { enabled: false })], {
      orgId: "o",
      userId: "me",
      zone: "UTC",
      readDeadlines: async () => [t("a", {}), t("b", { assignees: [] })],
      saveLink: async (...args) => void saved.push(args),
    });
    expect(outcome).toEqual({
      text: "Google Calendar — 2 added, 1 changed, 0 removed. Outlook Calendar — Outlook Calendar returned 500.",
      failed: true,
    });
    expect(saved).toEqual([
      ["google", "google-cal", true, 3, null],
      ["microsoft", "microsoft-known", false, null, "Outlook Calendar returned 500."],
    ]);
  });

  it("says a calendar is up to date and hands the sync only the pushable deadlines", async () => {
    let given: string[] = [];
    const p = fake("google", async (_c, _o, tasks) => {
      given = tasks.map((x) => x.id);
      return { added: 0, updated: 0, removed: 0, total: tasks.length };
    });
    const run = { orgId: "o", userId: "me", zone: "UTC", readDeadlines: async () => [t("a", {}), t("b", { due_date: null })], saveLink: async () => {} };
    expect(await syncProviders([p], [], run)).toEqual({ text: "Google Calendar already up to date", failed: false });
    expect(given).toEqual(["a"]);
  });

  it("disconnects by forgetting the sign-in and recording the link as off", async () => {
    const saved: unknown[][] = [];
    const p = fake("microsoft", async () => ({ added: 0, updated: 0, removed: 0, total: 0 }));
    const text = await disconnectProvider(p, [link("microsoft")], async (...args) => void saved.push(args));
    expect(text).toBe("Disconnected. The Varnoke calendar in Outlook Calendar is left as it is.");
    expect(p.forgotten).toBe(1);
    expect(saved).toEqual([["microsoft", "microsoft-known", false, null, null]]);
  });
});

describe("signing in for the push", () => {
  it.each<[string, string]>([
    ["", "https://login.microsoftonline.com/common/oauth2/v2.0/authorize"],
    ["organizations", "https://login.microsoftonline.com/organizations/oauth2/v2.0/authorize"],
  ])("asks Microsoft's authority of the tenant %j, and a declined sign-in reads as not granted", async (tenant, authorize) => {
    const opened: string[] = [];
    const declined: PushSetup = {
      ...setup,
      openUrl: async (url) => void opened.push(url),
      loopback: {
        listen: async () => 4321,
        wait: async () => `state=${new URL(opened[0]!).searchParams.get("state")}&error=access_denied`,
        cancel: async () => null,
      },
    };
    const [, outlook] = deadlinePushProviders(declined, { ...runtimeConfig({}), msClientId: "m", msTenant: tenant });
    await expect(outlook!.ensureCalendar(null, "UTC")).rejects.toThrow(ACCESS_NOT_GRANTED);
    const url = new URL(opened[0]!);
    expect(`${url.origin}${url.pathname}`).toBe(authorize);
    expect(url.searchParams.get("client_id")).toBe("m");
    expect(url.searchParams.get("redirect_uri")).toBe("http://localhost:4321");
  });
});

it("keeps a token in memory until a minute before it expires, and one sign-in serves callers at once", async () => {
  let now = 0;
  let tokens = 0;
  const opened: string[] = [];
  const auth = pushAuth("google", { clientId: "g" }, {
    loopback: { listen: async () => 1, wait: async () => `state=${new URL(opened.at(-1)!).searchParams.get("state")}&code=c`, cancel: async () => null },
    openUrl: async (url) => void opened.push(url),
    fetch: async () => Response.json({ access_token: `t${++tokens}`, expires_in: 120 }),
    now: () => now,
  });
  expect(await Promise.all([auth.token(), auth.token()])).toEqual(["t1", "t1"]);
  now = 59_000;
  expect(await auth.token()).toBe("t1");
  now = 60_000;
  expect(await auth.token()).toBe("t2");
  auth.forget();
  expect(await auth.token()).toBe("t3");
  expect(opened).toHaveLength(3);
});

describe("sign-in failures", () => {
  it.each<["google" | "microsoft", unknown, string]>([
    ["google", new SignInError("The sign-in was cancelled.", true, "access_denied"), ACCESS_NOT_GRANTED],
    ["google", new SignInError("invalid_scope: bad", true, "invalid_scope"), "Google would not grant access (invalid_scope)."],
    ["google", new SignInError("the sign-in was not finished in time"), "the sign-in was not finished in time"],
    ["microsoft", new SignInError("invalid_client: AADSTS7000218: The request body must contain client_assertion", true, "invalid_client"), MS_WEB_PLATFORM],
    ["microsoft", new SignInError("consent_required: AADSTS65001", true, "consent_required"), MS_ADMIN_CONSENT],
    ["microsoft", new SignInError("invalid_request: AADSTS50011: The redirect URI does not match", true, "invalid_request"), MS_REDIRECT],
    ["microsoft", new SignInError("The sign-in was cancelled.", true, "access_denied"), ACCESS_NOT_GRANTED],
    ["microsoft", new Error(""), "Microsoft would not grant access."],
  ])("%s: %s", (kind, error, text) => {
    expect(pushSignInText(kind, error)).toBe(text);
  });
});
