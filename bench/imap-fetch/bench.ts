// Loads a Maildir into the test bed's Dovecot, then fetches the whole folder
// twice in the same run: with the page's IMAP client through the test host
// (the bytes cross the real socket bridge) and with mbsync into a Maildir.
// Prints MB/s and messages/s of each and their ratio. Run through ./run.
import { execFileSync } from "node:child_process";
import { readFileSync, readdirSync, writeFileSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { startHost } from "../../web/test/host";
import { startMailServers } from "../../web/test/mailServers";
import { createShellGlobal } from "../../web/src/lib/bridge/transport";
import { ImapClient } from "../../web/src/lib/imap/client";
import { saslPlain } from "../../web/src/lib/imap/sasl";
import { bridgeSockets, mailConnector } from "../../web/src/lib/net";
import { maildirFiles } from "../lib/maildir";

const [corpus, countText, tmp] = process.argv.slice(2);
const limit = Number(countText) || Infinity;
const chosen = maildirFiles(corpus, limit);
const mb = (n: number) => n / 1e6;

const host = await startHost();
const servers = await startMailServers();
try {
  (globalThis as { __VARNOKE_SHELL__?: unknown }).__VARNOKE_SHELL__ = createShellGlobal(host.base, host.token);
  const alice = servers.users[0];

  let t = performance.now();
  const queue = [...chosen];
  await Promise.all(
    Array.from({ length: 8 }, async () => {
      for (let f = queue.shift(); f; f = queue.shift()) await servers.deliver(new Uint8Array(readFileSync(f)), alice.address);
    }),
  );
  console.log(`load: ${chosen.length} messages delivered over LMTP in ${((performance.now() - t) / 1000).toFixed(1)} s`);

  // The page's client, as the engine uses it: implicit TLS, bytes kept, whole messages in batches.
  const connector = mailConnector(bridgeSockets, null);
  t = performance.now();
  const client = await ImapClient.open({
    host: servers.imap.host,
    port: servers.imap.tlsPort,
    connectImpl: (h, p) => connector.imapConnect(h, p, "tls"),
    keepBytes: true,
    timeoutMs: 60000,
  });
  await client.authenticate(saslPlain(alice.user, alice.password), { user: alice.user, pass: alice.password });
  await client.examine("INBOX");
  const uids = await client.uidSearch("ALL");
  let bytes = 0;
  let count = 0;
  for (let i = 0; i < uids.length; i += 100) {
    for (const m of await client.uidFetch(uids.slice(i, i + 100), "whole")) {
      bytes += m.bytes?.length ?? 0;
      count++;
    }
  }
  await client.logout();
  const ours = (performance.now() - t) / 1000;
  if (count !== chosen.length) throw new Error(`fetched ${count} of ${chosen.length} messages`);
  console.log(`page client: ${count} messages, ${mb(bytes).toFixed(1)} MB in ${ours.toFixed(2)} s — ${(count / ours).toFixed(0)} msg/s, ${(mb(bytes) / ours).toFixed(1)} MB/s`);

  const peers: Array<[string, number]> = [];
  for (const fsync of ["yes", "no"]) {
    const dir = join(tmp, `mbsync-${fsync}`);
    mkdirSync(join(dir, "Maildir"), { recursive: true });
    writeFileSync(join(dir, "ca.pem"), servers.caPem);
    writeFileSync(join(dir, "pass"), alice.password);
    const conf = join(dir, "mbsyncrc");
    writeFileSync(
      conf,
      [
        `FSync ${fsync === "yes" ? "yes" : "no"}`,
        "IMAPAccount bench",
        "Host localhost",
        `Port ${servers.imap.tlsPort}`,
        `User ${alice.user}`,
        `PassCmd "cat ${join(dir, "pass")}"`,
        "SSLType IMAPS",
        `CertificateFile ${join(dir, "ca.pem")}`,
        "",
        "IMAPStore remote",
        "Account bench",
        "",
        "MaildirStore local",
        `Path ${join(dir, "Maildir")}/`,
        `Inbox ${join(dir, "Maildir", "INBOX")}`,
        "",
        "Channel bench",
        "Far :remote:",
        "Near :local:",
        "Patterns INBOX",
        "Create Near",
        "Sync Pull",
        `SyncState ${join(dir, "state")}/`,
        "",
      ].join("\n"),
    );
    mkdirSync(join(dir, "state"));
    t = performance.now();
    execFileSync("mbsync", ["-q", "-c", conf, "bench"], { stdio: ["ignore", "ignore", "inherit"] });
    const secs = (performance.now() - t) / 1000;
    const got = readdirSync(join(dir, "Maildir", "INBOX", "new")).length + readdirSync(join(dir, "Maildir", "INBOX", "cur")).length;
    if (got !== chosen.length) throw new Error(`mbsync stored ${got} of ${chosen.length} messages`);
    console.log(`mbsync (FSync ${fsync}): ${got} messages in ${secs.toFixed(2)} s — ${(got / secs).toFixed(0)} msg/s, ${(mb(bytes) / secs).toFixed(1)} MB/s`);
    peers.push([fsync, secs]);
  }
  for (const [fsync, secs] of peers) {
    console.log(`ratio page client / mbsync (FSync ${fsync}): ${(secs / ours).toFixed(2)}×`);
  }
} finally {
  await servers.stop();
  await host.stop();
}
