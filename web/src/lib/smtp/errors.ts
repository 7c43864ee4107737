/**
 * The SMTP client's one error type. `permanent`: retrying cannot help (every
 * 5xx refusal, a server that will not encrypt, an address SMTP cannot carry).
 * `maybeSent`: the message data was handed over but the final reply never
 * came, so it may have been delivered; the outbox must not send it again.
 */
export class SmtpError extends Error {
  readonly permanent: boolean;
  readonly maybeSent: boolean;

  constructor(message: string, options: { permanent?: boolean; maybeSent?: boolean; cause?: unknown } = {}) {
    super(message, options.cause === undefined ? undefined : { cause: options.cause });
    this.name = "SmtpError";
    this.permanent = options.permanent ?? false;
    this.maybeSent = options.maybeSent ?? false;
  }
}

/** An SmtpError for a refusal: permanent exactly when the reply code is 5xx. */
export function refusedBy(code: number, message: string): SmtpError {
  return new SmtpError(message, { permanent: code >= 500 && code <= 599 });
}
