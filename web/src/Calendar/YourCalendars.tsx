/** The side panel of the calendar: a new event, the calendars shown, and the preferences. */
import { useState } from "react";
import { Plus } from "lucide-react";
import { AddCalendarDialog } from "./AddCalendarDialog";
import { SourceRow } from "./SourceRow";
import type { CalendarSource } from "../lib/calendar/deviceCalendar";
import { DEVICE_COLOUR } from "../lib/calendar/recurrence";
import { CalendarSettings } from "./prefs";
import { WaitlistBox } from "./WaitlistBox";

export const TRUNCATED_TEXT = "Too many events: only the first 100,000 show.";

export function YourCalendars({ sources, onNew, truncated = [], waitlist = false }: { sources: CalendarSource[]; onNew: () => void; truncated?: string[]; waitlist?: boolean }) {
  const [adding, setAdding] = useState(false);
  return (
    <div className="flex flex-col gap-4 p-3">
      <button type="button" className="btn-primary justify-center" onClick={onNew}>
        <Plus size={16} aria-hidden />
        New event
      </button>
      <section aria-labelledby="your-calendars" className="flex flex-col gap-1">
        <h3 id="your-calendars" className="text-xs font-semibold uppercase tracking-wide text-muted">
          Your calendars
        </h3>
        <CalendarRow name="My events" colour={DEVICE_COLOUR} note={truncated.includes("device") ? TRUNCATED_TEXT : null} />
        {sources.map((s) => (
          <SourceRow key={s.id} source={s} note={truncated.includes(s.id) ? TRUNCATED_TEXT : null} />
        ))}
        <button type="button" className="btn-ghost self-start" onClick={() => setAdding(true)}>
          Add a calendar
        </button>
      </section>
      <AddCalendarDialog open={adding} onClose={() => setAdding(false)} taken={sources.map((s) => s.colour)} links={sources.map((s) => s.url)} />
      <CalendarSettings />
      <p className="text-xs text-muted">Everything here stays on this device. Nothing is sent to Varnoke except a calendar link when it is fetched, and that is not kept.</p>
      {waitlist && <WaitlistBox />}
    </div>
  );
}

function CalendarRow({ name, colour, note }: { name: string; colour: string; note: string | null }) {
  return (
    <div className="flex flex-col text-sm">
      <span className="flex items-center gap-2">
        <span aria-hidden className="h-3 w-3 rounded-sm" style={{ background: colour }} />
        {name}
      </span>
      {note && <span className="pl-5 text-xs text-muted">{note}</span>}
    </div>
  );
}
