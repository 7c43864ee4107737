/**
 * What kind of failure an `ImapError` is, for the code that decides what to
 * do next (never by matching the message, which is for people):
 * - `network`: the connection could not be made or broke;
 * - `timeout`: the server did not answer in time, or the wait was cancelled;
 * - `closed`: the server or we closed the connection;
 * - `limit`: the server sent more than the reader's caps allow;
 * - `protocol`: the server does not speak IMAP as it should;
 * - `auth`: signing in was refused or is not possible;
 * - `refused`: the server answered a command with NO or BAD;
 * - `nonexistent`: the server says the folder named does not exist;
 * - `read-only`: the folder cannot be changed;
 * - `input`: what we were asked to send cannot travel over IMAP.
 */
export type ImapErrorCode =
  | "network"
  | "timeout"
  | "closed"
  | "limit"
  | "protocol"
  | "auth"
  | "refused"
  | "nonexistent"
  | "read-only"
  | "input";

/**
 * The IMAP client's one error type. `permanent` is true when trying again
 * cannot help (refused sign-in, missing mechanism, not a mail server,
 * read-only folder, a target folder that does not exist); everything else is
 * worth another attempt later. `code` says which kind of failure it is.
 */
export class ImapError extends Error {
  readonly permanent: boolean;
  readonly code: ImapErrorCode;

  constructor(message: string, permanent = false, options?: { cause?: unknown; code?: ImapErrorCode }) {
    super(message, options?.cause === undefined ? undefined : { cause: options.cause });
    this.name = "ImapError";
    this.permanent = permanent;
    this.code = options?.code ?? "refused";
  }
}

/**
 * The error for a command the server answered with NO or BAD, from the text
 * after the status. A folder the server says does not exist (RFC 5530
 * NONEXISTENT, or RFC 3501 TRYCREATE on a target) fails for good: the same
 * command cannot work until someone makes the folder.
 */
export function refusedCommand(message: string, detail: string): ImapError {
  const missing = /\[(NONEXISTENT|TRYCREATE)[\] ]/i.test(detail);
  return missing ? new ImapError(message, true, { code: "nonexistent" }) : new ImapError(message, false, { code: "refused" });
}

