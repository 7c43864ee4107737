/**
 * Server tests for a new account: IMAP sign-in and folder list, SMTP sign-in.
 * The mail engine answers `check` and `checkSmtp` with these; the password
 * goes only into the SASL exchange, never into an error or a trace.
 */
import { ImapClient } from "../imap/client";
import type { ListedFolder } from "../imap/mailbox";
import { saslPlain, saslXoauth2, type SaslMechanism } from "../imap/sasl";
import { mailConnector } from "../net/connector";
import type { SocketApi } from "../net/socketApi";
import { checkSmtpServer } from "../smtp/check";
import type { MailAccount } from "./account";

/** How an account signs in: its password, or an access token of its provider. */
export type SignInSecret = { password: string } | { accessToken: string };

function mechanism(user: string, secret: SignInSecret): SaslMechanism {
  return "password" in secret ? saslPlain(user, secret.password) : saslXoauth2(user, secret.accessToken);
}

/** Signs in to the account's IMAP server and answers its folders. */
export async function checkImap(sockets: SocketApi, account: MailAccount, secret: SignInSecret): Promise<ListedFolder[]> {
  const imap = account.imap;
  if (!imap) throw new Error(`${account.address || "This mailbox"} has no incoming server.`);
  const connector = mailConnector(sockets, account.pin);
  const client = await ImapClient.open({
    host: imap.host,
    port: imap.port,
    security: imap.security,
    connectImpl: (host, port, security) => connector.imapConnect(host, port, security),
  });
  try {
    const credentials = "password" in secret ? { user: imap.username, pass: secret.password } : undefined;
    await client.authenticate(mechanism(imap.username, secret), credentials);
    const folders = await client.list();
    await client.logout().catch(() => {});
    return folders;
  } finally {
    await client.close();
  }
}

/** Signs in to the account's SMTP server and leaves again. */
export async function checkSmtp(sockets: SocketApi, account: MailAccount, secret: SignInSecret): Promise<void> {
  const smtp = account.smtp;
  if (!smtp) throw new Error(`${account.address || "This mailbox"} has no outgoing server.`);
  const connector = mailConnector(sockets, account.pin);
  const pass = "password" in secret ? secret.password : "";
  await checkSmtpServer(
    {
      host: smtp.host,
      port: smtp.port,
      security: smtp.security,
      connectImpl: (host, port, security) => connector.smtpConnect(host, port, security),
      startTlsImpl: (connection) => connector.smtpStartTls(connection),
    },
    mechanism(smtp.username, secret),
    { user: smtp.username, pass },
  );
}
