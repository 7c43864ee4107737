/**
 * For the engine's live tests: a test host with a fresh store, a Dovecot and
 * SMTP test bed, accounts pointed at it, and a side connection for looking at
 * (and changing) the server directly.
 */
import { startMailServers, type MailServerOptions, type MailServers, type MailUser } from "../../../../test/mailServers";
import type { MailAccount } from "../../accounts/account";
import type { SecretApi } from "../../accounts/secrets";
import { ImapClient, saslPlain } from "../../imap";
import { bridgeSockets, mailConnector } from "../../net";
import type { SocketApi } from "../../net/socketApi";
import { startStoreHost, type StoreHost } from "../../store/testing/storeHost";
import { MailEngine } from "../mailEngine";
import type { EngineDeps } from "../types";

/** Passwords of the test accounts, kept in memory for the engine. */
export function memorySecrets(): SecretApi & { values: Map<string, string> } {
  const values = new Map<string, string>();
  return {
    values,
    get: async (key) => values.get(key) ?? null,
    set: async (key, value) => {
      values.set(key, value);
    },
    delete: async (key) => {
      values.delete(key);
    },
  };
}

export interface EngineBed {
  host: StoreHost;
  servers: MailServers;
  secrets: ReturnType<typeof memorySecrets>;
  engine(extra?: Partial<EngineDeps>): MailEngine;
  /** Saves an account for a user of the test bed (password in the secrets). */
  account(user: MailUser, patch?: Partial<MailAccount>): Promise<MailAccount>;
  /** A signed-in side connection as `user`. */
  side(user?: MailUser): Promise<ImapClient>;
  stop(): Promise<void>;
}

let counter = 0;

export async function startEngineBed(options: MailServerOptions = {}): Promise<EngineBed> {
  const [host, servers] = await Promise.all([startStoreHost(), startMailServers(options)]);
  await host.store.init();
  const secrets = memorySecrets();
  const connector = mailConnector(bridgeSockets, null);
  return {
    host,
    servers,
    secrets,
    engine: (extra = {}) => new MailEngine({ store: host.store, sockets: bridgeSockets, secrets, ...extra }),
    async account(user, patch = {}) {
      const id = `acct-${++counter}-${user.user}`;
      const account: MailAccount = {
        id,
        kind: "imap",
        address: user.address,
        name: user.user,
        label: null,
        imap: { host: servers.imap.host, port: servers.imap.tlsPort, security: "tls", username: user.user },
        smtp: { host: servers.smtp.host, port: servers.smtp.tlsPort, security: "tls", username: user.user },
        pin: null,
        offline: "all",
        colour: "#2b6ea3",
        sentCopy: true,
        every: 5,
        created: Date.now(),
        ...patch,
      };
      await host.store.saveAccount(account as MailAccount & { id: string });
      await secrets.set(`pw:${id}`, user.password);
      return account;
    },
    async side(user = servers.users[0]) {
      const client = await ImapClient.open({
        host: servers.imap.host,
        port: servers.imap.tlsPort,
        connectImpl: (h, p) => connector.imapConnect(h, p, "tls"),
        keepBytes: true,
        timeoutMs: 20000,
      });
      await client.authenticate(saslPlain(user.user, user.password), { user: user.user, pass: user.password });
      return client;
    },
    async stop() {
      await Promise.all([servers.stop(), host.stop()]);
    },
  };
}

/**
 * Sockets that break on purpose: from read number `at` on (counted over
 * every connection), a read ends the stream (as a dropped connection does)
 * or, with `garbage`, answers bytes no IMAP server would send. `maxRead`
 * caps the bytes one read brings, so the count of reads says more about how
 * far the stream got.
 */
export function breakingSockets(
  at: number,
  how: "drop" | "garbage" = "drop",
  inner: SocketApi = bridgeSockets,
  maxRead = Number.POSITIVE_INFINITY,
) {
  let reads = 0;
  return {
    get reads() {
      return reads;
    },
    api: {
      ...inner,
      async read(id: number, max: number) {
        if (++reads >= at) {
          if (how === "garbage" && reads === at) {
            await inner.read(id, max);
            return new TextEncoder().encode("\u0001\u0002 )))( garbage {99999999}\r\n* 3 FETCH (UID\r\n");
          }
          await inner.close(id);
          return new Uint8Array(0);
        }
        return inner.read(id, Math.min(max, maxRead));
      },
    } satisfies SocketApi,
  };
}

const enc = new TextEncoder();

/** A small message with a unique Message-ID. */
export function message(n: number | string, extra: { date?: string; from?: string; size?: number } = {}): Uint8Array {
  const pad = extra.size ? "x".repeat(extra.size) + "\r\n" : "";
  return enc.encode(
    `From: ${extra.from ?? "Sender <sender@varnoke.test>"}\r\nTo: alice@varnoke.test\r\nSubject: Message ${n}\r\n` +
      `Message-ID: <m${n}-${counter}-${Math.random().toString(36).slice(2)}@varnoke.test>\r\n` +
      `Date: ${extra.date ?? "Mon, 1 Dec 2026 10:00:00 +0000"}\r\n\r\nBody of ${n}\r\n${pad}`,
  );
}

/** Appends `count` messages to a folder over the side connection; answers their UIDs. */
export async function appendMany(
  client: ImapClient,
  path: string,
  count: number,
  from = 0,
  date?: string,
  size?: number,
): Promise<number[]> {
  const uids: number[] = [];
  for (let i = 0; i < count; i++) {
    const uid = await client.append(path, message(from + i, { size }), [], date);
    if (uid !== null) uids.push(uid);
  }
  return uids;
}

/** Sockets that run `action` (once, to its end) before handing over read number `at`. */
export function hookedSockets(at: number, action: () => Promise<void>, inner: SocketApi = bridgeSockets): SocketApi {
  let reads = 0;
  return {
    ...inner,
    async read(id: number, max: number) {
      const got = await inner.read(id, max);
      if (++reads === at) await action();
      return got;
    },
  };
}

/** Sockets that keep the command lines written (text up to the first line end of each write). */
export function recordingSockets(inner: SocketApi = bridgeSockets): { api: SocketApi; lines: string[] } {
  const lines: string[] = [];
  const decoder = new TextDecoder("latin1");
  return {
    lines,
    api: {
      ...inner,
      write(id: number, bytes: Uint8Array) {
        lines.push(decoder.decode(bytes.subarray(0, 300)).split("\r\n")[0]);
        return inner.write(id, bytes);
      },
    },
  };
}

/** Sockets whose connection drops when a command line matching `pattern` is about to be written (each time). */
export function cuttingSockets(pattern: RegExp, inner: SocketApi = bridgeSockets): { api: SocketApi; cuts: number } {
  const decoder = new TextDecoder("latin1");
  const out = {
    cuts: 0,
    api: {
      ...inner,
      async write(id: number, bytes: Uint8Array) {
        if (pattern.test(decoder.decode(bytes.subarray(0, 300)).split("\r\n")[0])) {
          out.cuts++;
          await inner.close(id);
        }
        return inner.write(id, bytes);
      },
    } satisfies SocketApi,
  };
  return out;
}
