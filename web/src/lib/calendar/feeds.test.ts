import { describe, expect, it } from "vitest";
import type { CalendarSource, DeviceCalendarStore } from "./deviceCalendar";
import { addSource, checkFeedLink, fetchFeed, nextColour, PALETTE, refreshDue, refreshSource } from "./feeds";

const ICS = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nEND:VCALENDAR\r\n";
const PROXY = "https://svc.example/functions/v1/icsproxy";

function memoryStore(initial: CalendarSource[] = []): DeviceCalendarStore & { map: Map<string, CalendarSource> } {
  const map = new Map(initial.map((s) => [s.id, structuredClone(s)]));
  return {
    map,
    inMemory: true,
    events: async () => [],
    sources: async () => [...map.values()].map((s) => structuredClone(s)),
    saveEvent: async () => {},
    deleteEvent: async () => {},
    saveSource: async (s) => void map.set(s.id, structuredClone(s)),
    deleteSource: async (id) => void map.delete(id),
    subscribe: () => () => {},
  };
}

const answer = (status: number, body: string): typeof fetch => (async () => new Response(body, { status })) as typeof fetch;

describe("checkFeedLink", () => {
  it.each([
    { text: "  ", want: "Paste the calendar’s link." },
    { text: "webcal://ex.example/cal.ics", want: "https://ex.example/cal.ics" },
    { text: "WEBCALS://ex.example/a.ics", want: "https://ex.example/a.ics" },
    { text: "http://ex.example/cal.ics", want: "Only secure (https) calendar links can be added." },
    { text: "not a link", want: "That is not a link. It should start with https:// or webcal://" },
    { text: "https://calendar.google.com/calendar/u/0/r", want: /^That is the Google Calendar page/ },
    { text: "https://calendar.google.com/calendar/ical/x%40group/public/basic.ics", want: "https://calendar.google.com/calendar/ical/x%40group/public/basic.ics" },
    { text: "https://outlook.office365.com/owa/calendar/x/calendar.html", want: /^Use the ICS link/ },
  ])("$text", ({ text, want }) => {
    const r = checkFeedLink(text);
    const got = r.ok ? r.link : r.error;
    if (want instanceof RegExp) expect(got).toMatch(want);
    else expect(got).toBe(want);
  });
});

describe("fetchFeed", () => {
  it.each([
    { name: "a calendar", f: answer(200, ICS), want: ICS },
    { name: "502 with the proxy's message", f: answer(502, '{"error":"The calendar server refused."}'), want: "The calendar server refused." },
    { name: "502 without a usable body", f: answer(502, "<html>bad gateway</html>"), want: "The calendar could not be fetched (502)." },
    { name: "an HTML page with 200", f: answer(200, "<!doctype html><p>BEGIN:VCALENDAR</p>"), want: "That address did not answer with a calendar." },
    { name: "no connection", f: (async () => Promise.reject(new TypeError("offline"))) as typeof fetch, want: "Could not reach Varnoke to fetch it. Check your connection and try again." },
  ])("$name", async ({ f, want }) => {
    expect(await fetchFeed("https://ex.example/a.ics", { fetcher: f, proxy: PROXY }).catch((e: Error) => e.message)).toBe(want);
  });

  it("posts the link as plain text, with no session", async () => {
    let seen: RequestInit | undefined;
    await fetchFeed("https://ex.example/a.ics", { fetcher: (async (_u: unknown, init?: RequestInit) => ((seen = init), new Response(ICS))) as typeof fetch, proxy: PROXY });
    expect(seen).toEqual({ method: "POST", headers: { "Content-Type": "text/plain" }, body: "https://ex.example/a.ics" });
  });
});

const source = (over: Partial<CalendarSource> = {}): CalendarSource => ({
  id: "s1",
  name: "School",
  colour: PALETTE[0],
  url: "https://ex.example/a.ics",
  enabled: true,
  ics: "OLD",
  fetchedAt: "2026-01-01T00:00:00.000Z",
  error: null,
  ...over,
});

describe("refreshing", () => {
  it("a failed refresh keeps the last copy and records the error; a good one clears it", async () => {
    const store = memoryStore([source()]);
    await refreshSource(source(), store, { fetcher: answer(500, ""), proxy: PROXY });
    expect(store.map.get("s1")).toMatchObject({ ics: "OLD", fetchedAt: "2026-01-01T00:00:00.000Z", error: "The calendar could not be fetched (500)." });
    await refreshSource(source(), store, { fetcher: answer(200, ICS), proxy: PROXY });
    expect(store.map.get("s1")).toMatchObject({ ics: ICS, error: null });
  });

  it("what changed during the fetch holds: a removed source stays removed, a renamed or switched one keeps its new state", async () => {
    const store = memoryStore([source(), source({ id: "s2" })]);
    const slow = (async () => {
      store.map.delete("s1");
      store.map.set("s2", { ...store.map.get("s2")!, name: "Renamed", enabled: false });
      return new Response(ICS);
    }) as typeof fetch;
    await refreshSource(source(), store, { fetcher: slow, proxy: PROXY });
    await refreshSource(source({ id: "s2" }), store, { fetcher: slow, proxy: PROXY });
    expect(store.map.has("s1")).toBe(false);
    expect(store.map.get("s2")).toMatchObject({ name: "Renamed", enabled: false, ics: ICS });
  });

  it("fetches only switched-on linked sources older than half an hour, once however often it is asked", async () => {
    const now = Date.parse("2026-03-04T12:00:00Z");
    const list = [source({ id: "old" }), source({ id: "fresh", fetchedAt: "2026-03-04T11:45:00Z" }), source({ id: "off", enabled: false }), source({ id: "file", url: null })];
    const store = memoryStore(list);
    const asked: string[] = [];
    const f = (async () => (asked.push("x"), new Response(ICS))) as typeof fetch;
    await Promise.all([refreshDue(list, store, now, { fetcher: f, proxy: PROXY }), refreshDue(list, store, now, { fetcher: f, proxy: PROXY })]);
    expect(asked).toHaveLength(1);
    expect(store.map.get("old")!.ics).toBe(ICS);
  });
});

describe("adding", () => {
  it("takes the first free colour, else by the count taken", () => {
    expect(nextColour([PALETTE[0], PALETTE[2]])).toBe(PALETTE[1]);
    expect(nextColour([...PALETTE])).toBe(PALETTE[0]);
  });

  it("a link that cannot be fetched adds nothing; a file's text is added as it is", async () => {
    const store = memoryStore();
    await expect(addSource({ name: "X", url: "https://ex.example/a.ics", ics: null, taken: [] }, store, { fetcher: answer(404, ""), proxy: PROXY })).rejects.toThrow("The calendar could not be fetched (404).");
    expect(store.map.size).toBe(0);
    const s = await addSource({ name: "File", url: null, ics: ICS, taken: [] }, store);
    expect(store.map.get(s.id)).toMatchObject({ name: "File", ics: ICS, url: null, enabled: true, colour: PALETTE[0] });
  });
});
