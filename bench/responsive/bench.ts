// bench/responsive: the page's main thread during a first synchronisation in
// the real GTK shell under Xvfb. Run through ./run.
import { execFileSync, spawn } from "node:child_process";
import { cpSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, symlinkSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { startMailServers } from "../../web/test/mailServers";
import type { GapReport } from "./trace";

interface Run {
  seconds: number;
  perSecond: number;
  longest: number;
  p95: number;
  frames: number;
  longestTask: number;
  tasksOver50: number;
  long: [number, number][];
  from: number;
  to: number;
  trace?: GapReport;
}
interface Page {
  workers: number;
  idle: Run;
  mainThread: Run | null;
  inWorkers: Run;
}

const args = process.argv.slice(2);
const option = (name: string) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : undefined;
};
const count = Number(option("--count")) || 5000;
const json = args.includes("--json");
const trace = args.includes("--trace");
const against = option("--against");
const rounds = Number(option("--rounds")) || 1;
const gc = args.includes("--gc");
// Against earlier code, each round is one sync of each, so only the one with the workers.
const workersOnly = args.includes("--workers-only") || against !== undefined;
const top = resolve(import.meta.dirname, "../..");
const work = mkdtempSync(join(tmpdir(), "varnoke-responsive-"));

/**
 * A copy of this benchmark's page side beside the page code of `rev`, so
 * that the same workload is built over the earlier code.
 */
function earlierTree(rev: string): string {
  const tree = join(work, "earlier");
  mkdirSync(join(tree, "web"), { recursive: true });
  execFileSync("sh", ["-c", `git -C "${top}" archive "${rev}" web/src web/test | tar -x -C "${tree}"`]);
  for (const f of ["package.json", "node_modules"]) symlinkSync(join(top, "web", f), join(tree, "web", f));
  cpSync(import.meta.dirname, join(tree, "bench/responsive"), { recursive: true });
  return join(tree, "bench/responsive");
}

function printTrace(t: GapReport) {
  console.log(`  noted steps over the whole sync: ${t.all.filter((k) => k.ms >= 1).map((k) => `${k.kind} ${k.ms.toFixed(0)} ms in ${k.n}, longest ${k.longest.toFixed(1)}`).join("; ")}`);
  console.log(`  in the ${t.gaps} tasks of 50 ms or more (${t.total.toFixed(0)} ms): ${t.uncovered.toFixed(0)} ms in no noted step`);
  for (const k of t.inGaps.slice(0, 12)) console.log(`    ${k.kind}: ${k.ms.toFixed(1)} ms in ${k.n} (size ${Math.round(k.size)})`);
  for (const g of t.longest) console.log(`  task of ${g.ms.toFixed(0)} ms: ${g.steps.join("; ") || "no noted step"}`);
}

const servers = await startMailServers({ certificate: "self-signed", users: [{ user: "bench", password: "bench-pw" }] });
const cleanUp = async () => {
  await servers.stop();
  rmSync(work, { recursive: true, force: true });
};
process.once("SIGINT", () => void cleanUp().then(() => process.exit(130)));

/**
 * CPU time of the web process: [ms since 1970, its main thread's CPU s, all
 * its threads' CPU s, seconds the main thread waited, ready to run, for a CPU].
 */
type CpuSample = [number, number, number, number];

/** The app's web process among the descendants of `root`, or undefined. */
function webProcess(root: number): number | undefined {
  const parent = new Map<number, number>();
  const names = new Map<number, string>();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const close = stat.lastIndexOf(")");
      names.set(Number(entry), stat.slice(stat.indexOf("(") + 1, close));
      parent.set(Number(entry), Number(stat.slice(close + 2).split(" ")[1]));
    } catch {
      // Gone meanwhile.
    }
  }
  const under = (pid: number): boolean => {
    for (let p = parent.get(pid); p !== undefined && p > 1; p = parent.get(p)) if (p === root) return true;
    return false;
  };
  return [...names].find(([pid, name]) => name.startsWith("WebKitWebProces") && under(pid))?.[0];
}

