/**
 * The mail-server test bed: a real Dovecot (IMAP with implicit TLS and
 * STARTTLS ports, LMTP for delivery) and a real SMTP server (aiosmtpd, with
 * STARTTLS, implicit TLS and AUTH, delivering over LMTP into that Dovecot),
 * on loopback, from a temporary folder with certificates made for this run.
 *
 * By default the servers' certificate is signed by the test certificate
 * authority that the test host trusts (made when the build was configured,
 * `test-ca/` beside the host binary); `certificate: "self-signed"` gives them
 * one that no root trusts, for the trusted-fingerprint cases.
 *
 * Messages delivered into Dovecot (over SMTP or `deliver`) gain exactly one
 * header line in front: "Return-Path: <sender>" and CR LF; the rest are the
 * bytes that were sent.
 *
 * Each test file starts its own servers and stops them in `afterAll`; `stop`
 * ends every process and removes the folder.
 */
import { type ChildProcess, execFileSync, spawn } from "node:child_process";
import { X509Certificate } from "node:crypto";
import {
  chmodSync,
  chownSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { connect, createServer, type Socket } from "node:net";
import { tmpdir, userInfo } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { hostBinary } from "./host";

export interface MailUser {
  user: string;
  password: string;
  address: string;
  /** The user's home folder, which holds the Maildir. */
  home: string;
}

export interface MailServerOptions {
  /** Users besides the default alice and bob (name and password). */
  users?: { user: string; password: string }[];
  /** IMAP capabilities to hide from clients, e.g. ["MOVE", "UIDPLUS", "LITERAL+"]. */
  hideCapabilities?: string[];
  /** "ca" (default): signed by the test CA the host trusts; "self-signed": trusted by no root. */
  certificate?: "ca" | "self-signed";
  /** SMTP refuses mail without AUTH (default true). */
  smtpAuthRequired?: boolean;
  /** The SMTP server's SIZE limit in bytes (announced in EHLO and enforced); aiosmtpd's 32 MiB by default. */
  smtpSizeLimit?: number;
  /** The personal namespace: its prefix and separator (default: no prefix, "." as Maildir gives). */
  namespace?: { prefix: string; separator: string };
  /** Drafts, Sent, Trash and Junk made and subscribed on first use (default true); false leaves only INBOX. */
  specialFolders?: boolean;
}

export interface Envelope {
  from: string;
  to: string[];
  /** The message as received, byte for byte. */
  data: Uint8Array;
  /** The AUTH login used, if any. */
  login: string | null;
  /** Whether the session was in TLS. */
  tls: boolean;
  delivered: boolean;
}

export interface ServerPorts {
  host: string;
  /** Plain text first (STARTTLS). */
  port: number;
  /** TLS from the first byte. */
  tlsPort: number;
}

export interface MailServers {
  imap: ServerPorts;
  smtp: ServerPorts;
  /** The certificate authority the servers' certificate chains to (for "ca"). */
  caPem: string;
  /** The servers' certificate and its fingerprint (SHA-256, 64 lower-case hex digits). */
  certPem: string;
  fingerprint: string;
  users: MailUser[];
  /** Delivers a raw message over LMTP into a user's INBOX (default: the first user). */
  deliver(raw: Uint8Array | string, to?: string): Promise<void>;
  /** Every envelope the SMTP server accepted, in order. */
  envelopes(): Envelope[];
  /** The Maildir folder of a user (default: the first user), for making the server refuse changes. */
  maildir(user?: string): string;
  /** Dovecot's log, for failing tests. */
  log(): string;
  stop(): Promise<void>;
}

const DOMAIN = "varnoke.test";
const PYTHON = "/usr/bin/python3";
const DOVECOT = "/usr/sbin/dovecot";

/** Every capability Dovecot 2.3 announces after login, in its order. */
const DOVECOT_CAPABILITIES =
  "IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE SORT SORT=DISPLAY THREAD=REFERENCES THREAD=REFS " +
  "THREAD=ORDEREDSUBJECT MULTIAPPEND URL-PARTIAL CATENATE UNSELECT CHILDREN NAMESPACE UIDPLUS " +
  "LIST-EXTENDED I18NLEVEL=1 CONDSTORE QRESYNC ESEARCH ESORT SEARCHRES WITHIN CONTEXT=SEARCH " +
  "LIST-STATUS BINARY MOVE SNIPPET=FUZZY PREVIEW=FUZZY PREVIEW STATUS=SIZE SAVEDATE LITERAL+ NOTIFY SPECIAL-USE";

/** The folder of the test certificate authority made by the build. */
export function testCaDir(): string {
  const dir = process.env.VARNOKE_TEST_CA ?? join(dirname(hostBinary()), "test-ca");
  if (!existsSync(join(dir, "ca.pem")) || !existsSync(join(dir, "ca.key"))) {
    throw new Error(`no test certificate authority in ${dir}: configure the build with -DVARNOKE_TEST_ROOTS=ON`);
  }
  return dir;
}

/** SHA-256 of a PEM certificate's DER form, 64 lower-case hex digits. */
export function certFingerprint(pem: string): string {
  return new X509Certificate(pem).fingerprint256.replaceAll(":", "").toLowerCase();
}

function openssl(args: string[], cwd: string): void {
  execFileSync("openssl", args, { cwd, stdio: ["ignore", "ignore", "pipe"] });
}

/** A key and certificate for 127.0.0.1 and localhost, signed by the test CA or by itself. */
export function makeServerCertificate(dir: string, kind: "ca" | "self-signed"): { cert: string; key: string } {
  const names = "subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost";
  const cert = join(dir, "server.pem");
  const key = join(dir, "server.key");
  const keyArgs = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key];
  if (kind === "self-signed") {
    openssl(["req", "-x509", ...keyArgs, "-days", "2", "-subj", "/CN=localhost", "-addext", names, "-out", cert], dir);
  } else {
    const ca = testCaDir();
    const csr = join(dir, "server.csr");
    const ext = join(dir, "server.ext");
    writeFileSync(ext, `${names}\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n`);
    openssl(["req", "-new", ...keyArgs, "-subj", "/CN=localhost", "-out", csr], dir);
    const serial = `0x${Date.now().toString(16)}${Math.floor(Math.random() * 1e6).toString(16)}`;
    openssl(
      ["x509", "-req", "-in", csr, "-CA", join(ca, "ca.pem"), "-CAkey", join(ca, "ca.key"), "-set_serial", serial,
        "-days", "2", "-extfile", ext, "-out", cert],
      dir,
    );
  }
  return { cert, key };
}

