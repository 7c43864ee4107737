/**
 * SASL mechanisms shared by the IMAP and SMTP clients. Each builds its
 * initial response from the credentials it was made with and answers server
 * challenges; an `exclusive` mechanism must never be replaced by a password
 * LOGIN when the server does not offer it. The secrets live only in the
 * closures, so logging a mechanism object shows no credentials.
 */

/** One SASL mechanism, ready to authenticate one user. */
export interface SaslMechanism {
  /** The mechanism's registered name, e.g. PLAIN. */
  readonly name: string;
  /** Never fall back to LOGIN for this mechanism (token sign-in). */
  readonly exclusive?: boolean;
  /** The initial response in base64, or null when there is none. */
  initial(): string | null;
  /** The base64 answer to a server challenge (base64 text after the continuation mark). */
  respond(challenge: string): string;
}

/** Base64 of the UTF-8 bytes of `text`. */
export function base64Utf8(text: string): string {
  const bytes = new TextEncoder().encode(text);
  let binary = "";
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary);
}

/** PLAIN (RFC 4616): NUL, user, NUL, password. */
export function saslPlain(user: string, password: string): SaslMechanism {
  return {
    name: "PLAIN",
    initial: () => base64Utf8(`\u0000${user}\u0000${password}`),
    respond: () => "",
  };
}

/** XOAUTH2: the user and a bearer token; an empty answer ends a failed exchange. */
export function saslXoauth2(user: string, accessToken: string): SaslMechanism {
  return {
    name: "XOAUTH2",
    exclusive: true,
    initial: () => base64Utf8(`user=${user}\u0001auth=Bearer ${accessToken}\u0001\u0001`),
    respond: () => "",
  };
}
