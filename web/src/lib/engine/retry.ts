/**
 * The one place that decides whether a failed piece of mail work is tried
 * again. Sync, the push of queued changes and the outbox all ask here, from
 * the error's kind, never from its text.
 */
import { ImapError } from "../imap";
import { SmtpError } from "../smtp";

/**
 * True when trying the same work again later may succeed and is safe: an
 * IMAP failure that is not permanent, an SMTP failure that is neither
 * permanent nor possibly delivered already, and any other failure (a store
 * or file error, a broken connection) that carries no such verdict.
 */
export function isRecoverable(error: unknown): boolean {
  if (error instanceof SmtpError) return !error.permanent && !error.maybeSent;
  if (error instanceof ImapError) return !error.permanent;
  return true;
}