/** User and system CPU seconds of a /proc stat line. */
function cpuOf(path: string): number {
  const stat = readFileSync(path, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return (Number(fields[11]) + Number(fields[12])) / 100;
}

/** CPU seconds of the web process between two times, from the samples nearest to them. */
function cpuBetween(samples: CpuSample[], from: number, to: number): { main: number; all: number; waited: number } | null {
  const at = (t: number) => samples.reduce<CpuSample | null>((best, s) => (!best || Math.abs(s[0] - t) < Math.abs(best[0] - t) ? s : best), null);
  const a = at(from);
  const b = at(to);
  return a && b && b !== a ? { main: b[1] - a[1], all: b[2] - a[2], waited: b[3] - a[3] } : null;
}

/** Runs one built page script in the GTK shell, with the stall probe beside it. */
async function runPage(script: string): Promise<{ page: Page; stalls: [number, number][]; load: string; gc?: string; cpu: CpuSample[] }> {
  const resultFile = join(work, "result.json");
  rmSync(resultFile, { force: true });
  const collections: string[] = [];
  // The machine's own stalls, seen by a process that only sleeps, for telling them from the page's tasks.
  const probe = spawn(process.execPath, [join(import.meta.dirname, "probe.mjs")], { stdio: ["pipe", "pipe", "inherit"] });
  let probed = "";
  probe.stdout.on("data", (d) => (probed += d));
  const probeDone = new Promise((r) => probe.once("exit", r));
  const cpu: CpuSample[] = [];
  const ran = await new Promise<{ status: number | null; stderr: string }>((done) => {
    const env = { ...process.env, ...(gc ? { JSC_logGC: "1" } : {}) };
    const child = spawn(join(top, "shell/tests/smoke/run-in-page"), [script, "--result", resultFile, "--timeout", "900"], { stdio: ["ignore", "ignore", "pipe"], env });
    let stderr = "";
    let partial = "";
    child.stderr.on("data", (d) => {
      if (gc) {
        const lines = (partial + d).split("\n");
        partial = lines.pop() ?? "";
        for (const line of lines) if (line.includes("[GC<")) collections.push(line);
      }
      stderr = (stderr + d).slice(-4000);
    });
    let web: number | undefined;
    const sampling = setInterval(() => {
      try {
        web ??= webProcess(child.pid!);
        if (web !== undefined) {
          const waited = Number(readFileSync(`/proc/${web}/task/${web}/schedstat`, "utf8").split(" ")[1]) / 1e9;
          cpu.push([Date.now(), cpuOf(`/proc/${web}/task/${web}/stat`), cpuOf(`/proc/${web}/stat`), waited]);
        }
      } catch {
        web = undefined;
      }
    }, 250);
    child.once("exit", (status) => {
      clearInterval(sampling);
      done({ status, stderr });
    });
  });
  probe.stdin.end();
  await probeDone;
  const load = readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
  let result: { page?: Page; error?: string };
  try {
    result = JSON.parse(readFileSync(resultFile, "utf8"));
  } catch {
    throw new Error(`the page run gave no result (exit ${ran.status}): ${ran.stderr.slice(-800)}`);
  }
  if (result.error || !result.page) throw new Error(`the page run failed: ${result.error}`);
  return { page: result.page, stalls: JSON.parse(probed || "[]"), load, cpu, ...(gc ? { gc: gcSummary(collections) } : {}) };
}

/**
 * The garbage collections that JSC logged, per heap (the page's main thread
 * and each worker have their own), numbered in the order the heaps first
 * appear (the page's own first): how many, eden and full, and their pauses.
 */
function gcSummary(lines: string[]): string {
  const heaps = new Map<string, { n: number; eden: number; full: number; pause: number; longest: number; isFull: boolean }>();
  for (const line of lines) {
    const heap = /GC<(0x[0-9a-f]+)>/.exec(line)?.[1];
    if (!heap) continue;
    const h = heaps.get(heap) ?? { n: heaps.size + 1, eden: 0, full: 0, pause: 0, longest: 0, isFull: false };
    heaps.set(heap, h);
    if (line.includes("START")) h.isFull = line.includes("FullCollection");
    const pause = /p=([\d.]+)ms \(max.*END\]/.exec(line);
    if (!pause) continue;
    if (h.isFull) h.full++;
    else h.eden++;
    h.pause += Number(pause[1]);
    h.longest = Math.max(h.longest, Number(pause[1]));
  }
  return [...heaps.values()]
    .filter((h) => h.eden + h.full > 0)
    .map((h) => `#${h.n}: ${h.eden} eden + ${h.full} full, pauses ${h.pause.toFixed(0)} ms in all, longest ${h.longest.toFixed(1)} ms`)
    .join("; ");
}

/** Tasks of which at least half lies in a stall of the machine. */
const inStalls = (long: [number, number][], stalls: [number, number][]) =>
  long.filter(([t, ms]) => stalls.some(([s, late]) => Math.min(t + ms, s + late) - Math.max(t, s) >= ms / 2)).length;

const summary = (r: Run, stalls: [number, number][], cpu: CpuSample[]) => {
  const used = cpuBetween(cpu, r.from, r.to);
  return `${r.seconds.toFixed(1)} s (${r.perSecond.toFixed(0)} msg/s); frame gaps: longest ${r.longest.toFixed(0)} ms, p95 ${r.p95.toFixed(1)} ms ` +
    `over ${r.frames} frames; main thread: longest task ${r.longestTask.toFixed(0)} ms, ${r.tasksOver50} of 50 ms or more ` +
    `(${inStalls(r.long, stalls)} of them mostly in a stall of the machine)` +
    (used ? `; CPU of the web process: main thread ${used.main.toFixed(1)} s (and ${used.waited.toFixed(1)} s ready but waiting for a CPU), all threads ${used.all.toFixed(1)} s` : "");
};

try {
  const user = servers.users.find((u) => u.user === "bench")!;
  // The corpus goes straight into the user's Maildir, owned as Dovecot reads it.
  const maildir = servers.maildir(user.user);
  const t = Date.now();
  execFileSync("python3", [join(top, "../shared/bench/gen_corpus.py"), "--out", maildir, "--count", String(count), "--seed", "20240601", "--jobs", "8"], { stdio: "ignore" });
  const home = statSync(dirname(maildir));
  execFileSync("chown", ["-R", `${home.uid}:${home.gid}`, maildir]);
  const generated = (Date.now() - t) / 1000;

  const config = { host: servers.imap.host, port: servers.imap.tlsPort, user: user.user, address: user.address, password: user.password, pin: servers.fingerprint, count, trace, workersOnly };
  const build = (dir: string, out: string) => {
    execFileSync("node", [join(dir, "build-script.mjs"), out, JSON.stringify(config)], { stdio: ["ignore", "ignore", "inherit"] });
    return out;
  };
  const variants: [string, string][] = [["this code", build(import.meta.dirname, join(work, "workload.js"))]];
  if (against) variants.push([`the code of ${against}`, build(earlierTree(against), join(work, "earlier.js"))]);
  if (!json) console.log(`corpus: ${count} messages (generated in ${generated.toFixed(1)} s)`);
  const rows: { variant: string; round: number; load: string; stalls: number; page: Page; mainCpu?: number; waited?: number }[] = [];
  if (variants.length > 1) {
    // The first sync of a session is slower for all (the server builds its caches, the disk's are
    // cold): one sync that is not counted comes first, so that no variant pays for it.
    const { page } = await runPage(variants[0][1]);
    if (!json) console.log(`warm-up, not counted: ${page.inWorkers.seconds.toFixed(1)} s`);
  }
  for (let round = 1; round <= rounds; round++) {
    // Alternating, and the other one first every second round, so both see the same load.
    const order = round % 2 === 1 ? variants : [...variants].reverse();
    for (const [variant, script] of order) {
      const { page, stalls, load, gc: collected, cpu } = await runPage(script);
      const used = cpuBetween(cpu, page.inWorkers.from, page.inWorkers.to);
      rows.push({ variant, round, load, stalls: stalls.length, page, mainCpu: used?.main, waited: used?.waited });
      if (json) {
        console.log(JSON.stringify({ count, variant, round, load, stalls: stalls.length, ...page }));
        continue;
      }
      console.log(`round ${round}, ${variant} (load ${load}; a sleeping process stalled ${stalls.length} times for 20 ms or more)`);
      console.log(`  idle page, 2 s: frame gaps longest ${page.idle.longest.toFixed(0)} ms, p95 ${page.idle.p95.toFixed(1)} ms; longest task ${page.idle.longestTask.toFixed(0)} ms`);
      if (page.mainThread) console.log(`  first sync, parsing on the main thread: ${summary(page.mainThread, stalls, cpu)}`);
      console.log(`  first sync, parsing in ${page.workers} ingest workers: ${summary(page.inWorkers, stalls, cpu)}`);
      if (page.inWorkers.trace) printTrace(page.inWorkers.trace);
      if (collected !== undefined) console.log(`  garbage collections of the web process, by heap (whole run): ${collected || "none logged"}`);
    }
  }
  if (!json && rows.length > 1) {
    console.log("\nvariant | round | load | sync s | longest task ms | tasks >= 50 ms | frame gap p95 ms | main thread CPU s | main thread waiting for a CPU s | idle longest task ms");
    for (const r of rows) {
      const w = r.page.inWorkers;
      console.log(`${r.variant} | ${r.round} | ${r.load.split(" ")[0]} | ${w.seconds.toFixed(1)} | ${w.longestTask.toFixed(0)} | ${w.tasksOver50} | ${w.p95.toFixed(1)} | ${r.mainCpu?.toFixed(1) ?? "?"} | ${r.waited?.toFixed(1) ?? "?"} | ${r.page.idle.longestTask.toFixed(0)}`);
    }
  }
  if (!json) console.log(`target: no task over 50 ms on the page's main thread`);
} finally {
  await cleanUp();
}
