/**
 * The IMAP client's one error type. `permanent` is true when trying again
 * cannot help (refused sign-in, missing mechanism, not a mail server,
 * read-only folder); everything else is worth another attempt later.
 */
export class ImapError extends Error {
  readonly permanent: boolean;

  constructor(message: string, permanent = false, options?: { cause?: unknown }) {
    super(message, options);
    this.name = "ImapError";
    this.permanent = permanent;
  }
}