async function freePorts(count: number): Promise<number[]> {
  const servers = await Promise.all(
    Array.from({ length: count }, () =>
      new Promise<ReturnType<typeof createServer>>((resolve, reject) => {
        const s = createServer();
        s.once("error", reject);
        s.listen(0, "127.0.0.1", () => resolve(s));
      })),
  );
  const ports = servers.map((s) => (s.address() as { port: number }).port);
  await Promise.all(servers.map((s) => new Promise((r) => s.close(r))));
  return ports;
}

/** Resolves once something accepts connections on the port and sends a first line. */
async function waitForGreeting(port: number, child: ChildProcess, what: string, timeoutMs = 8000): Promise<void> {
  const until = Date.now() + timeoutMs;
  for (;;) {
    if (child.exitCode !== null) throw new Error(`${what} exited with ${child.exitCode}`);
    const ok = await new Promise<boolean>((resolve) => {
      const s = connect(port, "127.0.0.1");
      s.setTimeout(1000);
      s.once("data", () => {
        s.destroy();
        resolve(true);
      });
      s.once("error", () => resolve(false));
      s.once("timeout", () => {
        s.destroy();
        resolve(false);
      });
    });
    if (ok) return;
    if (Date.now() > until) throw new Error(`${what} did not start on port ${port}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

function stopChild(child: ChildProcess | null): Promise<void> {
  if (!child || child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    const timer = setTimeout(() => child.kill("SIGKILL"), 5000);
    child.once("exit", () => {
      clearTimeout(timer);
      resolve();
    });
    child.stdin?.end();
    child.kill("SIGTERM");
  });
}

interface MailIds {
  uid: number;
  gid: number;
  user: string;
}

function mailIds(): MailIds {
  const me = userInfo();
  if (me.uid === 0) return { uid: 65534, gid: 65534, user: "nobody" };
  return { uid: me.uid, gid: me.gid, user: me.username };
}

function namespaceConfig(options: MailServerOptions): string {
  const auto = options.specialFolders === false ? "no" : "subscribe";
  const special = ["Drafts", "Sent", "Trash", "Junk"]
    .map((name) => `  mailbox ${name} {\n    special_use = \\${name}\n    auto = ${auto}\n  }\n`)
    .join("");
  const ns = options.namespace;
  const shape = ns ? `  prefix = ${ns.prefix}\n  separator = ${ns.separator}\n` : "";
  return `namespace inbox {\n  inbox = yes\n${shape}${special}}`;
}

function dovecotConfig(dir: string, ports: { imap: number; imaps: number; lmtp: number }, cert: { cert: string; key: string },
  ids: MailIds, hide: string[], namespace: string): string {
  const hidden = new Set(hide.map((c) => c.toUpperCase()));
  const caps = DOVECOT_CAPABILITIES.split(" ").filter((c) => !hidden.has(c.toUpperCase())).join(" ");
  const unprivileged = userInfo().uid !== 0;
  return `
instance_name = varnoke-${ports.imap}
base_dir = ${dir}/run
state_dir = ${dir}/state
log_path = ${dir}/dovecot.log
protocols = imap lmtp
listen = 127.0.0.1
ssl = yes
ssl_cert = <${cert.cert}
ssl_key = <${cert.key}
ssl_min_protocol = TLSv1.2
disable_plaintext_auth = no
auth_mechanisms = plain login
auth_username_format = %Ln
first_valid_uid = ${Math.min(ids.uid, 100)}
first_valid_gid = ${Math.min(ids.gid, 100)}
mail_location = maildir:~/Maildir
postmaster_address = postmaster@${DOMAIN}
hostname = localhost
# Delivered mail keeps the sender's bytes: no Received or Delivered-To added.
lmtp_add_received_header = no
lmtp_hdr_delivery_address = none
${unprivileged ? `default_login_user = ${ids.user}\ndefault_internal_user = ${ids.user}\n` : ""}
${hide.length > 0 ? `imap_capability = ${caps}\n` : ""}
# Browser tests open many pages against one bed, and a page's IMAP sessions in
# the test host outlive it: the default of 10 per user and address is too few.
protocol imap {
  mail_max_userip_connections = 100
}
passdb {
  driver = passwd-file
  args = ${dir}/users
}
userdb {
  driver = passwd-file
  args = ${dir}/users
}
${namespace}
service imap-login {
  inet_listener imap {
    address = 127.0.0.1
    port = ${ports.imap}
  }
  inet_listener imaps {
    address = 127.0.0.1
    port = ${ports.imaps}
    ssl = yes
  }
}
service lmtp {
  inet_listener lmtp {
    address = 127.0.0.1
    port = ${ports.lmtp}
  }
}
service pop3-login {
  inet_listener pop3 {
    port = 0
  }
  inet_listener pop3s {
    port = 0
  }
}
service submission-login {
  inet_listener submission {
    port = 0
  }
}
`;
}

/** One LMTP delivery (LHLO, MAIL, RCPT, DATA with dot-stuffing). */
async function lmtpDeliver(port: number, from: string, to: string, raw: Uint8Array): Promise<void> {
  const socket: Socket = connect(port, "127.0.0.1");
  socket.setTimeout(10000);
  const lines = createInterface({ input: socket });
  const queue: string[] = [];
  let waiter: ((line: string) => void) | null = null;
  lines.on("line", (line) => {
    if (waiter) {
      const w = waiter;
      waiter = null;
      w(line);
    } else queue.push(line);
  });
  const failure = new Promise<never>((_, reject) => {
    socket.once("error", reject);
    socket.once("timeout", () => reject(new Error("LMTP timed out")));
    socket.once("close", () => reject(new Error("LMTP closed the connection")));
  });
  failure.catch(() => undefined);
  const nextLine = () =>
    Promise.race([
      new Promise<string>((resolve) => {
        const queued = queue.shift();
        if (queued !== undefined) resolve(queued);
        else waiter = resolve;
      }),
      failure,
    ]);
  const reply = async (expect: string) => {
    for (;;) {
      const line = await nextLine();
      if (line[3] === "-") continue;
      if (!line.startsWith(expect)) throw new Error(`LMTP: ${line}`);
      return;
    }
  };
  try {
    await reply("220");
    socket.write(`LHLO localhost\r\n`);
    await reply("250");
    socket.write(`MAIL FROM:<${from}>\r\n`);
    await reply("250");
    socket.write(`RCPT TO:<${to}>\r\n`);
    await reply("250");
    socket.write("DATA\r\n");
    await reply("354");
    let text = Buffer.from(raw).toString("latin1");
    if (!text.endsWith("\r\n")) text += "\r\n";
    text = text.replace(/^\./gm, "..");
    socket.write(Buffer.from(text, "latin1"));
    socket.write(".\r\n");
    await reply("250");
    socket.write("QUIT\r\n");
  } finally {
    socket.destroy();
  }
}

/** Starts Dovecot and the SMTP server; resolves once both accept connections. */
export async function startMailServers(options: MailServerOptions = {}): Promise<MailServers> {
  if ((options.certificate ?? "ca") === "ca") testCaDir(); // fails before anything is made
  const dir = mkdtempSync(join(tmpdir(), "varnoke-mail-"));
  // A test process that ends without stopping the servers still removes the folder
  // (Dovecot ends with it by its parent-death signal, the SMTP server when its input closes).
  const removeOnExit = () => rmSync(dir, { recursive: true, force: true });
  process.once("exit", removeOnExit);
  let dovecot: ChildProcess | null = null;
  let smtp: ChildProcess | null = null;
  const stop = async () => {
    await Promise.all([stopChild(smtp), stopChild(dovecot)]);
    rmSync(dir, { recursive: true, force: true });
    process.off("exit", removeOnExit);
  };
  try {
    chmodSync(dir, 0o755);
    const ids = mailIds();
    const home = join(dir, "home");
    const users: MailUser[] = [
      { user: "alice", password: "alice-secret-1" },
      { user: "bob", password: "bob-secret-2" },
      ...(options.users ?? []),
    ].map((u) => ({ ...u, address: `${u.user}@${DOMAIN}`, home: join(home, u.user) }));

    mkdirSync(home);
    for (const u of users) {
      mkdirSync(join(home, u.user));
      chownSync(join(home, u.user), ids.uid, ids.gid);
    }
    writeFileSync(
      join(dir, "users"),
      users.map((u) => `${u.user}:{PLAIN}${u.password}:${ids.uid}:${ids.gid}::${join(home, u.user)}::\n`).join(""),
    );
    writeFileSync(join(dir, "smtp-users"), users.map((u) => `${u.user}:${u.password}\n`).join(""));
    const envelopesFile = join(dir, "envelopes.jsonl");
    writeFileSync(envelopesFile, "");

    const kind = options.certificate ?? "ca";
    const cert = makeServerCertificate(dir, kind);
    const certPem = readFileSync(cert.cert, "utf8");
    const caPem = kind === "ca" ? readFileSync(join(testCaDir(), "ca.pem"), "utf8") : certPem;

    let imapPort: number | undefined, imapsPort: number | undefined, lmtpPort: number | undefined;
    let smtpPort: number | undefined, smtpsPort: number | undefined;
    for (let attempt = 1; ; attempt++) {
      [imapPort, imapsPort, lmtpPort, smtpPort, smtpsPort] = await freePorts(5);
      const conf = join(dir, "dovecot.conf");
      writeFileSync(conf, dovecotConfig(dir, { imap: imapPort!, imaps: imapsPort!, lmtp: lmtpPort! }, cert, ids,
        options.hideCapabilities ?? [], namespaceConfig(options)));
      // Dovecot ends with the test process even when that is killed outright.
      dovecot = spawn("setpriv", ["--pdeathsig", "TERM", "--", DOVECOT, "-F", "-c", conf], {
        stdio: ["ignore", "ignore", "pipe"],
      });
      let dovecotErr = "";
      dovecot.stderr?.on("data", (d: Buffer) => (dovecotErr += d.toString()));

      smtp = spawn(
        PYTHON,
        [join(import.meta.dirname, "smtpServer.py"), "--port", String(smtpPort), "--tls-port", String(smtpsPort),
          "--cert", cert.cert, "--key", cert.key, "--users", join(dir, "smtp-users"), "--envelopes", envelopesFile,
          "--lmtp-port", String(lmtpPort), ...(options.smtpAuthRequired === false ? [] : ["--auth-required"]),
          ...(options.smtpSizeLimit === undefined ? [] : ["--size-limit", String(options.smtpSizeLimit)])],
        { stdio: ["pipe", "pipe", "pipe"] },
      );
      let smtpErr = "";
      smtp.stderr?.on("data", (d: Buffer) => (smtpErr += d.toString()));
      const smtpReady = new Promise<void>((resolve, reject) => {
        const out = createInterface({ input: smtp!.stdout! });
        out.once("line", () => resolve());
        smtp!.once("exit", (code) => reject(new Error(`the SMTP server exited with ${code}: ${smtpErr}`)));
      });

      try {
        await Promise.all([waitForGreeting(imapPort!, dovecot, "dovecot"), smtpReady]);
      } catch (e) {
        const log = existsSync(join(dir, "dovecot.log")) ? readFileSync(join(dir, "dovecot.log"), "utf8") : "";
        const failure = new Error(`${e instanceof Error ? e.message : String(e)}\n${dovecotErr}\n${log}`);
        // The free ports are found by binding and closing them, so another
        // process may take one before the servers bind it: start again on others.
        if (attempt === 3 || !/address already in use|error while attempting to bind/i.test(failure.message)) throw failure;
        await Promise.all([stopChild(smtp), stopChild(dovecot)]);
        smtp = dovecot = null;
        continue;
      }
      break;
    }

    const host = "127.0.0.1";
    return {
      imap: { host, port: imapPort!, tlsPort: imapsPort! },
      smtp: { host, port: smtpPort!, tlsPort: smtpsPort! },
      caPem,
      certPem,
      fingerprint: certFingerprint(certPem),
      users,
      deliver: (raw, to = users[0]!.address) =>
        lmtpDeliver(lmtpPort!, `sender@${DOMAIN}`, to, typeof raw === "string" ? new TextEncoder().encode(raw) : raw),
      envelopes: () =>
        readFileSync(envelopesFile, "utf8")
          .split("\n")
          .filter((l) => l.trim() !== "")
          .map((l) => {
            const r = JSON.parse(l) as Omit<Envelope, "data"> & { data: string };
            return { ...r, data: new Uint8Array(Buffer.from(r.data, "base64")) };
          }),
      maildir: (user = users[0]!.user) => join(home, user, "Maildir"),
      log: () => (existsSync(join(dir, "dovecot.log")) ? readFileSync(join(dir, "dovecot.log"), "utf8") : ""),
      stop,
    };
  } catch (e) {
    await stop();
    throw e;
  }
}

