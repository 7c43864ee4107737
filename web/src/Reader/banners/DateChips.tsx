/** Dates found in a message, each a chip that puts it in the calendar on this computer. */
import { useEffect, useMemo, useState } from "react";
import { CalendarPlus, Check } from "lucide-react";
import { dateProposalLabel, detectDates, type DateProposal } from "../../lib/calendar/dateProposals";
import { deviceCalendar, newId, type DeviceEvent } from "../../lib/calendar/deviceCalendar";
import { localTimeZone } from "../../lib/format/timeZone";
import { errorText } from "../../lib/errors/errorText";
import { useToast } from "../../lib/ui";
import type { BannerContext } from "../ReaderBanners";

/** The device event a chip saves. */
export function proposalEvent(p: DateProposal, subject: string | null, sender: string | null, now = new Date()): DeviceEvent {
  const from = sender ? ` from ${sender}` : "";
  return {
    id: newId(),
    title: subject?.trim() || "From an email",
    start: p.start,
    end: p.end,
    allDay: p.allDay,
    tz: localTimeZone(),
    location: null,
    notes: `From the email “${subject ?? ""}”${from}: “${p.text}”`,
    rrule: null,
    reminder: p.allDay ? null : 15,
    updated: now.toISOString(),
  };
}

export function DateChips({ context }: { context: BannerContext }) {
  const { row, parsed } = context;
  const toast = useToast();
  const text = parsed?.text ?? null;
  const proposals = useMemo(() => (text === null ? [] : detectDates(`${row.subject ?? ""}\n${text}`, row.date)), [row.subject, row.date, text]);
  const [added, setAdded] = useState<Set<number>>(new Set());
  useEffect(() => setAdded(new Set()), [row.id]);
  if (proposals.length === 0) return null;
  const add = async (p: DateProposal, i: number) => {
    try {
      await deviceCalendar().saveEvent(proposalEvent(p, row.subject, row.from_name || row.from_addr));
      setAdded((s) => new Set(s).add(i));
      toast(`Added to your calendar: ${dateProposalLabel(p)}`);
    } catch (e) {
      toast(errorText(e), "err");
    }
  };
  return (
    <section aria-label="Dates in this message" className="flex flex-wrap items-center gap-2 text-sm">
      <span className="text-muted">In this message:</span>
      {proposals.map((p, i) =>
        added.has(i) ? (
          <span key={i} className="inline-flex items-center gap-1 rounded-full border border-line px-2 py-0.5 text-xs">
            <Check size={12} aria-hidden />
            {dateProposalLabel(p)}
          </span>
        ) : (
          <button key={i} type="button" className="btn-outline rounded-full px-2 py-0.5 text-xs" title={`“${p.text}” — add to your calendar`} onClick={() => void add(p, i)}>
            <CalendarPlus size={12} aria-hidden />
            {dateProposalLabel(p)}
          </button>
        ),
      )}
    </section>
  );
}
