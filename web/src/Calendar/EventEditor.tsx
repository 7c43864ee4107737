/** The editor of the events kept on this device, and the host that opens it for the views inside it. */
import { createContext, useContext, useMemo, useState, type ReactNode } from "react";
import { format } from "date-fns";
import { deviceCalendar, type DeviceEvent } from "../lib/calendar/deviceCalendar";
import { localTimeZone } from "../lib/format/timeZone";
import { errorText } from "../lib/errors/errorText";
import { Modal, useToast } from "../lib/ui";
import { eventFromForm, formForSlot, formFromEvent, type EventForm } from "./eventForm";

interface EditorApi {
  edit(id: string): void;
  create(day?: Date, minutes?: number): void;
}

const EditorContext = createContext<EditorApi>({ edit: () => {}, create: () => {} });

export function useEventEditor(): EditorApi {
  return useContext(EditorContext);
}

interface Opened {
  event: DeviceEvent | null;
  form: EventForm;
}

export function EventEditorHost({ events, children }: { events: DeviceEvent[]; children: ReactNode }) {
  const [opened, setOpened] = useState<Opened | null>(null);
  const api = useMemo<EditorApi>(
    () => ({
      edit(id) {
        const event = events.find((e) => e.id === id);
        if (event) setOpened({ event, form: formFromEvent(event) });
      },
      create(day, minutes) {
        setOpened({ event: null, form: formForSlot(day ?? null, minutes ?? null) });
      },
    }),
    [events],
  );
  return (
    <EditorContext.Provider value={api}>
      {children}
      {opened && <EventEditor key={opened.event?.id ?? "new"} event={opened.event} initial={opened.form} onClose={() => setOpened(null)} />}
    </EditorContext.Provider>
  );
}

const REPEATS: [EventForm["freq"], string][] = [
  ["", "Does not repeat"],
  ["DAILY", "Every day"],
  ["WEEKLY", "Every week"],
  ["MONTHLY", "Every month"],
  ["YEARLY", "Every year"],
];

const REMINDERS: [string, string][] = [
  ["", "No reminder"],
  ["0", "When it starts"],
  ["10", "10 minutes before"],
  ["30", "30 minutes before"],
  ["60", "1 hour before"],
  ["1440", "1 day before"],
];

