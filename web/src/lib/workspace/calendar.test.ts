import { afterEach, describe, expect, it } from "vitest";
import { setWorkspaceClient } from "./client";
import { addCalendarSubscription, calendarLinks, connectCaldav, serviceEvents } from "./calendar";
import { useRecordedService } from "../../../test/recordingFetch";

const useService = useRecordedService;

afterEach(() => setWorkspaceClient(null));

const external = (id: string, starts_at: string) => ({
  id,
  subscription_id: "s1",
  colour: "#123456",
  summary: id,
  location: null,
  starts_at,
  ends_at: starts_at,
  all_day: false,
});

describe("serviceEvents", () => {
  it("joins external and own events by start and names the own ones", async () => {
    const requests = useService((r) =>
      r.path.endsWith("/my_external_events")
        ? { body: [external("late", "2026-05-02T10:00:00Z"), external("early", "2026-05-01T08:00:00Z")] }
        : { body: [{ id: "e9", summary: "Mine", location: "Room", starts_at: "2026-05-01T09:00:00Z", ends_at: "2026-05-01T10:00:00Z", all_day: false }] },
    );
    const got = await serviceEvents("2026-05-01", "2026-05-31");
    expect(got.map((o) => o.id)).toEqual(["early", "own:e9:2026-05-01T09:00:00Z", "late"]);
    expect(got[1]).toMatchObject({ subscription_id: "own", colour: "#f59e0b", own: { eventId: "e9" } });
    expect(requests.map((r) => [r.path, r.body]).sort()).toEqual([
      ["/rest/v1/rpc/my_external_events", { p_from: "2026-05-01", p_to: "2026-05-31" }],
      ["/rest/v1/rpc/my_own_events", { p_from: "2026-05-01", p_to: "2026-05-31" }],
    ]);
  });

  it.each([
    { failing: "my_own_events", want: ["a"] },
    { failing: "my_external_events", want: "external down" },
  ])("with $failing failing", async ({ failing, want }) => {
    useService((r) =>
      r.path.endsWith(failing) ? { status: 500, body: { message: failing.includes("external") ? "external down" : "own down" } } : {
        body: r.path.endsWith("external_events") ? [external("a", "2026-05-01T08:00:00Z")] : [],
      },
    );
    if (typeof want === "string") await expect(serviceEvents("2026-05-01", "2026-05-02")).rejects.toThrow(want);
    else expect((await serviceEvents("2026-05-01", "2026-05-02")).map((o) => o.id)).toEqual(want);
  });
});

describe("calendar settings calls", () => {
  it("calendar links without a session give none and send nothing", async () => {
    const requests = useService(() => ({ body: [{ provider: "google" }] }));
    expect(await calendarLinks()).toEqual([]);
    expect(requests).toEqual([]);
  });

  it("a subscription without a name sends null and the default colour", async () => {
    const requests = useService(() => ({ body: null }));
    await addCalendarSubscription("https://cal.example/a.ics", "  ");
    expect(requests[0]!.body).toEqual({ p_url: "https://cal.example/a.ics", p_name: null, p_colour: "#6366f1" });
  });

  it.each([
    { status: 200, body: { made: true, calendar: "Work", host: "dav.example" }, want: { made: true, calendar: "Work", host: "dav.example" } },
    { status: 400, body: { error: "Wrong user name or password." }, want: "Wrong user name or password." },
    { status: 502, body: {}, want: "That calendar server could not be reached (502)." },
  ])("connecting CalDAV answered $status", async ({ status, body, want }) => {
    const requests = useService((r) => (r.path.endsWith("/begin_caldav_connect") ? { body: "once" } : { status, body }));
    const run = connectCaldav("dav.example", "ann", "pw");
    if (typeof want === "string") await expect(run).rejects.toThrow(want);
    else expect(await run).toEqual(want);
    expect(requests.map((r) => `${r.method} ${r.path}`)).toEqual(["POST /rest/v1/rpc/begin_caldav_connect", "POST /functions/v1/caldav"]);
    expect(requests[1]!.body).toEqual({ action: "connect", token: "once", entered: "dav.example", username: "ann", password: "pw" });
  });
});
