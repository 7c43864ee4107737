// The engine's first synchronisation of a generated mailbox, in rounds alternating with mbsync in the
// same run, then what a pass with nothing new and one with 100 new messages cost (optionally beside
// the engine of another revision). Run through ./run.
import { execFileSync, spawn } from "node:child_process";
import tls from "node:tls";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { startHost, type RunningHost } from "../../web/test/host";
import { startMailServers, testCaDir } from "../../web/test/mailServers";
import { httpShell } from "../lib/httpShell";
import type { MailAccount } from "../../web/src/lib/accounts/account";
import { bridgeSockets } from "../../web/src/lib/net";
import type { SocketApi } from "../../web/src/lib/net/socketApi";
import type { ShellGlobal } from "../../web/src/lib/bridge/transport";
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
const option = (name: string) => {
  const at = process.argv.indexOf(name);
  return at > 0 ? process.argv[at + 1] : undefined;
};
const workers = Number(option("--workers") ?? 4);
const rounds = Math.max(1, Number(option("--rounds") ?? 3));
/** Small generated messages instead of the corpus, and no mbsync: for what a pass costs in a large folder. */
const small = process.argv.includes("--small");
/** A git revision whose engine and store run the same passes beside this one's. */
const beforeRev = option("--before");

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

const median = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const spread = (xs: number[]) => `${Math.min(...xs).toFixed(1)}–${Math.max(...xs).toFixed(1)}`;

/** Calls to the shell and IMAP traffic of one pass, counted below the engine and the store. */
class Tally {
  calls = new Map<string, { n: number; ms: number }>();
  commands = new Map<string, number>();
  bytesIn = 0;
  reset() {
    this.calls.clear();
    this.commands.clear();
    this.bytesIn = 0;
  }
  shell(inner: ShellGlobal): ShellGlobal {
    return {
      invoke: async (command, args, options) => {
        const t = performance.now();
        try {
          return await inner.invoke(command, args, options);
        } finally {
          const c = this.calls.get(command) ?? { n: 0, ms: 0 };
          c.n++;
          c.ms += performance.now() - t;
          this.calls.set(command, c);
        }
      },
    };
  }
  sockets(inner: SocketApi): SocketApi {
    const decoder = new TextDecoder("latin1");
    return {
      ...inner,
      write: (id, bytes) => {
        const line = decoder.decode(bytes.subarray(0, 120)).split("\r\n")[0];
        const m = /^\S+ ((?:UID )?[A-Z]+)/.exec(line);
        if (m) this.commands.set(m[1], (this.commands.get(m[1]) ?? 0) + 1);
        return inner.write(id, bytes);
      },
      read: async (id, max) => {
        const got = await inner.read(id, max);
        this.bytesIn += got.length;
        return got;
      },
    };
  }
  summary(): string {
    const calls = [...this.calls].map(([k, v]) => `${k} ${v.n} (${v.ms.toFixed(0)} ms)`).join(", ");
    const commands = [...this.commands].map(([k, n]) => `${k} ${n}`).join(", ");
    return `shell: ${calls}; IMAP: ${commands}; ${(this.bytesIn / 1024).toFixed(0)} KiB read`;
  }
}

/** Messages by index, read when asked for. */
interface Source {
  length: number;
  at(i: number): Buffer;
}

interface EngineKind {
  name: string;
  MailEngine: typeof MailEngine;
  MailStore: typeof MailStore;
}

/** The engine and store of another revision, unpacked beside the page's modules so that they find its packages. */
function unpackBefore(rev: string, into: string): void {
  mkdirSync(into, { recursive: true });
  execFileSync("sh", ["-c", `git -C "$0" archive "$1" web/src | tar -x -C "$2" --strip-components=1`, join(import.meta.dirname, "../.."), rev, into]);
}

