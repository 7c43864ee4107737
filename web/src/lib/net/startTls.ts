/** The IMAP STARTTLS exchange that runs below the IMAP client. */
import { toCertificateError } from "./certificate";
import { BridgeConnection, connectBridge, readLine } from "./connection";
import type { SocketApi } from "./socketApi";

const encoder = new TextEncoder();

function refusal(host: string, port: number): Error {
  return new Error(
    `${host} does not offer a secure connection on port ${port}, so your password was not sent. Try port 993.`,
  );
}

/**
 * Opens an IMAP connection on a port that starts in plain text and secures it
 * with STARTTLS before anything else is sent. The answer reads a synthetic
 * greeting first, so the IMAP client goes on as on an implicit-TLS port. A
 * greeting that is neither OK nor PREAUTH is handed to the client unchanged.
 */
export async function startTlsPreamble(
  api: SocketApi,
  host: string,
  port: number,
  pin?: string | null,
): Promise<BridgeConnection> {
  const plain = await connectBridge(api, host, port, false, pin);
  try {
    const greeting = (await readLine(plain)) ?? "";
    if (/^\*\s+PREAUTH/i.test(greeting)) throw refusal(host, port);
    if (!/^\*\s+OK/i.test(greeting)) {
      return new BridgeConnection(api, plain.id, host, encoder.encode(`${greeting}\r\n`));
    }
    await plain.write(encoder.encode("S1 STARTTLS\r\n"));
    for (;;) {
      const line = await readLine(plain);
      if (line === null) throw new Error(`${host} closed the connection instead of securing it`);
      if (!line.startsWith("S1 ")) continue;
      if (!/^S1 OK/i.test(line)) throw refusal(host, port);
      break;
    }
    plain.discardAhead();
    try {
      await api.startTls(plain.id, pin ?? null);
    } catch (e) {
      throw toCertificateError(host, e);
    }
    return new BridgeConnection(api, plain.id, host, encoder.encode("* OK [VARNOKE] secure now\r\n"));
  } catch (e) {
    await plain.close();
    throw e;
  }
}
