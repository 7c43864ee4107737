// @vitest-environment jsdom
import { afterEach, describe, expect, it } from "vitest";
import type { DeviceCalendarStore, DeviceEvent } from "./deviceCalendar";
import { dueReminders, readReminded, remindOnce, REMINDED_KEY } from "./reminders";

const event = (over: Partial<DeviceEvent>): DeviceEvent => ({
  id: "e",
  title: "Review",
  start: "2026-03-04T14:00",
  end: "2026-03-04T15:00",
  allDay: false,
  tz: Intl.DateTimeFormat().resolvedOptions().timeZone,
  location: null,
  notes: null,
  rrule: null,
  reminder: 10,
  updated: "",
  ...over,
});

const local = (d: number, h: number, m = 0) => new Date(2026, 2, d, h, m);

describe("dueReminders", () => {
  it.each([
    { name: "before the reminder time", now: local(4, 13, 49), due: false },
    { name: "at the reminder time", now: local(4, 13, 50), due: true },
    { name: "just before ten minutes late", now: local(4, 14, 9), due: true },
    { name: "ten minutes after the start", now: local(4, 14, 10), due: false },
  ])("a 10-minute reminder for 14:00, $name", ({ now, due }) => {
    expect(dueReminders([event({})], now, new Set()).map((r) => r.body)).toEqual(due ? ["14:00"] : []);
  });

  it("an all-day reminder a day before counts from local midnight of its date", () => {
    const e = event({ allDay: true, start: "2026-03-05", end: "2026-03-06", reminder: 1440 });
    expect(dueReminders([e], local(3, 23, 59), new Set())).toEqual([]);
    expect(dueReminders([e], local(4, 0, 0), new Set())).toEqual([{ id: "dev:e:e:2026-03-05T00:00:00.000Z", title: "Review", body: "Today" }]);
  });

  it("a weekly event reminds each week's occurrence; one already reminded does not come again", () => {
    const e = event({ rrule: "FREQ=WEEKLY" });
    const [first] = dueReminders([e], local(11, 13, 55), new Set());
    expect(first.id).toBe(`dev:e:e:${local(11, 14).toISOString()}`);
    expect(dueReminders([e], local(11, 13, 56), new Set([first.id]))).toEqual([]);
  });
});

describe("remindOnce", () => {
  afterEach(() => localStorage.clear());
  const store = (events: DeviceEvent[]) => ({ events: async () => events }) as unknown as DeviceCalendarStore;

  it("notifies once, records the id even when the notice fails, and keeps the last 200", async () => {
    localStorage.setItem(REMINDED_KEY, JSON.stringify(Array.from({ length: 200 }, (_, i) => `old${i}`)));
    const shown: string[] = [];
    const notify = async (title: string, body: string) => {
      shown.push(`${title} ${body}`);
      throw new Error("no notices here");
    };
    await remindOnce(notify, store([event({})]), local(4, 13, 55));
    await remindOnce(notify, store([event({})]), local(4, 13, 56));
    expect(shown).toEqual(["Review 14:00"]);
    const list = readReminded();
    expect([list.length, list[0], list.at(-1)]).toEqual([200, "old1", `dev:e:e:${local(4, 14).toISOString()}`]);
  });
});
