/** Opens the mail engine's IMAP and SMTP connections with an account's trusted fingerprint. */
import { toCertificateError } from "./certificate";
import { BridgeConnection, connectBridge } from "./connection";
import type { SocketApi } from "./socketApi";
import { startTlsPreamble } from "./startTls";

/** "tls": TLS from the first byte; "starttls": plain text first, then upgraded. */
export type Security = "tls" | "starttls";

/** Connection opening for one account. */
export interface MailConnector {
  /** An IMAP connection that is secure when it is answered (STARTTLS already done). */
  imapConnect(host: string, port: number, security: string): Promise<BridgeConnection>;
  /** An SMTP connection: in TLS exactly when `security` is "tls", otherwise plain. */
  smtpConnect(host: string, port: number, security: string): Promise<BridgeConnection>;
  /** Upgrades an SMTP connection once the server has accepted STARTTLS (220). */
  smtpStartTls(connection: BridgeConnection): Promise<BridgeConnection>;
}

/** A connector over `api` that trusts `pin` (a certificate fingerprint) when the normal check fails. */
export function mailConnector(api: SocketApi, pin?: string | null): MailConnector {
  const trusted = pin ?? null;
  return {
    imapConnect(host, port, security) {
      return security === "tls"
        ? connectBridge(api, host, port, true, trusted)
        : startTlsPreamble(api, host, port, trusted);
    },
    smtpConnect(host, port, security) {
      return connectBridge(api, host, port, security === "tls", trusted);
    },
    async smtpStartTls(connection) {
      connection.discardAhead();
      try {
        await api.startTls(connection.id, trusted);
      } catch (e) {
        throw toCertificateError(connection.host, e);
      }
      return connection;
    },
  };
}
