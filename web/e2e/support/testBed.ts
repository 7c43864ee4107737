/**
 * A test bed for browser tests of the mail screens: a test host of the file's
 * own (with its own Secret Service), the loopback mail servers, and a Node
 * side of the bridge to set mailboxes up the way the app stores them.
 */
import { addPasswordMailbox } from "../../src/lib/accounts/mailboxes";
import type { MailAccount } from "../../src/lib/accounts/account";
import { bridgeSecrets } from "../../src/lib/accounts/secrets";
import { engineAdapter } from "../../src/lib/controller/engineAdapter";
import { bridgeSockets } from "../../src/lib/net/socketApi";
import { bridgeFiles } from "../../src/lib/store/fileApi";
import { MailStore } from "../../src/lib/store/mailStore";
import { bridgeSql } from "../../src/lib/store/sqlApi";
import { startHostWithKeyring, type RunningHost } from "../../test/host";
import { httpShell } from "../../test/httpShell";
import { startMailServers, type MailServerOptions, type MailServers, type MailUser } from "../../test/mailServers";

export interface TestBed {
  host: RunningHost;
  servers: MailServers;
  /** The mail store of the host's data folder, read from Node. */
  store: MailStore;
  /** Adds a user's mailbox as "Add a mailbox" would (IMAP with TLS, SMTP with STARTTLS). */
  addMailbox(user: MailUser, name?: string): Promise<MailAccount>;
  stop(): Promise<void>;
}

export async function startTestBed(options: MailServerOptions = {}): Promise<TestBed> {
  const stops: (() => Promise<void>)[] = [];
  const stop = async () => {
    for (const s of stops.reverse()) await s().catch(() => undefined);
  };
  try {
    const host = await startHostWithKeyring();
    stops.push(() => host.stop());
    const servers = await startMailServers(options);
    stops.push(() => servers.stop());
    (globalThis as { __VARNOKE_SHELL__?: unknown }).__VARNOKE_SHELL__ = httpShell(host.port, host.token);
    const store = new MailStore(bridgeSql, bridgeFiles);
    await store.init();
    await store.ensureLocal();
    const engine = engineAdapter({ store, sockets: bridgeSockets, secrets: bridgeSecrets, accessToken: () => Promise.reject(new Error("no tokens here")) });
    const addMailbox = (user: MailUser, name = user.user) =>
      addPasswordMailbox(engine, {
        address: user.address,
        name,
        password: user.password,
        imap: { host: servers.imap.host, port: servers.imap.tlsPort, security: "tls", username: user.user },
        smtp: { host: servers.smtp.host, port: servers.smtp.port, security: "starttls", username: user.user },
        offline: "all",
      });
    return { host, servers, store, addMailbox, stop };
  } catch (e) {
    await stop();
    throw e;
  }
}

/** A small plain-text message. */
export function plainMessage(subject: string, from = "Sam Sender <sam@example.org>", to = "alice@varnoke.test"): string {
  const id = `<${subject.replace(/\W+/g, "-")}-${Math.random().toString(36).slice(2)}@example.org>`;
  return [`From: ${from}`, `To: ${to}`, `Subject: ${subject}`, `Message-ID: ${id}`, `Date: ${new Date().toUTCString()}`, "Content-Type: text/plain; charset=utf-8", "", `Body of ${subject}.`, ""].join("\r\n");
}

/**
 * The shell's bridge script, wrapped so that connections to `name` go to a
 * loopback port instead: the page then finds a test domain's servers the way
 * it would on the internet.
 */
export function resolvingShellScript(shellScript: string, name: string, port: number): string {
  return `(() => {
  const own = {};
  const fake = new Proxy(own, {
    get(target, key) {
      if (key === "top") return fake;
      if (key in target) return target[key];
      const value = Reflect.get(window, key);
      return typeof value === "function" && !/^[A-Z]/.test(String(key)) ? value.bind(window) : value;
    },
  });
  (function (window) {
${shellScript}
  })(fake);
  const real = own.__VARNOKE_SHELL__;
  const invoke = (command, args, options) =>
    real.invoke(command, command === "net_connect" && args && args.host === ${JSON.stringify(name)} ? { ...args, host: "127.0.0.1", port: ${port} } : args, options);
  Object.defineProperty(window, "__VARNOKE_SHELL__", { value: Object.freeze({ ...real, invoke }), writable: false, configurable: false });
})();`;
}
