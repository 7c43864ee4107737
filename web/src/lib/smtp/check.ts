/** Tests sending settings: open, sign in, QUIT, and close the connection in every case. */
import type { ByteStream } from "../imap/stream";
import type { SaslMechanism } from "../imap/sasl";
import { SmtpClient, type SmtpCredentials, type SmtpOpenOptions } from "./client";

export async function checkSmtpServer<C extends ByteStream>(
  options: SmtpOpenOptions<C>,
  mechanism: SaslMechanism,
  credentials: SmtpCredentials,
): Promise<void> {
  const client = await SmtpClient.open(options);
  try {
    await client.authenticate(mechanism, credentials);
    await client.quit();
  } finally {
    await client.close();
  }
}
