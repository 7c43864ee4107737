// Runs the bridge workload (workload.js) over one channel and prints its
// figures as plain lines. See bench/README.md.
//
//   node bench/bridge/run.mjs [--channel host|gtk] [--via node|chromium] [--all] [--quick] [--json] [--trace]
//                             [--small | --serial]
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));
const top = resolve(here, "../..");
const workloadSource = readFileSync(join(here, "workload.js"), "utf8");

function parseArgs(argv) {
  const opts = { channel: "host", via: "node", all: false, quick: false, json: false, trace: false, only: undefined };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === "--channel") opts.channel = argv[++i];
    else if (a === "--via") opts.via = argv[++i];
    else if (a === "--all") opts.all = true;
    else if (a === "--quick") opts.quick = true;
    else if (a === "--json") opts.json = true;
    else if (a === "--trace") opts.trace = true;
    else if (a === "--small") opts.only = "small";
    else if (a === "--serial") opts.only = "serial";
    else throw new Error(`unknown option ${a}`);
  }
  if (!["host", "gtk"].includes(opts.channel)) throw new Error("--channel is host or gtk");
  if (!["node", "chromium"].includes(opts.via)) throw new Error("--via is node or chromium");
  return opts;
}

/** Starts the test host on a temporary data folder. */
async function startHost() {
  const bin = process.env.VARNOKE_HOST ?? join(top, "build/shell/varnoke-host");
  if (!existsSync(bin)) throw new Error(`test host not built: ${bin} (build it or set VARNOKE_HOST)`);
  const data = mkdtempSync(join(tmpdir(), "varnoke-bench-"));
  const child = spawn(bin, ["--data", data], { stdio: ["pipe", "pipe", "inherit"] });
  const ready = await new Promise((ok, fail) => {
    createInterface({ input: child.stdout }).once("line", (line) => ok(JSON.parse(line)));
    child.once("exit", (code) => fail(new Error(`test host exited with ${code}`)));
  });
  const exited = new Promise((r) => child.once("exit", r));
  return {
    base: `http://127.0.0.1:${ready.port}`,
    token: ready.token,
    async stop() {
      child.stdin.end();
      child.kill("SIGTERM");
      await exited;
      rmSync(data, { recursive: true, force: true });
    },
  };
}

/** The command channel from Node: the page's tests' own kept-alive client. */
async function nodeInvoke(base, token) {
  const require = createRequire(join(top, "web/package.json"));
  const { createJiti } = require("jiti");
  const { httpShell } = await createJiti(import.meta.url).import(join(top, "web/test/httpShell.ts"));
  const shell = httpShell(Number(new URL(base).port), token);
  return (command, args, options) => shell.invoke(command, args, options);
}

// A loopback HTTP server that answers every POST at once with a small JSON
// row, in a process of its own: what any HTTP channel can reach through the
// same client on this machine.
const echoServer = `
const http = require("node:http");
const row = Buffer.from('[{"a":"row one","b":42,"id":1}]');
const server = http.createServer({ keepAliveTimeout: 60000 }, (req, res) => {
  req.on("data", () => {});
  req.on("end", () => res.writeHead(200, { "content-type": "application/json", "content-length": row.length }).end(row));
});
server.listen(0, "127.0.0.1", () => console.log(JSON.stringify({ port: server.address().port, token: "" })));
process.stdin.on("end", () => server.close(() => process.exit(0))).resume();
`;

/** Small-call round trips per second against the echo server, through the benchmark's client. */
async function echoBaseline(opts) {
  const child = spawn(process.execPath, ["-e", echoServer], { stdio: ["pipe", "pipe", "inherit"] });
  const ready = await new Promise((ok, fail) => {
    createInterface({ input: child.stdout }).once("line", (line) => ok(JSON.parse(line)));
    child.once("exit", (code) => fail(new Error(`echo server exited with ${code}`)));
  });
  const exited = new Promise((r) => child.once("exit", r));
  try {
    const invoke = await nodeInvoke(`http://127.0.0.1:${ready.port}`, "");
    const ms = opts.quick ? 500 : 2000;
    const small = async () => {
      const rows = await invoke("db_query", { sql: "SELECT id, a, b FROM t WHERE id = ?", params: [1] });
      if (rows[0].b !== 42) throw new Error("echo: wrong answer");
    };
    await rate(200, 1, small);
    return { echoPerSecond: await rate(ms, 1, small), echoPerSecondParallel8: await rate(ms, 8, small) };
  } finally {
    child.stdin.end();
    await exited;
  }
}

