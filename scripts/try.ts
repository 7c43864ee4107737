// The loopback mail servers, filled with mail, and the desktop app opened on a throwaway data
// folder with the mailbox added (or, with --empty, nothing added and what to type printed).
// Run through scripts/try, which builds first; everything it starts it stops again.
import { execFileSync, spawn, type ChildProcess } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { addPasswordMailbox } from "../web/src/lib/accounts/mailboxes";
import { bridgeSecrets } from "../web/src/lib/accounts/secrets";
import { engineAdapter } from "../web/src/lib/controller/engineAdapter";
import { bridgeSockets } from "../web/src/lib/net/socketApi";
import { bridgeFiles } from "../web/src/lib/store/fileApi";
import { MailStore } from "../web/src/lib/store/mailStore";
import { bridgeSql } from "../web/src/lib/store/sqlApi";
import { httpShell } from "../web/test/httpShell";
import { startKeyring } from "../web/test/keyring";
import { startMailServers, type MailServers, type MailUser } from "../web/test/mailServers";

const top = join(import.meta.dirname, "..");
const args = process.argv.slice(2);
const empty = args.includes("--empty");
const count = Number(args[args.indexOf("--count") + 1]) || 300;
const build = process.env.VARNOKE_BUILD_DIR ?? join(top, "build");

/** Where the desktop app keeps its data under XDG_DATA_HOME: its compiled identifier. */
function identifier(): string {
  const source = readFileSync(join(top, "shell/src/lib/config.cpp"), "utf8");
  const found = /"([a-z][a-z0-9-]*(\.[a-z][a-z0-9-]*){2,})"/.exec(source);
  if (!found) throw new Error("could not find the app's identifier in shell/src/lib/config.cpp");
  return found[1]!;
}

function filesOf(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? filesOf(path) : [path];
  });
}

const FLAGS: Record<string, string> = { S: "\\Seen", F: "\\Flagged", R: "\\Answered" };

/** Generated mail spread over the Inbox and a few folders, and the real-world samples in one folder. */
function fill(servers: MailServers, user: MailUser, work: string): number {
  const maildir = join(work, "Maildir");
  console.log(`try: generating ${count} messages…`);
  execFileSync("/usr/bin/python3", [join(top, "../shared/bench/gen_corpus.py"), "--out", maildir, "--count", String(count), "--jobs", "4"], { stdio: "ignore" });
  const generated = ["cur", "new"].flatMap((d) => filesOf(join(maildir, d))).sort();
  const folders = ["INBOX", "INBOX", "INBOX", "INBOX", "INBOX", "INBOX", "Projects", "Projects/2025", "Receipts", "Receipts"];
  const items = generated.map((path, i) => ({
    mailbox: folders[i % folders.length]!,
    path,
    flags: [...(path.split(":2,")[1] ?? "")].map((c) => FLAGS[c]).filter(Boolean),
  }));
  for (const path of filesOf(join(top, "../shared/corpus/mail-gem")).filter((p) => p.endsWith(".eml"))) items.push({ mailbox: "Samples", path, flags: [] });
  const input = JSON.stringify({ host: servers.imap.host, port: servers.imap.tlsPort, cert: servers.certPem, user: user.user, password: user.password, items });
  return Number(execFileSync("/usr/bin/python3", [join(import.meta.dirname, "try-fill.py")], { input, encoding: "utf8" }).trim());
}

/** Starts the test host on the app's data folder, to store the account the way the app does. */
async function addMailbox(data: string, env: Record<string, string>, servers: MailServers, user: MailUser): Promise<void> {
  const host = spawn(join(build, "shell/varnoke-host"), ["--data", data], { stdio: ["pipe", "pipe", "inherit"], env: { ...process.env, ...env } });
  try {
    const ready = await new Promise<{ port: number; token: string }>((resolve, reject) => {
      createInterface({ input: host.stdout! }).once("line", (line) => resolve(JSON.parse(line)));
      host.once("exit", (code) => reject(new Error(`the test host ended with ${code}`)));
    });
    (globalThis as { __VARNOKE_SHELL__?: unknown }).__VARNOKE_SHELL__ = httpShell(ready.port, ready.token);
    const store = new MailStore(bridgeSql, bridgeFiles);
    await store.init();
    await store.ensureLocal();
    const engine = engineAdapter({ store, sockets: bridgeSockets, secrets: bridgeSecrets, accessToken: () => Promise.reject(new Error("no tokens here")) });
    await addPasswordMailbox(engine, {
      address: user.address,
      name: "Alice Example",
      password: user.password,
      imap: { host: servers.imap.host, port: servers.imap.tlsPort, security: "tls", username: user.user },
      smtp: { host: servers.smtp.host, port: servers.smtp.port, security: "starttls", username: user.user },
      offline: "all",
      // The desktop build trusts no test root: the account trusts the server's own certificate.
      pin: servers.fingerprint,
    });
  } finally {
    host.kill("SIGTERM");
    await new Promise((r) => (host.exitCode !== null ? r(null) : host.once("exit", r)));
  }
}

function instructions(servers: MailServers, user: MailUser): string {
  return [
    "try: nothing is added. In Add a mailbox, type:",
    `       Email address  ${user.address}`,
    `       Password       ${user.password}`,
    "     then Server settings:",
    `       Incoming (IMAP) ${servers.imap.host} port ${servers.imap.tlsPort}, TLS, user name ${user.user}`,
    `       Outgoing (SMTP) ${servers.smtp.host} port ${servers.smtp.port}, STARTTLS, user name ${user.user}`,
    "     The servers' certificate is their own: the app asks whether to trust it; Trust adds the mailbox.",
  ].join("\n");
}

async function main() {
  const work = mkdtempSync(join(tmpdir(), "varnoke-try-"));
  const stops: (() => Promise<unknown>)[] = [async () => rmSync(work, { recursive: true, force: true })];
  let app: ChildProcess | null = null;
  const cleanUp = async () => {
    if (app && app.exitCode === null) app.kill("SIGTERM");
    for (const stop of stops.reverse()) await stop().catch(() => undefined);
  };
  for (const signal of ["SIGINT", "SIGTERM", "SIGHUP"] as const) process.once(signal, () => void cleanUp().then(() => process.exit(130)));
  try {
    const servers = await startMailServers({ certificate: "self-signed" });
    stops.push(() => servers.stop());
    const keyring = await startKeyring();
    stops.push(() => keyring.stop());
    const user = servers.users[0]!;
    const data = join(keyring.env.XDG_DATA_HOME!, identifier());
    mkdirSync(data, { recursive: true, mode: 0o700 });
    if (empty) console.log(instructions(servers, user));
    else {
      console.log(`try: stored ${fill(servers, user, work)} messages on the server`);
      await addMailbox(data, keyring.env, servers, user);
      console.log(`try: ${user.address} is added; the app syncs it when it opens`);
    }
    console.log(`try: data folder ${data} (removed when the app closes)`);
    app = spawn(join(build, "shell/varnoke-mail"), [], { stdio: "inherit", env: { ...process.env, ...keyring.env, GTK_A11Y: "none", NO_AT_BRIDGE: "1" } });
    await new Promise((r) => app!.once("exit", r));
  } finally {
    await cleanUp();
  }
}

main().catch((e: unknown) => {
  console.error(`try: ${e instanceof Error ? e.message : String(e)}`);
  process.exit(1);
});
