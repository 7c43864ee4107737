import { IDBFactory } from "fake-indexeddb";
import { describe, expect, it, vi } from "vitest";
import { DATABASE_NAME, makeDeviceCalendar, newId, type CalendarSource, type DeviceEvent } from "./deviceCalendar";
import { localTimeZone } from "../format/timeZone";

function event(over: Partial<DeviceEvent> = {}): DeviceEvent {
  return {
    id: "e1",
    title: "Lunch",
    start: "2026-03-04T12:00",
    end: "2026-03-04T13:00",
    allDay: false,
    tz: "Europe/Athens",
    location: null,
    notes: null,
    rrule: null,
    reminder: 10,
    updated: "caller's value",
    ...over,
  };
}

const source: CalendarSource = {
  id: "s1",
  name: "Holidays",
  colour: "#aabbcc",
  url: null,
  enabled: true,
  ics: "BEGIN:VCALENDAR",
  fetchedAt: null,
  error: null,
};

describe.each([
  ["IndexedDB", () => new IDBFactory()],
  ["memory", () => null],
])("device calendar on %s", (_name, factory) => {
  it("stores, replaces and deletes records, stamping events, and signals each write", async () => {
    const store = makeDeviceCalendar(factory());
    const heard = vi.fn();
    const stop = store.subscribe(heard);
    await store.saveEvent(event());
    const first = (await store.events())[0]!.updated;
    expect(first).not.toBe("caller's value");
    await new Promise((r) => setTimeout(r, 5));
    await store.saveEvent(event({ title: "Late lunch" }));
    const events = await store.events();
    expect(events).toHaveLength(1);
    expect(events[0]!.title).toBe("Late lunch");
    expect(events[0]!.updated > first).toBe(true);
    await store.saveSource(source);
    expect(await store.sources()).toEqual([source]);
    await store.deleteEvent("missing");
    await store.deleteSource("s1");
    expect(await store.sources()).toEqual([]);
    expect(heard).toHaveBeenCalledTimes(5);
    stop();
    stop();
    await store.deleteEvent("e1");
    expect(heard).toHaveBeenCalledTimes(5);
    expect(await store.events()).toEqual([]);
  });

  it("hands out copies, never its own records", async () => {
    const store = makeDeviceCalendar(factory());
    const mine = event();
    await store.saveEvent(mine);
    mine.title = "changed after saving";
    const [read] = await store.events();
    read!.title = "changed after reading";
    expect((await store.events())[0]!.title).toBe("Lunch");
  });
});

describe("device calendar persistence and failures", () => {
  it("keeps events for the next page on the same database", async () => {
    const idb = new IDBFactory();
    await makeDeviceCalendar(idb).saveEvent(event());
    const next = makeDeviceCalendar(idb);
    expect((await next.events()).map((e) => e.id)).toEqual(["e1"]);
    expect(next.inMemory).toBe(false);
  });

  it("says it works in memory without IndexedDB, and forgets at the next page", async () => {
    const store = makeDeviceCalendar(null);
    expect(store.inMemory).toBe(true);
    await store.saveEvent(event());
    expect(await store.events()).toHaveLength(1);
    expect(await makeDeviceCalendar(null).events()).toEqual([]);
  });

  it("after a failed open stays in memory and never opens again", async () => {
    const idb = new IDBFactory();
    // A newer database on disk makes opening version 1 fail.
    await new Promise<void>((resolve, reject) => {
      const r = idb.open(DATABASE_NAME, 2);
      r.onsuccess = () => {
        r.result.close();
        resolve();
      };
      r.onerror = () => reject(r.error);
    });
    const open = vi.spyOn(idb, "open");
    const store = makeDeviceCalendar(idb);
    await store.saveEvent(event());
    expect(store.inMemory).toBe(true);
    expect(await store.events()).toHaveLength(1);
    await store.deleteEvent("e1");
    expect(open).toHaveBeenCalledTimes(1);
  });

  it("a write IndexedDB refuses fails towards the caller, raises no signal and leaves nothing behind", async () => {
    const store = makeDeviceCalendar(new IDBFactory());
    await store.saveEvent(event({ id: "kept" }));
    const heard = vi.fn();
    store.subscribe(heard);
    const unstorable = event({ id: "bad", notes: (() => "x") as unknown as string });
    await expect(store.saveEvent(unstorable)).rejects.toThrow();
    expect(heard).not.toHaveBeenCalled();
    expect(store.inMemory).toBe(false);
    expect((await store.events()).map((e) => e.id)).toEqual(["kept"]);
  });
});

describe("ids and time zone", () => {
  it("makes distinct ids, also without a UUID source, and names a time zone", () => {
    expect(newId()).not.toBe(newId());
    const uuid = vi.spyOn(globalThis.crypto, "randomUUID").mockReturnValue(undefined as unknown as `${string}-${string}-${string}-${string}-${string}`);
    try {
      expect(newId()).toMatch(/^\d+-[0-9a-z]+$/);
    } finally {
      uuid.mockRestore();
    }
    expect(localTimeZone()).toMatch(/\w/);
  });
});
