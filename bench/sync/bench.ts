// The engine's first synchronisation of a generated mailbox, against mbsync in the same run, then the
// time until 100 new messages are stored. Run through ./run.
import { execFileSync, spawn } from "node:child_process";
import tls from "node:tls";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startHost } from "../../web/test/host";
import { startMailServers, testCaDir } from "../../web/test/mailServers";
import { httpShell } from "../lib/httpShell";
import type { MailAccount } from "../../web/src/lib/accounts/account";
import { bridgeSockets } from "../../web/src/lib/net";
import { MailEngine } from "../../web/src/lib/engine";
import { MailStore } from "../../web/src/lib/store/mailStore";
import { threadIngestPool } from "../lib/ingestThreads";
import { bridgeSql } from "../../web/src/lib/store/sqlApi";
import { bridgeFiles } from "../../web/src/lib/store/fileApi";
import { kvSet } from "../../web/src/lib/store/kv";
import { newMailSteps } from "../../web/src/lib/controller/newMail";
import { JunkFilter, SEEDED_KEY, junkTokens, markNotJunkSender, saveJunkPrefs } from "../../web/src/lib/junk";
import { parseMime } from "../../web/src/lib/mime/ingest";
import { saveRule } from "../../web/src/lib/rules/rules";

const count = Number(process.argv[2]) || 20000;
const json = process.argv.includes("--json");
const workersAt = process.argv.indexOf("--workers");
const workers = workersAt > 0 ? Number(process.argv[workersAt + 1]) : 4;

/** Peak resident memory (VmHWM) of a process, in MiB. */
function peakMiB(pid: number): number {
  const line = readFileSync(`/proc/${pid}/status`, "utf8").split("\n").find((l) => l.startsWith("VmHWM:"));
  return Number(/\d+/.exec(line ?? "0")![0]) / 1024;
}

function hostPid(dataDir: string): number {
  const out = execFileSync("pgrep", ["-f", "--", `--data ${dataDir}`]).toString().trim().split("\n")[0];
  return Number(out);
}

const FLAG_LETTERS: Record<string, string> = { S: "\\Seen", F: "\\Flagged", R: "\\Answered" };

