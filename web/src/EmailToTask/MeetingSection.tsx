/** The offer to put a meeting link of the message into the device calendar. */
import { useState } from "react";
import { CalendarPlus } from "lucide-react";
import { encodeAddEventLink } from "../lib/calendar/addEventLink";
import { errorText } from "../lib/errors/errorText";
import { useToast } from "../lib/ui";
import { senderName, taskTitleFromSubject } from "../lib/workspace/emailToTask";
import { meetingPayload, type MeetingLink } from "../lib/workspace/emailToTaskMeeting";
import type { MailHostItem } from "./mailHostItem";
import { calendarAppUrl, useHost } from "../lib/workspace/providers/host";

export function MeetingSection({ item, link }: { item: MailHostItem; link: MeetingLink }) {
  const host = useHost<MailHostItem>();
  const toast = useToast();
  const [busy, setBusy] = useState(false);
  const add = async () => {
    const sender = senderName(item.header.author);
    const payload = meetingPayload(link, taskTitleFromSubject(item.header.subject, sender), sender, item.header.subject);
    setBusy(true);
    try {
      await host.addToCalendar(calendarAppUrl() + encodeAddEventLink(payload));
    } catch (e) {
      toast(`Could not open Varnoke Calendar: ${errorText(e)}`, "err");
    } finally {
      setBusy(false);
    }
  };
  return (
    <section aria-label="Meeting" className="mb-4 flex flex-wrap items-center gap-x-3 gap-y-2 rounded-md border border-line p-3 text-sm">
      <div className="min-w-0 flex-1 basis-48">
        <p className="font-medium">{link.service} meeting link</p>
        <p className="text-xs text-muted">No time in the email: you pick the day in the calendar.</p>
      </div>
      <button type="button" className="btn-outline" disabled={busy} onClick={() => void add()}>
        <CalendarPlus size={15} aria-hidden />
        Add to Varnoke Calendar
      </button>
    </section>
  );
}
