/** Writing the engine's outgoing messages and drafts in MIME. */
import { identityFor, type MailAccount } from "../accounts/account";
import { writeMime, type MailAddress, type OutgoingAttachment } from "../mime/writer";

/** What a message to send and a draft to save are both written from. */
export interface MailFields {
  to: MailAddress[];
  cc?: MailAddress[];
  subject: string;
  text: string;
  html?: string | null;
  inReplyTo?: string | null;
  references?: string[];
  askReceipt?: boolean;
  from?: string | null;
  calendar?: { method: string; ics: string } | null;
  report?: { fields: string } | null;
}

/** The message in MIME, from the account's identity for `mail.from`, and that identity. */
export function writeMail(
  account: MailAccount,
  mail: MailFields,
  attachments: OutgoingAttachment[],
  date: number,
): { sender: MailAddress; written: string } {
  const sender = identityFor(account, mail.from);
  const written = writeMime({
    from: sender,
    to: mail.to,
    cc: mail.cc ?? [],
    subject: mail.subject,
    text: mail.text,
    html: mail.html ?? null,
    inReplyTo: mail.inReplyTo ?? null,
    references: mail.references ?? [],
    attachments,
    calendar: mail.calendar ?? null,
    notifyTo: mail.askReceipt ? sender : null,
    report: mail.report ?? null,
    date,
  });
  return { sender, written };
}