async function main() {
  const work = mkdtempSync(join(tmpdir(), "varnoke-bench-sync-"));
  const servers = await startMailServers({ users: [{ user: "bench", password: "bench-pw" }] });
  const host = await startHost();
  const cleanUp = async () => {
    await Promise.all([servers.stop(), host.stop()]).catch(() => undefined);
    rmSync(work, { recursive: true, force: true });
  };
  for (const signal of ["SIGINT", "SIGTERM"] as const) {
    process.once(signal, () => void cleanUp().then(() => process.exit(130)));
  }
  try {
    const user = servers.users.find((u) => u.user === "bench")!;
    const corpus = join(work, "corpus", "Maildir");
    const genStart = Date.now();
    execFileSync("python3", [join(import.meta.dirname, "../../../shared/bench/gen_corpus.py"), "--out", corpus, "--count", String(count), "--jobs", "8"], { stdio: "ignore" });
    const files = ["cur", "new"].flatMap((d) => {
      try {
        return readdirSync(join(corpus, d)).map((f) => join(corpus, d, f));
      } catch {
        return [];
      }
    }).sort();
    (globalThis as { __VARNOKE_SHELL__?: unknown }).__VARNOKE_SHELL__ = httpShell(host.port, host.token);
    const bytes = await loadOverTls(servers.imap.tlsPort, user.user, user.password, files);
    const loaded = (Date.now() - genStart) / 1000;

    // mbsync pulling the same account into a Maildir.
    const mbDir = join(work, "mbsync");
    mkdirSync(mbDir);
    const conf = join(work, "mbsyncrc");
    writeFileSync(conf, `IMAPAccount bench
Host localhost
Port ${servers.imap.tlsPort}
User bench
Pass bench-pw
SSLType IMAPS
CertificateFile ${join(testCaDir(), "ca.pem")}

IMAPStore bench-remote
Account bench

MaildirStore bench-local
Path ${mbDir}/
Inbox ${mbDir}/INBOX

Channel bench
Far :bench-remote:
Near :bench-local:
Patterns INBOX
Create Near
Sync Pull
SyncState *
`);
    const mbStart = Date.now();
    await new Promise<void>((resolve, reject) => {
      const child = spawn("mbsync", ["-c", conf, "-a", "-q"], { stdio: ["ignore", "ignore", "inherit"] });
      child.on("exit", (code) => (code === 0 ? resolve() : reject(new Error(`mbsync exited with ${code}`))));
    });
    const mbSeconds = (Date.now() - mbStart) / 1000;

    // The engine.
    const store = new MailStore(bridgeSql, bridgeFiles);
    // Messages are parsed in worker threads, as the page parses them in its Web Workers.
    const pool = workers > 0 ? threadIngestPool(workers) : null;
    if (pool) store.ingest = pool.ingest;
    await store.init();
    const secrets = new Map<string, string>([["pw:bench", user.password]]);
    const engine = new MailEngine({
      store,
      sockets: bridgeSockets,
      secrets: { get: async (k) => secrets.get(k) ?? null, set: async () => {}, delete: async () => {} },
    });
    const account: MailAccount = {
      id: "bench", kind: "imap", address: user.address, name: "Bench", label: null,
      imap: { host: servers.imap.host, port: servers.imap.tlsPort, security: "tls", username: user.user },
      smtp: null, pin: null, offline: "all", colour: "#2b6ea3", sentCopy: false, every: 5, created: Date.now(),
    };
    await store.saveAccount(account as MailAccount & { id: string });
    let storing = 0;
    const putFetched = store.putFetched.bind(store);
    store.putFetched = async (...args) => {
      const t = Date.now();
      try {
        return await putFetched(...args);
      } finally {
        storing += Date.now() - t;
      }
    };
    const start = Date.now();
    const result = await engine.sync(account);
    const seconds = (Date.now() - start) / 1000;
    const [{ n }] = await store.sql.query<{ n: number }>("select count(*) as n from messages where account = 'bench'");
    if (result.errors.length > 0 || n !== files.length) throw new Error(`first sync stored ${n} of ${files.length}: ${JSON.stringify(result.errors)}`);
    const hostPeak = peakMiB(hostPid(host.data));
    const nodePeak = process.resourceUsage().maxRSS / 1024;

    // 100 new messages.
    await loadOverTls(servers.imap.tlsPort, user.user, user.password, files.slice(0, 100), false);
    const newStart = Date.now();
    const again = await engine.sync(account);
    const newSeconds = (Date.now() - newStart) / 1000;
    if (again.added !== 100) throw new Error(`the second pass added ${again.added}`);

    // 100 more with what acts on arriving mail: the junk filter ready, every junk setting on, 10 rules.
    const judging = await judgingEngine(store, engine.deps, files, files.slice(100, 200));
    await loadOverTls(servers.imap.tlsPort, user.user, user.password, files.slice(100, 200), false);
    const judgedStart = Date.now();
    const judged = await judging.sync(account);
    const judgedSeconds = (Date.now() - judgedStart) / 1000;
    if (judged.added !== 100 || judged.errors.length > 0) throw new Error(`the judged pass added ${judged.added}: ${JSON.stringify(judged.errors)}`);
    pool?.close();

    const mb = bytes / 1e6;
    const figures = {
      messages: files.length,
      megabytes: Math.round(mb),
      loadSeconds: loaded,
      engine: { seconds, perSecond: files.length / seconds, mbPerSecond: mb / seconds },
      mbsync: { seconds: mbSeconds, perSecond: files.length / mbSeconds, mbPerSecond: mb / mbSeconds },
      ratio: mbSeconds / seconds,
      peakMiB: { host: hostPeak, node: nodePeak },
      hundredNewSeconds: newSeconds,
      hundredNewJudged: { seconds: judgedSeconds, junked: judged.junked, ruled: judged.ruled },
      dataFolderMB: Math.round(du(host.data) / 1e6),
    };
    if (json) console.log(JSON.stringify(figures));
    else {
      console.log(`corpus: ${figures.messages} messages, ${figures.megabytes} MB (generated and appended in ${loaded.toFixed(1)} s)`);
      console.log(`engine first sync: ${seconds.toFixed(1)} s — ${figures.engine.perSecond.toFixed(0)} msg/s, ${figures.engine.mbPerSecond.toFixed(1)} MB/s`);
      console.log(`  of which storing (putFetched): ${(storing / 1000).toFixed(1)} s`);
      console.log(`mbsync pull:       ${mbSeconds.toFixed(1)} s — ${figures.mbsync.perSecond.toFixed(0)} msg/s, ${figures.mbsync.mbPerSecond.toFixed(1)} MB/s`);
      console.log(`engine / mbsync rate: ${figures.ratio.toFixed(2)}× with ${workers} ingest workers (target at least 1.0×)`);
      console.log(`peak memory: host ${hostPeak.toFixed(0)} MiB, node ${nodePeak.toFixed(0)} MiB`);
      console.log(`100 new messages stored in ${newSeconds.toFixed(2)} s (target under 1 s)`);
      console.log(
        `100 new messages with the junk filter ready, every junk setting on and 10 rules: ${judgedSeconds.toFixed(2)} s ` +
          `(${judged.junked} to Junk, ${judged.ruled} matched a rule; target under 3 s)`,
      );
    }
  } finally {
    await cleanUp();
  }
}

