/** The device calendar's data: its events and sources from the store, and their occurrences over the calendar's window. */
import { useEffect, useMemo, useState } from "react";
import { deviceCalendar, type CalendarSource, type DeviceEvent } from "../lib/calendar/deviceCalendar";
import { REFRESH_CHECK_MS, refreshDue } from "../lib/calendar/feeds";
import { mergeOccurrencesFull, type CalendarOccurrence } from "../lib/calendar/recurrence";

const DAY = 86_400_000;

export interface DeviceCalendarData {
  events: DeviceEvent[];
  sources: CalendarSource[];
  occurrences: CalendarOccurrence[];
  /** Ids of the calendars ("device" for the own events) whose occurrences were cut short. */
  truncated: string[];
  loaded: boolean;
}

export function useDeviceCalendar(): DeviceCalendarData {
  const [data, setData] = useState<{ events: DeviceEvent[]; sources: CalendarSource[]; loaded: boolean }>({ events: [], sources: [], loaded: false });
  useEffect(() => {
    const store = deviceCalendar();
    let live = true;
    const load = async () => {
      const [events, sources] = await Promise.all([store.events(), store.sources()]);
      sources.sort((a, b) => a.name.localeCompare(b.name));
      if (live) setData({ events, sources, loaded: true });
    };
    void load().catch(() => {
      if (live) setData((d) => ({ ...d, loaded: true }));
    });
    const off = store.subscribe(() => void load().catch(() => {}));
    return () => {
      live = false;
      off();
    };
  }, []);
  // Linked calendars are fetched again when half an hour old: checked now, on every change of the list, and every 5 minutes.
  const { loaded, sources } = data;
  useEffect(() => {
    if (!loaded) return;
    const check = () => void refreshDue(sources).catch(() => {});
    check();
    const timer = setInterval(check, REFRESH_CHECK_MS);
    return () => clearInterval(timer);
  }, [loaded, sources]);
  const merged = useMemo(() => {
    // The window moves by whole days, so an unchanged calendar is not expanded again.
    const today = new Date();
    const now = new Date(today.getFullYear(), today.getMonth(), today.getDate()).getTime();
    return mergeOccurrencesFull(data.events, data.sources, { from: new Date(now - 365 * DAY), to: new Date(now + 400 * DAY) });
  }, [data.events, data.sources]);
  return { ...data, occurrences: merged.occurrences, truncated: merged.truncated };
}
