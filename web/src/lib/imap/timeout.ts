/**
 * Races one network operation against a timer and an optional abort signal.
 * Used by the IMAP and SMTP clients for every connect, read and write, so a
 * stalled server can never hold a caller past its time-out.
 */

/** Builds the error raised at a time-out or an abort. */
export type WaitErrorFactory = (message: string) => Error;

/** Rejects with "{what} timed out" after `ms`, or "{what} was cancelled" once `signal` aborts. */
export function withTimeout<T>(
  promise: Promise<T>,
  ms: number,
  what: string,
  makeError: WaitErrorFactory = (message) => new Error(message),
  signal?: AbortSignal,
): Promise<T> {
  if (signal?.aborted) {
    promise.catch(() => {});
    return Promise.reject(makeError(`${what} was cancelled`));
  }
  return new Promise<T>((resolve, reject) => {
    let done = false;
    const finish = () => {
      done = true;
      clearTimeout(timer);
      signal?.removeEventListener("abort", onAbort);
    };
    const onAbort = () => {
      if (done) return;
      finish();
      reject(makeError(`${what} was cancelled`));
    };
    const timer = setTimeout(() => {
      if (done) return;
      finish();
      reject(makeError(`${what} timed out`));
    }, ms);
    signal?.addEventListener("abort", onAbort, { once: true });
    promise.then(
      (value) => {
        if (done) return;
        finish();
        resolve(value);
      },
      (error: unknown) => {
        if (done) return;
        finish();
        reject(error);
      },
    );
  });
}

/** The text of a failure: an error's message, else the value as text. */
export function failureText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}
