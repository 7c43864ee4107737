/** The shell's "CERT:" failure as an error the account screens can act on. */

/** A server certificate that the built-in roots do not trust; `fingerprint` can be trusted instead. */
export class CertificateError extends Error {
  readonly host: string;
  /** SHA-256 of the server's certificate, 64 lower-case hexadecimal digits. */
  readonly fingerprint: string;

  constructor(host: string, fingerprint: string, reason: string) {
    super(`The certificate of ${host} isn't trusted (${reason}).`);
    this.name = "CertificateError";
    this.host = host;
    this.fingerprint = fingerprint;
  }
}

const CERT_FAILURE = /^CERT:([0-9a-fA-F]{64}):([\s\S]*)$/;

/** The message of a caught value: an error's message, else the value as text. */
function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/**
 * Turns a shell failure of the form "CERT:<64 hex>:<reason>" into a
 * `CertificateError` for `host`; any other failure comes back as an error
 * (a non-error value becomes an error with its text).
 */
export function toCertificateError(host: string, error: unknown): Error {
  const match = CERT_FAILURE.exec(messageOf(error));
  if (match && /[A-Za-z]/.test(match[2]!)) {
    return new CertificateError(host, match[1]!.toLowerCase(), match[2]!.trim());
  }
  return error instanceof Error ? error : new Error(String(error));
}
