// bench/responsive: the page's main thread during a first synchronisation in
// the real GTK shell under Xvfb. Run through ./run.
import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { startMailServers } from "../../web/test/mailServers";

const count = Number(process.argv[2]) || 5000;
const json = process.argv.includes("--json");
const top = resolve(import.meta.dirname, "../..");
const work = mkdtempSync(join(tmpdir(), "varnoke-responsive-"));
const servers = await startMailServers({ certificate: "self-signed", users: [{ user: "bench", password: "bench-pw" }] });
const cleanUp = async () => {
  await servers.stop();
  rmSync(work, { recursive: true, force: true });
};
process.once("SIGINT", () => void cleanUp().then(() => process.exit(130)));
try {
  const user = servers.users.find((u) => u.user === "bench")!;
  // The corpus goes straight into the user's Maildir, owned as Dovecot reads it.
  const maildir = servers.maildir(user.user);
  const t = Date.now();
  execFileSync("python3", [join(top, "../shared/bench/gen_corpus.py"), "--out", maildir, "--count", String(count), "--seed", "20240601", "--jobs", "8"], { stdio: "ignore" });
  const home = statSync(dirname(maildir));
  execFileSync("chown", ["-R", `${home.uid}:${home.gid}`, maildir]);
  const generated = (Date.now() - t) / 1000;

  const script = join(work, "workload.js");
  const config = { host: servers.imap.host, port: servers.imap.tlsPort, user: user.user, address: user.address, password: user.password, pin: servers.fingerprint, count };
  execFileSync("node", [join(import.meta.dirname, "build-script.mjs"), script, JSON.stringify(config)], { stdio: ["ignore", "ignore", "inherit"] });
  const resultFile = join(work, "result.json");
  const ran = spawnSync(join(top, "shell/tests/smoke/run-in-page"), [script, "--result", resultFile, "--timeout", "900"], { stdio: ["ignore", "ignore", "pipe"], encoding: "utf8" });
  let result: { page?: Record<string, unknown>; error?: string };
  try {
    result = JSON.parse(readFileSync(resultFile, "utf8"));
  } catch {
    throw new Error(`the page run gave no result (exit ${ran.status}): ${(ran.stderr ?? "").slice(-800)}`);
  }
  if (result.error || !result.page) throw new Error(`the page run failed: ${result.error}`);
  const page = result.page as {
    workers: number;
    idle: Run;
    mainThread: Run;
    inWorkers: Run;
  };
  interface Run { seconds: number; perSecond: number; longest: number; p95: number; frames: number; longestTask: number; tasksOver50: number }
  if (json) console.log(JSON.stringify({ count, generated, ...page }));
  else {
    console.log(`corpus: ${count} messages (generated in ${generated.toFixed(1)} s)`);
    console.log(`idle page, 2 s: longest frame gap ${page.idle.longest.toFixed(0)} ms, p95 ${page.idle.p95.toFixed(1)} ms over ${page.idle.frames} frames; longest task ${page.idle.longestTask.toFixed(0)} ms`);
    for (const [name, r] of [["parsing on the main thread", page.mainThread], [`parsing in ${page.workers} ingest workers`, page.inWorkers]] as const) {
      const tasks = `main thread: longest task ${r.longestTask.toFixed(0)} ms, ${r.tasksOver50} of 50 ms or more`;
      console.log(`first sync, ${name}: ${r.seconds.toFixed(1)} s (${r.perSecond.toFixed(0)} msg/s); longest frame gap ${r.longest.toFixed(0)} ms, p95 ${r.p95.toFixed(1)} ms over ${r.frames} frames; ${tasks}`);
    }
    console.log(`target: no task over 50 ms on the page's main thread`);
  }
} finally {
  await cleanUp();
}