async function main() {
  const work = mkdtempSync(join(tmpdir(), "varnoke-bench-sync-"));
  const beforeDir = join(import.meta.dirname, "../../web/.bench-before");
  const servers = await startMailServers({ users: [{ user: "bench", password: "bench-pw" }] });
  const hosts: RunningHost[] = [];
  const pool = workers > 0 ? threadIngestPool(workers) : null;
  const cleanUp = async () => {
    pool?.close();
    await Promise.all([servers.stop(), ...hosts.map((h) => h.stop())]).catch(() => undefined);
    rmSync(work, { recursive: true, force: true });
    rmSync(beforeDir, { recursive: true, force: true });
  };
  for (const signal of ["SIGINT", "SIGTERM"] as const) {
    process.once(signal, () => void cleanUp().then(() => process.exit(130)));
  }
  try {
    const kinds: EngineKind[] = [{ name: "now", MailEngine, MailStore }];
    if (beforeRev) {
      unpackBefore(beforeRev, beforeDir);
      const engineModule = (await import(join(beforeDir, "src/lib/engine/index.ts"))) as { MailEngine: typeof MailEngine };
      const storeModule = (await import(join(beforeDir, "src/lib/store/mailStore.ts"))) as { MailStore: typeof MailStore };
      kinds.push({ name: `before (${beforeRev})`, MailEngine: engineModule.MailEngine, MailStore: storeModule.MailStore });
    }
    const user = servers.users.find((u) => u.user === "bench")!;
    const genStart = Date.now();
    // Messages are read when appended, not held: the corpus is about 2 GB.
    let messages: Source;
    let flagsOf: (i: number) => string[];
    if (small) {
      messages = { length: count, at: smallMessage };
      flagsOf = (i) => (i % 3 === 0 ? ["\\Seen"] : []);
    } else {
      const corpus = join(work, "corpus", "Maildir");
      execFileSync("python3", [join(import.meta.dirname, "../../../shared/bench/gen_corpus.py"), "--out", corpus, "--count", String(count), "--jobs", "8"], { stdio: "ignore" });
      const files = ["cur", "new"].flatMap((d) => {
        try {
          return readdirSync(join(corpus, d)).map((f) => join(corpus, d, f));
        } catch {
          return [];
        }
      }).sort();
      messages = { length: files.length, at: (i) => readFileSync(files[i]) };
      flagsOf = (i) => [...(files[i].split(":2,")[1] ?? "")].map((c) => FLAG_LETTERS[c]).filter(Boolean);
    }
    // Small messages go straight into the Maildir (appending 100,000 one by one is bound by the server's fsyncs).
    const bytes = small ? writeMaildir(servers.maildir(user.user), messages, flagsOf) : await loadOverTls(servers.imap.tlsPort, user.user, user.password, messages, flagsOf);
    const some = (from: number, n: number): Source => ({ length: n, at: (i) => messages.at(from + i) });
    const loaded = (Date.now() - genStart) / 1000;
    const account: MailAccount = {
      id: "bench", kind: "imap", address: user.address, name: "Bench", label: null,
      imap: { host: servers.imap.host, port: servers.imap.tlsPort, security: "tls", username: user.user },
      smtp: null, pin: null, offline: "all", colour: "#2b6ea3", sentCopy: false, every: 5, created: Date.now(),
    };
    const secrets = new Map<string, string>([["pw:bench", user.password]]);
    const tally = new Tally();
    const sockets = tally.sockets(bridgeSockets);
    let host: RunningHost | null = null;
    const useHost = (h: RunningHost) => {
      (globalThis as { __VARNOKE_SHELL__?: unknown }).__VARNOKE_SHELL__ = tally.shell(httpShell(h.port, h.token));
    };
    const openStore = async (kind: EngineKind) => {
      const store = new kind.MailStore(bridgeSql, bridgeFiles);
      if (pool) store.ingest = pool.ingest;
      await store.init();
      return store;
    };
    const engineOf = (kind: EngineKind, store: MailStore) =>
      new kind.MailEngine({ store, sockets, secrets: { get: async (k) => secrets.get(k) ?? null, set: async () => {}, delete: async () => {} } });

    // First syncs, each into a fresh host, alternating with mbsync into a fresh Maildir (and with the other
    // revision's engine, which ends up with the host the passes below run on).
    const ours: { seconds: number; storing: number; hostPeak: number }[] = [];
    const others: number[] = [];
    const theirs: number[] = [];
    const firstSync = async (kind: EngineKind) => {
      if (host) {
        await host.stop();
        hosts.splice(hosts.indexOf(host), 1);
      }
      host = await startHost();
      hosts.push(host);
      useHost(host);
      const store = await openStore(kind);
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
      const result = await engineOf(kind, store).sync(account);
      const seconds = (Date.now() - start) / 1000;
      store.putFetched = putFetched;
      const [{ n }] = await store.sql.query<{ n: number }>("select count(*) as n from messages where account = 'bench'");
      if (result.errors.length > 0 || n !== messages.length) throw new Error(`first sync stored ${n} of ${messages.length}: ${JSON.stringify(result.errors)}`);
      return { seconds, storing: storing / 1000, hostPeak: peakMiB(hostPid(host.data)) };
    };
    for (let r = 0; r < (small ? 1 : rounds); r++) {
      const now = await firstSync(kinds[0]);
      ours.push(now);
      if (!json) console.log(`round ${r + 1}: engine ${now.seconds.toFixed(1)} s (storing ${now.storing.toFixed(1)} s)`);
      if (!small) {
        theirs.push(await runMbsync(work, r, servers.imap.tlsPort));
        if (!json) console.log(`round ${r + 1}: mbsync ${theirs[r].toFixed(1)} s`);
      }
      if (kinds[1] && !small) {
        others.push((await firstSync(kinds[1])).seconds);
        if (!json) console.log(`round ${r + 1}: ${kinds[1].name} ${others[r].toFixed(1)} s`);
      }
    }
    const nodePeak = process.resourceUsage().maxRSS / 1024;

    // Passes on the synced folder: nothing new, then 100 new, by each engine in turn.
    const stores = new Map<string, MailStore>();
    for (const kind of kinds) stores.set(kind.name, await openStore(kind));
    const passes = new Map<string, { quiet: number[]; hundred: number[]; quietTally: string; hundredTally: string }>();
    for (const kind of kinds) passes.set(kind.name, { quiet: [], hundred: [], quietTally: "", hundredTally: "" });
    let next = 0;
    const sampleTimes = 3;
    // One engine's passes after the other's: an untimed pass first takes what the other engine's passes changed.
    for (const kind of kinds) {
      const engine = engineOf(kind, stores.get(kind.name)!);
      await engine.sync(account);
      for (let i = 0; i < sampleTimes; i++) {
        const p = passes.get(kind.name)!;
        tally.reset();
        let t = performance.now();
        const quiet = await engine.sync(account);
        p.quiet.push(performance.now() - t);
        p.quietTally = tally.summary();
        if (quiet.added !== 0 || quiet.errors.length > 0) throw new Error(`a quiet pass added ${quiet.added}: ${JSON.stringify(quiet.errors)}`);
        await loadOverTls(servers.imap.tlsPort, user.user, user.password, some(next, 100), () => []);
        next += 100;
        tally.reset();
        t = performance.now();
        const again = await engine.sync(account);
        p.hundred.push(performance.now() - t);
        p.hundredTally = tally.summary();
        if (again.added !== 100) throw new Error(`a pass after 100 new messages added ${again.added}`);
      }
    }

    // 100 more with what acts on arriving mail: the junk filter ready, every junk setting on, 10 rules.
    let judgedFigure: { seconds: number; junked: number; ruled: number } | null = null;
    if (!small) {
      const store = stores.get(kinds[0].name)!;
      const judging = await judgingEngine(store, engineOf(kinds[0], store).deps, some(messages.length - 60, 60), some(next, 100));
      await loadOverTls(servers.imap.tlsPort, user.user, user.password, some(next, 100), () => []);
      const judgedStart = Date.now();
      const judged = await judging.sync(account);
      const judgedSeconds = (Date.now() - judgedStart) / 1000;
      if (judged.added !== 100 || judged.errors.length > 0) throw new Error(`the judged pass added ${judged.added}: ${JSON.stringify(judged.errors)}`);
      judgedFigure = { seconds: judgedSeconds, junked: judged.junked, ruled: judged.ruled };
    }

    const mb = bytes / 1e6;
    const engineSeconds = median(ours.map((o) => o.seconds));
    const mbSeconds = theirs.length ? median(theirs) : null;
    const figures = {
      messages: messages.length,
      megabytes: Math.round(mb),
      loadSeconds: loaded,
      rounds: ours.length,
      engine: { seconds: ours.map((o) => o.seconds), median: engineSeconds, perSecond: messages.length / engineSeconds, storing: ours.map((o) => o.storing) },
      mbsync: mbSeconds === null ? null : { seconds: theirs, median: mbSeconds, perSecond: messages.length / mbSeconds },
      ratio: mbSeconds === null ? null : mbSeconds / engineSeconds,
      pairRatios: theirs.map((m, i) => m / ours[i].seconds),
      before: others.length ? { seconds: others, median: median(others), ratioToMbsync: mbSeconds === null ? null : mbSeconds / median(others) } : null,
      peakMiB: { host: Math.max(...ours.map((o) => o.hostPeak)), node: nodePeak },
      passes: Object.fromEntries([...passes].map(([k, v]) => [k, { quietMs: v.quiet, hundredNewMs: v.hundred, quiet: v.quietTally, hundredNew: v.hundredTally }])),
      hundredNewJudged: judgedFigure,
      dataFolderMB: hosts.length ? Math.round(du(hosts[hosts.length - 1].data) / 1e6) : null,
    };
    if (json) console.log(JSON.stringify(figures));
    else {
      console.log(`corpus: ${figures.messages} messages, ${figures.megabytes} MB (made and appended in ${loaded.toFixed(1)} s)`);
      console.log(
        `engine first sync, ${ours.length} rounds: median ${engineSeconds.toFixed(1)} s (${spread(ours.map((o) => o.seconds))}) — ` +
          `${figures.engine.perSecond.toFixed(0)} msg/s, ${(mb / engineSeconds).toFixed(1)} MB/s; storing ${spread(figures.engine.storing)} s`,
      );
      if (mbSeconds !== null) {
        console.log(`mbsync pull, ${theirs.length} rounds: median ${mbSeconds.toFixed(1)} s (${spread(theirs)}) — ${(messages.length / mbSeconds).toFixed(0)} msg/s`);
        console.log(
          `engine / mbsync rate: ${figures.ratio!.toFixed(2)}× of the medians; round by round ${figures.pairRatios.map((x) => x.toFixed(2)).join(", ")} ` +
            `with ${workers} ingest workers (target at least 1.0×)`,
        );
      }
      if (others.length) {
        console.log(`${kinds[1].name} first sync: median ${median(others).toFixed(1)} s (${spread(others)})` +
          (mbSeconds === null ? "" : `, ${(mbSeconds / median(others)).toFixed(2)}× mbsync`));
      }
      console.log(`peak memory: host ${figures.peakMiB.host.toFixed(0)} MiB, node ${nodePeak.toFixed(0)} MiB`);
      for (const [name, v] of passes) {
        console.log(`${name}: pass with nothing new ${median(v.quiet).toFixed(0)} ms (${spread(v.quiet)}); last: ${v.quietTally}`);
        console.log(`${name}: pass with 100 new messages ${median(v.hundred).toFixed(0)} ms (${spread(v.hundred)}; target under 1 s); last: ${v.hundredTally}`);
      }
      if (judgedFigure) {
        console.log(
          `100 new messages with the junk filter ready, every junk setting on and 10 rules: ${judgedFigure.seconds.toFixed(2)} s ` +
            `(${judgedFigure.junked} to Junk, ${judgedFigure.ruled} matched a rule; target under 3 s)`,
        );
      }
    }
  } finally {
    await cleanUp();
  }
}