export function EventEditor({ event, initial, onClose }: { event: DeviceEvent | null; initial: EventForm; onClose: () => void }) {
  const toast = useToast();
  const [form, setForm] = useState(initial);
  const [error, setError] = useState<string | null>(null);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const [busy, setBusy] = useState(false);
  const set = <K extends keyof EventForm>(k: K, v: EventForm[K]) => setForm((f) => ({ ...f, [k]: v }));
  const repeating = !!event?.rrule;
  // An invitation's series keeps its organiser's zone; its times are shown and typed in that zone.
  const ownZone = event && !event.allDay && event.tz !== localTimeZone() ? event.tz : null;

  const save = async () => {
    const result = eventFromForm(form, event);
    if (!result.ok) {
      setError(result.error);
      return;
    }
    setBusy(true);
    try {
      await deviceCalendar().saveEvent(result.event);
      const e = result.event;
      const when = e.allDay ? format(new Date(e.start + "T00:00"), "EEE d MMM") : format(new Date(e.start), "EEE d MMM, HH:mm");
      toast(event ? "Saved" : `Added to your calendar: ${when}`, "ok");
      onClose();
    } catch (err) {
      setError(errorText(err));
      setBusy(false);
    }
  };

  const remove = async () => {
    if (!event) return;
    if (!confirmDelete) {
      setConfirmDelete(true);
      return;
    }
    setBusy(true);
    try {
      await deviceCalendar().deleteEvent(event.id);
      toast(`${event.title} deleted`, "ok");
      onClose();
    } catch (err) {
      setError(errorText(err));
      setBusy(false);
    }
  };

  const field = "flex flex-col gap-1 text-sm";
  return (
    <Modal
      open
      onClose={onClose}
      title={event ? "Edit event" : "New event"}
      description="Kept on this device."
      footer={
        <div className="flex w-full items-center gap-2">
          {event && (
            <button type="button" className="btn-danger mr-auto" disabled={busy} onClick={() => void remove()}>
              {confirmDelete ? (repeating ? "Delete every time it repeats" : "Delete it") : "Delete"}
            </button>
          )}
          <button type="button" className="btn-ghost ml-auto" onClick={onClose}>
            Cancel
          </button>
          <button type="submit" form="event-editor-form" className="btn-primary" disabled={busy}>
            Save
          </button>
        </div>
      }
    >
      <form
        id="event-editor-form"
        className="flex flex-col gap-3"
        onSubmit={(e) => {
          e.preventDefault();
          void save();
        }}
      >
        <label className={field}>
          <span>Title</span>
          <input className="input" autoFocus value={form.title} onChange={(e) => set("title", e.target.value)} />
        </label>
        <label className="flex items-center gap-2 text-sm">
          <input type="checkbox" checked={form.allDay} onChange={(e) => set("allDay", e.target.checked)} />
          <span>All day</span>
        </label>
        <div className="grid grid-cols-2 gap-2">
          <label className={field}>
            <span>Starts on</span>
            <input
              className="input"
              type="date"
              value={form.startDate}
              onChange={(e) => {
                const v = e.target.value;
                setForm((f) => ({ ...f, startDate: v, endDate: f.endDate && v > f.endDate ? v : f.endDate }));
              }}
            />
          </label>
          {!form.allDay && (
            <label className={field}>
              <span>Starts at</span>
              <input className="input" type="time" value={form.startTime} onChange={(e) => set("startTime", e.target.value)} />
            </label>
          )}
          <label className={field}>
            <span>Ends on</span>
            <input className="input" type="date" value={form.endDate} onChange={(e) => set("endDate", e.target.value)} />
          </label>
          {!form.allDay && (
            <label className={field}>
              <span>Ends at</span>
              <input className="input" type="time" value={form.endTime} onChange={(e) => set("endTime", e.target.value)} />
            </label>
          )}
        </div>
        <div className="grid grid-cols-2 gap-2">
          <label className={field}>
            <span>Repeat</span>
            <select className="input" value={form.freq} onChange={(e) => set("freq", e.target.value as EventForm["freq"])}>
              {REPEATS.map(([v, l]) => (
                <option key={v} value={v}>
                  {l}
                </option>
              ))}
            </select>
          </label>
          <label className={field}>
            <span>Reminder</span>
            <select className="input" value={form.reminder} onChange={(e) => set("reminder", e.target.value)}>
              {REMINDERS.map(([v, l]) => (
                <option key={v} value={v}>
                  {l}
                </option>
              ))}
            </select>
          </label>
        </div>
        {form.freq && (
          <label className={field}>
            <span>
              Until <span className="text-muted">(leave empty to keep repeating)</span>
            </span>
            <input className="input" type="date" value={form.until} onChange={(e) => set("until", e.target.value)} />
          </label>
        )}
        {ownZone && <p className="text-sm text-muted">Times are in {ownZone.replace(/_/g, " ")}.</p>}
        {repeating && <p className="text-sm text-muted">Changes apply to every time it repeats.</p>}
        <label className={field}>
          <span>Place or video-call link</span>
          <input className="input" value={form.location} onChange={(e) => set("location", e.target.value)} />
        </label>
        <label className={field}>
          <span>Notes</span>
          <textarea className="input min-h-20" value={form.notes} onChange={(e) => set("notes", e.target.value)} />
        </label>
        {error && (
          <p role="alert" className="text-sm text-red-700 dark:text-red-400">
            {error}
          </p>
        )}
      </form>
    </Modal>
  );
}
