/** "Add a calendar": a country's public holidays, a calendar by its link, or a calendar file. */
import { useState } from "react";
import { ChevronDown, ChevronRight } from "lucide-react";
import { addSource, checkFeedLink, isCalendarText, nameFromLink } from "../lib/calendar/feeds";
import { defaultHolidayCountry, holidayCountries, holidayFeedUrl } from "../lib/calendar/holidays";
import { errorText } from "../lib/errors/errorText";
import { Modal, useToast } from "../lib/ui";

/** Where each service keeps the link of a calendar, one entry open at a time. */
const WHERE: [string, string][] = [
  ["Google Calendar", "Open Google Calendar’s Settings, choose the calendar under Settings for my calendars, and copy Secret address in iCal format under Integrate calendar."],
  ["Outlook / Microsoft 365", "In Outlook on the web open Settings → Calendar → Shared calendars, publish the calendar with Can view all details, and copy the ICS link."],
  ["iCloud (Apple Calendar)", "Click the share icon next to the calendar in the Calendar app or on iCloud’s web calendar, tick Public Calendar and copy the link. It starts with webcal://."],
  ["Anything else", "Any calendar link ending in .ics, or starting with webcal://, works: school, sports, holidays, booking sites."],
];

export function AddCalendarDialog({ open, onClose, taken, links = [] }: { open: boolean; onClose: () => void; taken: string[]; links?: (string | null)[] }) {
  const toast = useToast();
  const [country, setCountry] = useState(() => defaultHolidayCountry()?.code ?? "");
  const [help, setHelp] = useState<string | null>(null);
  const [link, setLink] = useState("");
  const [name, setName] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const close = () => {
    setLink("");
    setName("");
    setError(null);
    onClose();
  };
  const run = async (work: () => Promise<string>) => {
    setBusy(true);
    setError(null);
    try {
      toast(await work());
      close();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  const addLink = () =>
    run(async () => {
      const checked = checkFeedLink(link);
      if (!checked.ok) throw new Error(checked.error);
      const chosen = name.trim() || nameFromLink(checked.link);
      await addSource({ name: chosen, url: checked.link, ics: null, taken });
      return `${chosen} added`;
    });
  const addHolidays = () =>
    run(async () => {
      const chosen = holidayCountries.find((c) => c.code === country);
      if (!chosen) throw new Error("Choose a country.");
      const url = holidayFeedUrl(chosen);
      const title = `Holidays in ${chosen.name}`;
      if (links.includes(url)) throw new Error(`${title} are already in your calendars.`);
      await addSource({ name: title, url, ics: null, taken });
      return `${title} added`;
    });
  const importFile = (file: File) =>
    run(async () => {
      const text = await file.text();
      if (!isCalendarText(text)) throw new Error(`${file.name} is not a calendar file (.ics).`);
      const chosen = name.trim() || file.name.replace(/\.ics$/i, "");
      await addSource({ name: chosen, url: null, ics: text, taken });
      return `${chosen} imported`;
    });
  return (
    <Modal
      open={open}
      onClose={close}
      title="Add a calendar"
      description="Your country’s public holidays, your Google, Outlook or iCloud calendar by its link, or a calendar file."
      footer={
        <button type="button" className="btn-ghost ml-auto" onClick={close}>
          Cancel
        </button>
      }
    >
      <div className="flex flex-col gap-4 text-sm">
        <section aria-labelledby="add-holidays" className="flex flex-col gap-2">
          <h3 id="add-holidays" className="font-medium">
            Public holidays
          </h3>
          <div className="flex flex-wrap gap-2">
            <select className="input min-w-0 flex-1" aria-label="Country" value={country} onChange={(e) => setCountry(e.target.value)}>
              <option value="" disabled>
                Choose a country…
              </option>
              {holidayCountries.map((c) => (
                <option key={c.code} value={c.code}>
                  {c.name}
                </option>
              ))}
            </select>
            <button type="button" className="btn-primary" disabled={busy || !country} onClick={() => void addHolidays()}>
              Add holidays
            </button>
          </div>
        </section>
        <form
          className="flex flex-col gap-2"
          onSubmit={(e) => {
            e.preventDefault();
            if (link.trim() && !busy) void addLink();
          }}
        >
          <h3 className="font-medium">Or any calendar, by its link</h3>
          <input className="input" aria-label="Calendar link" placeholder="https://… or webcal://…" value={link} onChange={(e) => setLink(e.target.value)} />
          <input className="input" aria-label="Name" placeholder="Name (optional)" value={name} onChange={(e) => setName(e.target.value)} />
          <button type="submit" className="btn-primary self-start" disabled={busy || !link.trim()}>
            Add
          </button>
        </form>
        <label className="flex flex-col gap-1">
          <span className="font-medium">Import a .ics file</span>
          <input
            type="file"
            accept=".ics,text/calendar"
            onChange={(e) => {
              const f = e.target.files?.[0];
              e.target.value = "";
              if (f) void importFile(f);
            }}
          />
        </label>
        <section aria-labelledby="where-link" className="flex flex-col gap-1">
          <h3 id="where-link" className="font-medium">
            Where to find the link
          </h3>
          {WHERE.map(([service, how]) => (
            <div key={service}>
              <button type="button" className="btn-ghost w-full justify-start" aria-expanded={help === service} onClick={() => setHelp(help === service ? null : service)}>
                {help === service ? <ChevronDown size={14} aria-hidden /> : <ChevronRight size={14} aria-hidden />}
                {service}
              </button>
              {help === service && <p className="px-3 pb-1 text-xs text-muted">{how}</p>}
            </div>
          ))}
        </section>
        {error && (
          <p role="alert" className="text-red-700 dark:text-red-400">
            {error}
          </p>
        )}
        <p className="text-xs text-muted">
          The link is fetched through Varnoke, because Google, Outlook and iCloud do not let a web page read them directly. Varnoke passes the calendar on and keeps neither the link nor the calendar. Refreshed when you open the
          calendar, and every half hour while it is open.
        </p>
      </div>
    </Modal>
  );
}
