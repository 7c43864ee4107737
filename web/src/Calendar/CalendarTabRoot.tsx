/**
 * The Calendar tab. Without the workspace service it is the device calendar:
 * the user's own events and the calendars added on this computer.
 */
import { useState } from "react";
import { CalendarDays } from "lucide-react";
import { Modal, Spinner } from "../lib/ui";
import { CalendarGrid } from "./CalendarGrid";
import { EventEditorHost, useEventEditor } from "./EventEditor";
import { CalendarPrefsProvider } from "./prefs";
import { useDeviceCalendar } from "./useDeviceCalendar";
import { YourCalendars } from "./YourCalendars";

export function CalendarTabRoot() {
  return <DeviceCalendarView />;
}

export function DeviceCalendarView() {
  const data = useDeviceCalendar();
  return (
    <CalendarPrefsProvider fromDevice>
      <EventEditorHost events={data.events}>
        <DevicePage data={data} />
      </EventEditorHost>
    </CalendarPrefsProvider>
  );
}

function DevicePage({ data }: { data: ReturnType<typeof useDeviceCalendar> }) {
  const editor = useEventEditor();
  const [panel, setPanel] = useState(false);
  const side = <YourCalendars sources={data.sources} truncated={data.truncated} onNew={() => editor.create()} />;
  return (
    <div className="flex h-full min-h-0 min-w-0 bg-ground text-body">
      <aside aria-label="Calendars" className="hidden w-60 shrink-0 overflow-y-auto border-r border-line bg-surface md:block panel-scroll">
        {side}
      </aside>
      <div className="flex min-w-0 flex-1 flex-col bg-surface">
        <div className="flex shrink-0 gap-2 border-b border-line p-2 md:hidden">
          <button type="button" className="btn-primary" onClick={() => editor.create()}>
            New event
          </button>
          <button type="button" className="btn-outline" onClick={() => setPanel(true)}>
            <CalendarDays size={16} aria-hidden />
            Calendars
          </button>
        </div>
        {data.loaded ? (
          <CalendarGrid events={data.occurrences} show="events" canEdit={false} onCreateAt={(day, minutes) => editor.create(day, minutes)} />
        ) : (
          <div className="flex flex-1 items-center justify-center">
            <Spinner />
          </div>
        )}
      </div>
      <Modal open={panel} onClose={() => setPanel(false)} title="Your calendars">
        {side}
      </Modal>
    </div>
  );
}

export default CalendarTabRoot;
