/** "On this device": the device calendar's side panel in a drop-down of the header. */
import { ChevronDown, Laptop } from "lucide-react";
import { Dropdown } from "../../lib/ui";
import type { CalendarSource } from "../../lib/calendar/deviceCalendar";
import { YourCalendars } from "../YourCalendars";

export function DeviceMenu({ sources, truncated, onNew }: { sources: CalendarSource[]; truncated: string[]; onNew: () => void }) {
  return (
    <Dropdown
      width={300}
      maxHeight={560}
      align="end"
      trigger={({ open, toggle }) => (
        <button type="button" className="btn-ghost gap-1.5" title="Your own events and the calendars kept on this device" aria-expanded={open} onClick={toggle}>
          <Laptop size={15} aria-hidden />
          <span className="hidden sm:inline">On this device</span>
          <span className="sr-only sm:hidden">On this device</span>
          <ChevronDown size={14} aria-hidden />
        </button>
      )}
    >
      {(close) => (
        <YourCalendars
          sources={sources}
          truncated={truncated}
          onNew={() => {
            close();
            onNew();
          }}
        />
      )}
    </Dropdown>
  );
}
