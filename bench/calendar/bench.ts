/**
 * Expands a year of many events: half repeat (daily, weekly with BYDAY,
 * monthly, yearly; some with COUNT, UNTIL or EXDATE; a tenth begun years
 * before), once as device events and once as a feed. Prints the first run
 * and a recompute of mergeOccurrences, and writes the feed for the peer.
 */
import { writeFileSync } from "node:fs";
import type { CalendarSource, DeviceEvent } from "../../web/src/lib/calendar/deviceCalendar";
import { deviceEventsCalendar, mergeOccurrences } from "../../web/src/lib/calendar/recurrence";

const [count, rounds, feedPath] = [Number(process.argv[2] ?? 5000), Number(process.argv[3] ?? 5), process.argv[4]];
const WINDOW = { from: new Date("2026-01-01T00:00:00Z"), to: new Date("2027-01-01T00:00:00Z") };
const RULES = ["FREQ=DAILY;COUNT=200", "FREQ=WEEKLY;BYDAY=MO,WE,FR", "FREQ=MONTHLY;UNTIL=20261231T235959Z", "FREQ=YEARLY", "FREQ=WEEKLY;BYDAY=TU,TH;COUNT=80", "FREQ=DAILY;UNTIL=20260930T235959Z"];

function events(n: number): DeviceEvent[] {
  const out: DeviceEvent[] = [];
  for (let i = 0; i < n; i++) {
    const repeating = i % 2 === 0;
    const early = i % 10 === 0;
    const year = early ? 2018 + (i % 7) : 2026;
    const month = String(1 + (i % 12)).padStart(2, "0");
    const day = String(1 + (i % 28)).padStart(2, "0");
    const hour = String(7 + (i % 11)).padStart(2, "0");
    const date = `${year}-${month}-${day}`;
    out.push({
      id: `ev${i}`,
      title: `Event ${i}`,
      start: `${date}T${hour}:00`,
      end: `${date}T${hour}:45`,
      allDay: false,
      tz: i % 3 === 0 ? "America/New_York" : "Europe/Athens",
      location: null,
      notes: null,
      rrule: repeating ? RULES[(i / 2) % RULES.length] : null,
      reminder: null,
      updated: "",
    });
  }
  return out;
}

const list = events(count);
// The feed is the same events with an EXDATE on a tenth of the repeating ones.
const feed = deviceEventsCalendar(list).replace(/(RRULE:FREQ=WEEKLY;BYDAY=MO,WE,FR)\r\n/g, (m, rule, offset: number) => (offset % 10 === 0 ? `${rule}\r\nEXDATE;TZID=Europe/Athens:20260302T090000\r\n` : m));
if (feedPath) writeFileSync(feedPath, feed);
const source: CalendarSource = { id: "feed", name: "Feed", colour: "#22aa44", url: null, enabled: true, ics: feed, fetchedAt: null, error: null };

function time<T>(f: () => T): [T, number] {
  const t0 = performance.now();
  const r = f();
  return [r, performance.now() - t0];
}

const [deviceFirst, deviceMs] = time(() => mergeOccurrences(list, [], WINDOW));
const [feedFirst, feedMs] = time(() => mergeOccurrences([], [source], WINDOW));
const again: number[] = [];
for (let r = 0; r < rounds; r++) again.push(time(() => mergeOccurrences([], [source], WINDOW))[1]);
// A recompute after one event was saved again (a new title).
const deviceAgain: number[] = [];
for (let r = 0; r < rounds; r++) {
  const changed = list.map((e, i) => (i === r ? { ...e, title: e.title + " (moved)" } : e));
  deviceAgain.push(time(() => mergeOccurrences(changed, [], WINDOW))[1]);
}
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
console.log(`events ${count}, window 2026, rounds ${rounds}`);
console.log(`device events: first ${deviceMs.toFixed(0)} ms, recompute after one event changed ${median(deviceAgain).toFixed(1)} ms (median), occurrences ${deviceFirst.length}`);
console.log(`feed: first ${feedMs.toFixed(0)} ms, recompute unchanged ${median(again).toFixed(1)} ms (median), occurrences ${feedFirst.length}`);
