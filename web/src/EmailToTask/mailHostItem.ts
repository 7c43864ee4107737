/** The open message as the email-to-task dialog reads it. */
import { findMeetingLinks, type MeetingLink } from "../lib/workspace/emailToTaskMeeting";
import type { EmailFacts } from "../lib/workspace/emailToTask";
import type { ParsedMessage } from "../lib/mime/parseMessage";
import type { MessageRow } from "../lib/store/types";

/** One attachment the user may send along. */
export interface MailHostFile {
  key: string;
  name: string;
  contentType: string;
  size: number;
}

export interface MailHostItem {
  header: { subject: string; author: string; date: number | null };
  facts: EmailFacts;
  files: MailHostFile[];
  links: MeetingLink[];
  invites: never[];
  /** The size of the whole message in bytes. */
  emailSize: number;
  /** The whole message as a file of type message/rfc822. */
  emailFile(name: string): File;
  /** The bytes of one of `files`. */
  file(entry: MailHostFile): File;
}

function carriesInvitation(row: MessageRow, parsed: ParsedMessage): boolean {
  if (row.invite != null) return true;
  return parsed.attachments.some((a) => /^(?:text\/calendar|application\/ics)\b/i.test(a.mimeType));
}

/** The dialog's view of a message: its header, text, attachments that are not inline and its meeting links. */
export function buildMailHostItem(row: MessageRow, parsed: ParsedMessage, raw: Uint8Array): MailHostItem {
  const address = row.from_addr?.trim() ?? "";
  const name = row.from_name?.trim() ?? "";
  const author = name && address ? `${name} <${address}>` : name || address;
  const header = { subject: row.subject ?? "", author, date: row.date || null };
  const parts = parsed.attachments.filter((a) => !a.inline);
  const files = parts.map((a, i) => ({ key: String(i), name: a.filename, contentType: a.mimeType, size: a.bytes.length }));
  return {
    header,
    facts: { ...header, text: parsed.text },
    files,
    links: carriesInvitation(row, parsed) ? [] : findMeetingLinks(parsed.text),
    invites: [],
    emailSize: raw.length,
    emailFile: (fileName) => new File([raw as BlobPart], fileName, { type: "message/rfc822" }),
    file: (entry) => {
      const part = parts[Number(entry.key)];
      if (!part) throw new Error(`${entry.name} is not part of this message.`);
      return new File([part.bytes as BlobPart], part.filename, { type: part.mimeType });
    },
  };
}
