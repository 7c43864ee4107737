/** Signing in: SASL through AUTHENTICATE, or LOGIN with a password where the server lacks the mechanism. */
import { ImapError } from "./errors";
import { responseCodes } from "./parser";
import type { SaslMechanism } from "./sasl";
import { imapString } from "./serializer";
import type { ImapReply, ImapSession } from "./session";

/** User name and password for LOGIN. */
export interface Credentials {
  user: string;
  pass: string;
}

/** The text shown for a refused sign-in, from the server's tagged text. */
export function loginErrorText(detail: string): string {
  const d = detail.toLowerCase();
  if (["application-specific", "app password", "webalert", "support.google.com"].some((w) => d.includes(w))) {
    return "That server wants an app-specific password rather than the account password.";
  }
  if (["disabled", "not enabled", "imap access"].some((w) => d.includes(w))) {
    return "IMAP is switched off for that account — turn it on in the mail provider’s settings.";
  }
  return "That server would not accept those details.";
}

function refusal(reply: ImapReply): ImapError {
  // RFC 5530: UNAVAILABLE is a passing outage of the server, not a refusal of the details.
  const passing = responseCodes(reply.detail).some((c) => c.name === "UNAVAILABLE");
  return new ImapError(loginErrorText(reply.detail), !passing, { code: "auth" });
}

/**
 * Authenticates with `mechanism`. The initial response goes on the command
 * line only when the server offers SASL-IR (RFC 4959); otherwise it answers
 * the first continuation request. An exclusive mechanism (XOAUTH2) is never
 * replaced by LOGIN.
 */
export async function authenticate(
  session: ImapSession,
  mechanism: SaslMechanism,
  credentials: Credentials | undefined,
): Promise<void> {
  const caps = session.capabilities;
  const name = mechanism.name.toUpperCase();
  if (!caps.has(`AUTH=${name}`)) {
    if (mechanism.exclusive || !credentials || caps.has("LOGINDISABLED")) {
      throw new ImapError(`That server does not offer ${name} authentication.`, true, { code: "auth" });
    }
    const reply = await session.exec(["LOGIN ", imapString(credentials.user), " ", imapString(credentials.pass)], {
      secret: true,
    });
    if (!reply.ok) throw refusal(reply);
    return;
  }
  const initial = mechanism.initial();
  const inline = initial !== null && caps.has("SASL-IR");
  let initialPending = initial !== null && !inline;
  const reply = await session.exec([`AUTHENTICATE ${name}${inline ? ` ${initial}` : ""}`], {
    secret: true,
    onContinue: (challenge) => {
      if (initialPending) {
        initialPending = false;
        return initial;
      }
      return mechanism.respond(challenge);
    },
  });
  if (!reply.ok) throw refusal(reply);
}
