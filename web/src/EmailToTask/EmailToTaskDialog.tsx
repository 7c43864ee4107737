/** "Make a task": the open message turned into workspace work, in a dialog over the reading pane. */
import { useMemo } from "react";
import { NativeBridge } from "../lib/bridge/native";
import { decodeAddEventLink } from "../lib/calendar/addEventLink";
import { deviceCalendar, newId } from "../lib/calendar/deviceCalendar";
import { localTimeZone } from "../lib/format/timeZone";
import type { ParsedMessage } from "../lib/mime/parseMessage";
import type { MessageRow } from "../lib/store/types";
import { Modal } from "../lib/ui";
import { meetingEvent } from "../lib/workspace/emailToTaskMeeting";
import { EmailToTaskPopup } from "./EmailToTaskPopup";
import { buildMailHostItem, type MailHostItem } from "./mailHostItem";
import { HostProvider, type MailHost } from "../lib/workspace/providers/host";

export interface EmailToTaskDialogProps {
  row: MessageRow;
  parsed: ParsedMessage;
  raw: Uint8Array;
  onClose: () => void;
}

/** Opens only web addresses, and those through the shell. */
export function openWebLink(url: string): void {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return;
  }
  if (parsed.protocol === "https:" || parsed.protocol === "http:") void NativeBridge.openUrl(parsed.href).catch(() => undefined);
}

/** Saves the meeting of an add-event address in the device calendar at once. */
export async function addMeetingToCalendar(url: string, now: Date = new Date()): Promise<void> {
  const hash = url.indexOf("#");
  const link = hash >= 0 ? decodeAddEventLink(url.slice(hash)) : null;
  if (!link) throw new Error("That meeting could not be read.");
  const event = meetingEvent(link, { id: newId(), tz: localTimeZone(), updated: now.toISOString() }, now);
  await deviceCalendar().saveEvent(event);
}

export function EmailToTaskDialog({ row, parsed, raw, onClose }: EmailToTaskDialogProps) {
  const host = useMemo<MailHost<MailHostItem>>(() => {
    const item = buildMailHostItem(row, parsed, raw);
    return {
      name: "Varnoke Mail",
      noEmail: "Open an email first.",
      read: async () => item,
      openLink: openWebLink,
      addToCalendar: async (url) => {
        await addMeetingToCalendar(url);
        onClose();
      },
      close: onClose,
    };
  }, [row, parsed, raw, onClose]);
  return (
    <Modal open onClose={onClose} title="Make an Varnoke task" width="max-w-xl" noUrl>
      <HostProvider host={host}>
        <EmailToTaskPopup />
      </HostProvider>
    </Modal>
  );
}

export default EmailToTaskDialog;
