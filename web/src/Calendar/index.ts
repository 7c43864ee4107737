/** The Calendar tab, loaded on demand: the default export is the tab. */
export { CalendarTabRoot, DeviceCalendarView, default } from "./CalendarTabRoot";
export { CalendarGrid, type CalendarGridProps } from "./CalendarGrid";
export { EventEditorHost, EventEditor, useEventEditor } from "./EventEditor";
export { EventCard } from "./EventCard";
export { CalendarPrefsProvider, CalendarSettings, type CalendarPrefs } from "./prefs";
export { useDeviceCalendar } from "./useDeviceCalendar";
export { YourCalendars } from "./YourCalendars";
