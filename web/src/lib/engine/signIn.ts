/** How the engine signs in to an account's servers and opens its IMAP connections. */
import type { MailAccount } from "../accounts/account";
import type { SignInSecret } from "../accounts/check";
import { secretKey } from "../accounts/secrets";
import { ImapClient, ImapError, saslPlain, saslXoauth2, type SaslMechanism } from "../imap";
import { mailConnector, type BridgeConnection } from "../net";
import { TIMEOUT_MS } from "./plan";
import type { EngineDeps } from "./types";

/** A sign-in: a mechanism for a user name, and the password (empty for tokens). */
export interface SignIn {
  mechanism: (user: string) => SaslMechanism;
  pass: string;
}

/** The account's secret: the given password, its provider's access token, or the stored password. */
export async function signInSecret(
  deps: Pick<EngineDeps, "secrets" | "accessToken">,
  account: MailAccount,
  password?: string,
): Promise<SignInSecret> {
  if (account.kind === "microsoft" || account.kind === "google") {
    if (!deps.accessToken) throw new ImapError("Signing in with this provider is not available in this build.", true, { code: "auth" });
    return { accessToken: await deps.accessToken(account) };
  }
  const pass = password ?? (await deps.secrets.get(secretKey.password(account.id)));
  if (pass == null) {
    throw new ImapError(`The password for ${account.address} is missing. Open the account and enter it again.`, true, { code: "auth" });
  }
  return { password: pass };
}

/** The SASL mechanism and password for the account's secret. */
export async function signInFor(deps: Pick<EngineDeps, "secrets" | "accessToken">, account: MailAccount, password?: string): Promise<SignIn> {
  const secret = await signInSecret(deps, account, password);
  if ("accessToken" in secret) return { mechanism: (user) => saslXoauth2(user, secret.accessToken), pass: "" };
  return { mechanism: (user) => saslPlain(user, secret.password), pass: secret.password };
}

/** An authenticated IMAP client for the account; `onSocket` sees the raw connection first. */
export async function openImap(
  deps: Pick<EngineDeps, "secrets" | "accessToken" | "sockets">,
  account: MailAccount,
  password?: string,
  onSocket?: (c: BridgeConnection) => void,
): Promise<ImapClient> {
  const imap = account.imap;
  if (!imap) throw new ImapError("This account has no mail server.", true, { code: "input" });
  const auth = await signInFor(deps, account, password);
  const connector = mailConnector(deps.sockets, account.pin);
  const client = await ImapClient.open({
    host: imap.host,
    port: imap.port,
    security: "tls",
    connectImpl: async (host, port) => {
      const c = await connector.imapConnect(host, port, imap.security);
      onSocket?.(c);
      return c;
    },
    keepBytes: true,
    timeoutMs: TIMEOUT_MS,
  });
  try {
    await client.authenticate(auth.mechanism(imap.username), auth.pass ? { user: imap.username, pass: auth.pass } : undefined);
  } catch (e) {
    await client.close();
    throw e;
  }
  return client;
}