/**
 * An engine over the same store whose new mail goes through the junk checks and the rules: the filter
 * trained on 30 corpus messages of each kind (ready at 20), every junk setting on, seeding done, and
 * 10 rules over the sender, subject and text, one of which tags what it matches. The senders of every
 * other message still to come are marked Not junk, so half of them pass the checks and meet the rules.
 */
async function judgingEngine(store: MailStore, deps: MailEngine["deps"], files: string[], coming: string[]): Promise<MailEngine> {
  const filter = new JunkFilter(store.sql);
  for (const [i, file] of files.slice(-60).entries()) await filter.learn(junkTokens(await parseMime(readFileSync(file))), i % 2 === 0 ? "spam" : "ham");
  if (!(await filter.ready())) throw new Error("the junk filter is not ready after training");
  await saveJunkPrefs(store.sql, { server: true, learn: true, warn: true, lookalike: true, knownOnly: true });
  await kvSet(store.sql, SEEDED_KEY("bench"), true);
  for (const file of coming.filter((_f, i) => i % 2 === 0)) {
    const from = /^From:.*?([^\s<>"]+@[^\s<>"]+)/im.exec(readFileSync(file, "latin1"))?.[1];
    if (from) await markNotJunkSender(store.sql, from.toLowerCase(), true);
  }
  const words = ["invoice", "meeting", "newsletter", "offer", "report", "travel", "order", "update", "project"];
  for (const [i, word] of words.entries()) {
    await saveRule(store.sql, {
      id: `r${i}`, name: word, on: true, match: i % 2 === 0 ? "any" : "all",
      conditions: [{ field: i % 3 === 0 ? "text" : "subject", value: word }, { field: "from", value: `${word}@example.com` }],
      actions: [{ kind: "read" }, { kind: "star", colour: i % 7 }], stop: false,
    });
  }
  await saveRule(store.sql, { id: "r9", name: "all", on: true, match: "all", conditions: [{ field: "to", value: "bench" }], actions: [{ kind: "tag", key: "seen-by-rule" }], stop: false });
  return new MailEngine({ ...deps, newMail: newMailSteps({ store }) });
}

/**
 * Appends the files straight over TLS (not through the bridge), pipelined with LITERAL+, keeping
 * the Maildir flags; answers the number of bytes.
 */
async function loadOverTls(port: number, user: string, pass: string, files: string[], keepFlags = true): Promise<number> {
  const socket = tls.connect({ host: "127.0.0.1", port, servername: "localhost", ca: readFileSync(join(testCaDir(), "ca.pem")) });
  let buffer = "";
  let waiting: ((line: string) => void) | null = null;
  const lines: string[] = [];
  socket.on("data", (d: Buffer) => {
    buffer += d.toString("latin1");
    let at: number;
    while ((at = buffer.indexOf("\r\n")) >= 0) {
      lines.push(buffer.slice(0, at));
      buffer = buffer.slice(at + 2);
    }
    if (waiting && lines.length) {
      const w = waiting;
      waiting = null;
      w(lines.shift()!);
    }
  });
  const line = () => (lines.length ? Promise.resolve(lines.shift()!) : new Promise<string>((r) => (waiting = r)));
  const tagged = async (tag: string) => {
    for (;;) {
      const l = await line();
      if (l.startsWith(`${tag} `)) {
        if (!l.startsWith(`${tag} OK`)) throw new Error(l);
        return;
      }
    }
  };
  await line();
  socket.write(`L LOGIN ${user} ${pass}\r\n`);
  await tagged("L");
  let bytes = 0;
  const write = (b: Buffer | string) => (socket.write(b) ? Promise.resolve() : new Promise<void>((r) => socket.once("drain", () => r())));
  const done = (async () => {
    for (let i = 0; i < files.length; i++) await tagged(`a${i}`);
  })();
  for (let i = 0; i < files.length; i++) {
    const data = readFileSync(files[i]);
    bytes += data.length;
    const info = files[i].split(":2,")[1] ?? "";
    const flags = keepFlags ? [...info].map((c) => FLAG_LETTERS[c]).filter(Boolean) : [];
    await write(`a${i} APPEND INBOX (${flags.join(" ")}) {${data.length}+}\r\n`);
    await write(data);
    await write("\r\n");
  }
  await done;
  socket.end("Z LOGOUT\r\n");
  return bytes;
}

function du(dir: string): number {
  let total = 0;
  for (const e of readdirSync(dir, { recursive: true, withFileTypes: true })) {
    if (e.isFile()) total += statSync(join(e.parentPath, e.name)).size;
  }
  return total;
}

await main();