/** mbsync pulling the account into a fresh Maildir; answers its seconds. */
async function runMbsync(work: string, round: number, port: number): Promise<number> {
  const mbDir = join(work, `mbsync-${round}`);
  mkdirSync(mbDir);
  const conf = join(work, `mbsyncrc-${round}`);
  writeFileSync(conf, `IMAPAccount bench
Host localhost
Port ${port}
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
  const start = Date.now();
  await new Promise<void>((resolve, reject) => {
    const child = spawn("mbsync", ["-c", conf, "-a", "-q"], { stdio: ["ignore", "ignore", "inherit"] });
    child.on("exit", (code) => (code === 0 ? resolve() : reject(new Error(`mbsync exited with ${code}`))));
  });
  const seconds = (Date.now() - start) / 1000;
  rmSync(mbDir, { recursive: true, force: true });
  return seconds;
}

/** Writes the messages into a Maildir's `cur` as Dovecot reads it (flags in the names, owned as its home); answers the bytes. */
function writeMaildir(maildir: string, messages: Source, flagsOf: (i: number) => string[]): number {
  const cur = join(maildir, "cur");
  mkdirSync(cur, { recursive: true });
  mkdirSync(join(maildir, "new"), { recursive: true });
  mkdirSync(join(maildir, "tmp"), { recursive: true });
  let bytes = 0;
  for (let i = 0; i < messages.length; i++) {
    const data = messages.at(i);
    bytes += data.length;
    const letters = flagsOf(i).map((f) => ({ "\\Seen": "S", "\\Flagged": "F", "\\Answered": "R" })[f] ?? "").sort().join("");
    writeFileSync(join(cur, `${1700000000 + i}.M${i}P1.bench:2,${letters}`), data);
  }
  const home = statSync(dirname(maildir));
  execFileSync("chown", ["-R", `${home.uid}:${home.gid}`, maildir]);
  return bytes;
}

const WORDS = "meeting report invoice travel budget project review launch update schedule offer order plan notes draft".split(" ");

/** A small plain message with a unique Message-ID, about 1 KB. */
function smallMessage(i: number): Buffer {
  const word = (k: number) => WORDS[(i * 7 + k * 13) % WORDS.length];
  const body = Array.from({ length: 12 }, (_, k) => `${word(k)} ${word(k + 1)} ${word(k + 2)} line ${k} of message ${i}.`).join("\r\n");
  const date = new Date(Date.UTC(2026, 0, 1) + i * 60000).toUTCString().replace("GMT", "+0000");
  return Buffer.from(
    `From: Sender ${i % 800} <s${i % 800}@example.com>\r\nTo: bench@varnoke.test\r\nSubject: ${word(0)} ${word(1)} ${i}\r\n` +
      `Message-ID: <small-${i}@bench.varnoke.test>\r\nDate: ${date}\r\n\r\n${body}\r\n`,
  );
}

/**
 * An engine over the same store whose new mail goes through the junk checks and the rules: the filter
 * trained on 30 corpus messages of each kind (ready at 20), every junk setting on, seeding done, and
 * 10 rules over the sender, subject and text, one of which tags what it matches. The senders of every
 * other message still to come are marked Not junk, so half of them pass the checks and meet the rules.
 */
async function judgingEngine(store: MailStore, deps: MailEngine["deps"], training: Source, coming: Source): Promise<MailEngine> {
  const filter = new JunkFilter(store.sql);
  for (let i = 0; i < training.length; i++) await filter.learn(junkTokens(await parseMime(training.at(i))), i % 2 === 0 ? "spam" : "ham");
  if (!(await filter.ready())) throw new Error("the junk filter is not ready after training");
  await saveJunkPrefs(store.sql, { server: true, learn: true, warn: true, lookalike: true, knownOnly: true });
  await kvSet(store.sql, SEEDED_KEY("bench"), true);
  for (let i = 0; i < coming.length; i += 2) {
    const from = /^From:.*?([^\s<>"]+@[^\s<>"]+)/im.exec(coming.at(i).toString("latin1"))?.[1];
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
 * Appends the messages straight over TLS (not through the bridge), pipelined with LITERAL+, with
 * the flags `flagsOf` gives each; answers the number of bytes.
 */
async function loadOverTls(port: number, user: string, pass: string, messages: Source, flagsOf: (i: number) => string[]): Promise<number> {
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
    for (let i = 0; i < messages.length; i++) await tagged(`a${i}`);
  })();
  for (let i = 0; i < messages.length; i++) {
    const data = messages.at(i);
    bytes += data.length;
    const flags = flagsOf(i);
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