async function rate(ms, parallel, call) {
  let done = 0;
  const start = performance.now();
  const end = start + ms;
  const lane = async () => {
    while (performance.now() < end) {
      await call();
      done++;
    }
  };
  await Promise.all(Array.from({ length: parallel }, lane));
  return done / ((performance.now() - start) / 1000);
}

// The session the GTK programs run in: Xvfb, a D-Bus session of their own and
// a temporary home, as shell/tests/smoke/run-in-page sets up.
function underXvfb(work, command, args, extraEnv = {}) {
  for (const d of ["home", "run"]) mkdirSync(join(work, d), { recursive: true, mode: 0o700 });
  const display = process.env.VARNOKE_XVFB_NUM ? ["-n", process.env.VARNOKE_XVFB_NUM] : [];
  return spawnSync("dbus-run-session", ["--", "xvfb-run", ...display, "-a", "-s", "-screen 0 1400x1000x24", command, ...args], {
    encoding: "utf8",
    env: { PATH: process.env.PATH, LANG: "C.UTF-8", HOME: join(work, "home"), XDG_RUNTIME_DIR: join(work, "run"),
      GTK_A11Y: "none", NO_AT_BRIDGE: "1", ...extraEnv },
  });
}

/** A bare script message handler and a bare scheme handler in the same kind of web view, answering at once. */
function gtkBaseline(opts) {
  const bin = process.env.VARNOKE_BASELINE_BIN ?? join(top, "build/shell/varnoke-bridge-baseline");
  if (!existsSync(bin)) throw new Error(`${bin} is missing (build the target varnoke-bridge-baseline)`);
  const work = mkdtempSync(join(tmpdir(), "varnoke-bench-bare-"));
  try {
    const run = underXvfb(work, bin, opts.quick ? ["--quick"] : []);
    const line = (run.stdout ?? "").split("\n").find((l) => l.startsWith("{"));
    if (run.status !== 0 || !line) {
      process.stderr.write(`${run.stdout ?? ""}${run.stderr ?? ""}`);
      throw new Error(`the bare web view gave no result (exit ${run.status})`);
    }
    return JSON.parse(line);
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

/** The body of an async function that runs the workload in a page with the shell global. */
function pageScript(opts, settle = 0, roads = false) {
  // The app's own page makes its first calls as it starts: let them pass first.
  return `${workloadSource}
await new Promise((r) => setTimeout(r, ${settle}));
return await bridgeWorkload((c, a, o) => window.__VARNOKE_SHELL__.invoke(c, a, o), ${JSON.stringify({ quick: opts.quick, roads, only: opts.only })});`;
}

async function viaNode(opts) {
  const host = await startHost();
  try {
    const bridgeWorkload = new Function(`${workloadSource}\nreturn bridgeWorkload;`)();
    const figures = await bridgeWorkload(await nodeInvoke(host.base, host.token), { quick: opts.quick, only: opts.only });
    return { ...figures, ...(await echoBaseline(opts)) };
  } finally {
    await host.stop();
  }
}

async function viaChromium(opts) {
  const require = createRequire(join(top, "web/package.json"));
  const { chromium } = require("playwright-core");
  const shellGlobal = join(top, "web/dist-shell/shell-global.js");
  if (!existsSync(shellGlobal)) throw new Error(`${shellGlobal} is missing: run \`npm run build\` in web/`);
  const host = await startHost();
  const browser = await chromium.launch({
    executablePath: process.env.VARNOKE_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: ["--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run"],
  });
  try {
    const context = await browser.newContext({ extraHTTPHeaders: { "x-varnoke-token": host.token } });
    await context.addInitScript({ content: readFileSync(shellGlobal, "utf8") });
    const page = await context.newPage();
    await page.goto(`${host.base}/index.html`);
    // Evaluated as an expression by the browser's debugging channel, which the
    // page's security policy (no eval) does not cover.
    return await page.evaluate(`(async () => {\n${pageScript(opts)}\n})()`);
  } finally {
    await browser.close();
    await host.stop();
  }
}

// The GTK channel: the same workload inside the real shell's page, through
// the smoke harness of the GTK shell (Xvfb, its own D-Bus session).
function viaGtk(opts) {
  const runner = join(top, "shell/tests/smoke/run-in-page");
  if (!existsSync(runner)) throw new Error(`${runner} is missing: the GTK shell's smoke harness is needed`);
  const work = mkdtempSync(join(tmpdir(), "varnoke-bench-gtk-"));
  try {
    const script = join(work, "bench.js");
    const result = join(work, "result.json");
    writeFileSync(script, pageScript(opts, 1500, true));
    // The session services under Xvfb talk a lot; their output is shown only when the run fails.
    const run = spawnSync(runner, [script, "--result", result, "--timeout", "600"], {
      encoding: "utf8",
      env: { ...process.env, ...(opts.trace ? { VARNOKE_TRACE_CHANNEL: "1" } : {}) },
    });
    const traced = `${run.stderr ?? ""}`.split("\n").filter((l) => l.startsWith("channel trace "));
    if (!existsSync(result)) {
      process.stderr.write(`${run.stdout ?? ""}${run.stderr ?? ""}`);
      throw new Error(`the GTK run gave no result (exit ${run.status})`);
    }
    const answer = JSON.parse(readFileSync(result, "utf8"));
    if (answer.error) throw new Error(`the GTK run failed: ${answer.error}`);
    return { ...answer.page, ...gtkBaseline(opts), ...(opts.trace ? { trace: traced } : {}) };
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

function report(label, f, json) {
  if (json) {
    console.log(JSON.stringify({ channel: label, ...f }));
    return;
  }
  const whole = (n) => Math.round(n).toLocaleString("en-US");
  const one = (n) => n.toFixed(1);
  console.log(`bridge benchmark, channel: ${label}`);
  console.log(`db_query round trips/s, one at a time: ${whole(f.queryPerSecond)}`);
  const ms = (perSecond) => (1000 / perSecond).toFixed(3);
  if (f.putMiBPerSecond === undefined) {
    // Only the small query (--small, --serial), with the bare baselines of the same run.
    const x8 = f.queryPerSecondParallel8;
    console.log(`db_query, one at a time: ${ms(f.queryPerSecond)} ms${x8 === undefined ? "" : `; 8 in flight: ${whole(x8)}/s`}`);
    if (f.versionPerSecond !== undefined) console.log(`app_version, one at a time: ${ms(f.versionPerSecond)} ms`);
    if (f.echoPerSecond !== undefined) {
      console.log(`loopback HTTP echo through the same client: ${ms(f.echoPerSecond)} ms; 8 in flight: ${whole(f.echoPerSecondParallel8)}/s`);
      console.log(`ratio to the echo: ${(f.echoPerSecond / f.queryPerSecond).toFixed(2)}×`);
    }
    if (f.handlerPerSecond !== undefined) {
      console.log(`bare script message handler: ${ms(f.handlerPerSecond)} ms; 8 in flight: ${whole(f.handlerPerSecondParallel8)}/s`);
      console.log(`ratio to the bare handler: ${(f.handlerPerSecond / f.queryPerSecond).toFixed(2)}×` +
        (x8 === undefined ? "" : `; 8 in flight ${(x8 / f.handlerPerSecondParallel8).toFixed(2)}`));
    }
    for (const line of f.trace ?? []) console.log(line);
    return;
  }
  console.log(`db_query round trips/s, 8 in flight: ${whole(f.queryPerSecondParallel8)}`);
  console.log(`file_put, 8 MiB bodies: ${one(f.putMiBPerSecond)} MiB/s`);
  console.log(`file_get, 8 MiB bodies: ${one(f.getMiBPerSecond)} MiB/s`);
  console.log(`db_batch inserts/s, 1,000-statement batches: ${whole(f.batchInsertsPerSecond)}`);
  if (f.echoPerSecond !== undefined) {
    console.log(`baseline, keep-alive loopback HTTP echo through the same client: ${whole(f.echoPerSecond)}/s ` +
      `(${ms(f.echoPerSecond)} ms), ${whole(f.echoPerSecondParallel8)}/s with 8 in flight`);
    console.log(`db_query round trip / echo round trip: ${(f.echoPerSecond / f.queryPerSecond).toFixed(2)}× ` +
      `(${ms(f.queryPerSecond)} ms against ${ms(f.echoPerSecond)} ms)`);
  }
  if (f.handlerPerSecond !== undefined) {
    console.log(`baseline, bare script message handler with a reply: ${whole(f.handlerPerSecond)}/s ` +
      `(${ms(f.handlerPerSecond)} ms), ${whole(f.handlerPerSecondParallel8)}/s with 8 in flight`);
    console.log(`baseline, bare scheme handler: ${whole(f.schemePerSecond)}/s (${ms(f.schemePerSecond)} ms), ` +
      `${whole(f.schemePerSecondParallel8)}/s with 8 in flight`);
    console.log(`db_query round trip / bare handler's: ${(f.handlerPerSecond / f.queryPerSecond).toFixed(2)}×; ` +
      `8 in flight, db_query calls/s / bare handler's: ${(f.queryPerSecondParallel8 / f.handlerPerSecondParallel8).toFixed(2)}`);
  }
  console.log(`db_query of 100 rows (about 100 KB of JSON): ${ms(f.wideQueryPerSecond)} ms`);
  console.log(`file_put, 64 KiB bodies one at a time: ${ms(f.smallPutPerSecond)} ms each`);
  if (f.schemeQueryPerSecond !== undefined) {
    // The desktop's two roads side by side, with the bare web view's baselines of the same run.
    const row = (road, one, eight, wide) => `${road.padEnd(34)} | ${ms(one).padStart(8)} | ${whole(eight).padStart(9)} | ${wide === undefined ? "" : ms(wide).padStart(9)}`;
    if (f.versionPerSecond !== undefined) console.log(`app_version over the message road, one at a time: ${ms(f.versionPerSecond)} ms`);
    console.log(`\n${"road".padEnd(34)} | small ms | x8 call/s | 100 KB ms`);
    console.log(row("script message handler (the app's)", f.queryPerSecond, f.queryPerSecondParallel8, f.wideQueryPerSecond));
    console.log(row("scheme POST (the app's)", f.schemeQueryPerSecond, f.schemeQueryPerSecondParallel8, f.schemeWideQueryPerSecond));
    if (f.handlerPerSecond !== undefined) {
      console.log(row("bare script message handler", f.handlerPerSecond, f.handlerPerSecondParallel8));
      console.log(row("bare scheme handler", f.schemePerSecond, f.schemePerSecondParallel8));
    }
    console.log(`byte bodies (scheme): file_put 64 KiB ${ms(f.smallPutPerSecond)} ms, 8 MiB ${one(f.putMiBPerSecond)} MiB/s; file_get 8 MiB ${one(f.getMiBPerSecond)} MiB/s`);
  }
  for (const line of f.trace ?? []) console.log(line);
}

const runs = {
  node: ["test host, from Node", viaNode],
  chromium: ["test host, from Chromium", viaChromium],
  gtk: ["gtk (varnoke:// in WebKitGTK)", viaGtk],
};

const opts = parseArgs(process.argv.slice(2));
const chosen = opts.all ? ["node", "chromium", "gtk"] : [opts.channel === "gtk" ? "gtk" : opts.via];
const all = {};
for (const key of chosen) {
  const [label, run] = runs[key];
  all[key] = await run(opts);
  report(label, all[key], opts.json);
}
if (opts.all && !opts.json) {
  // The desktop channel against the test host, both called from a web engine.
  const ratio = (k) => (all.gtk[k] / all.chromium[k]).toFixed(2);
  console.log(
    `gtk / host from Chromium: query ${ratio("queryPerSecond")}, query x8 ${ratio("queryPerSecondParallel8")}, ` +
      `put ${ratio("putMiBPerSecond")}, get ${ratio("getMiBPerSecond")}, batch ${ratio("batchInsertsPerSecond")}`,
  );
}
