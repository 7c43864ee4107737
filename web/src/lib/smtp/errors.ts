/**
 * What kind of failure an `SmtpError` is, for the code that decides what to
 * do next (never by matching the message, which is for people):
 * - `network`, `timeout`, `closed`: the connection failed, stalled or ended;
 * - `protocol`: the server does not speak SMTP as it should;
 * - `tls`: the server will not encrypt the connection;
 * - `auth`: signing in for sending was refused;
 * - `refused`: the server refused a command (`reply` holds its code);
 * - `too-large`: the message is larger than the server takes;
 * - `input`: an address or message SMTP cannot carry;
 * - `maybe-sent`: the message data went out but no final answer came.
 */
export type SmtpErrorCode =
  | "network"
  | "timeout"
  | "closed"
  | "protocol"
  | "tls"
  | "auth"
  | "refused"
  | "too-large"
  | "input"
  | "maybe-sent";

/**
 * The SMTP client's one error type. `permanent`: retrying cannot help (every
 * 5xx refusal, a server that will not encrypt, an address SMTP cannot carry).
 * `maybeSent`: the message data was handed over but the final reply never
 * came, so it may have been delivered; the outbox must not send it again.
 * `code` says which kind of failure it is; `reply`, the server's reply code.
 */
export class SmtpError extends Error {
  readonly permanent: boolean;
  readonly maybeSent: boolean;
  readonly code: SmtpErrorCode;
  readonly reply: number | null;

  constructor(
    message: string,
    options: { permanent?: boolean; maybeSent?: boolean; cause?: unknown; code?: SmtpErrorCode; reply?: number } = {},
  ) {
    super(message, options.cause === undefined ? undefined : { cause: options.cause });
    this.name = "SmtpError";
    this.permanent = options.permanent ?? false;
    this.maybeSent = options.maybeSent ?? false;
    this.code = options.code ?? (this.maybeSent ? "maybe-sent" : "refused");
    this.reply = options.reply ?? null;
  }
}

/** An SmtpError for a refusal: permanent exactly when the reply code is 5xx. */
export function refusedBy(code: number, message: string, kind: "refused" | "auth" = "refused"): SmtpError {
  return new SmtpError(message, { permanent: code >= 500 && code <= 599, code: kind, reply: code });
}
