// Runs the bridge workload (workload.js) over one channel and prints its
// figures as plain lines. See bench/README.md.
//
//   node bench/bridge/run.mjs [--channel host|gtk] [--via node|chromium] [--all] [--quick] [--json]
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));
const top = resolve(here, "../..");
const workloadSource = readFileSync(join(here, "workload.js"), "utf8");

function parseArgs(argv) {
  const opts = { channel: "host", via: "node", all: false, quick: false, json: false };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === "--channel") opts.channel = argv[++i];
    else if (a === "--via") opts.via = argv[++i];
    else if (a === "--all") opts.all = true;
    else if (a === "--quick") opts.quick = true;
    else if (a === "--json") opts.json = true;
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

/** The command channel from Node, as the page's transport speaks it. */
function nodeInvoke(base, token) {
  return async (command, args, options) => {
    const headers = { ...(options?.headers ?? {}), "x-varnoke-token": token };
    let body;
    if (args instanceof Uint8Array) {
      headers["content-type"] = "application/octet-stream";
      body = args;
    } else {
      headers["content-type"] = "application/json";
      body = JSON.stringify(args ?? null);
    }
    const response = await fetch(`${base}/ipc/${encodeURIComponent(command)}`, { method: "POST", headers, body });
    if (response.status !== 200) throw new Error(`${command}: ${await response.text()}`);
    if ((response.headers.get("content-type") ?? "").startsWith("application/octet-stream")) {
      return new Uint8Array(await response.arrayBuffer());
    }
    const text = await response.text();
    return text === "" ? null : JSON.parse(text);
  };
}

/** The body of an async function that runs the workload in a page with the shell global. */
function pageScript(quick) {
  return `${workloadSource}
return await bridgeWorkload((c, a, o) => window.__VARNOKE_SHELL__.invoke(c, a, o), { quick: ${quick} });`;
}

async function viaNode(opts) {
  const host = await startHost();
  try {
    const bridgeWorkload = new Function(`${workloadSource}\nreturn bridgeWorkload;`)();
    return await bridgeWorkload(nodeInvoke(host.base, host.token), { quick: opts.quick });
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
    return await page.evaluate(`(async () => {\n${pageScript(opts.quick)}\n})()`);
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
    writeFileSync(script, pageScript(opts.quick));
    // The session services under Xvfb talk a lot; their output is shown only when the run fails.
    const run = spawnSync(runner, [script, "--result", result, "--timeout", "600"], { encoding: "utf8" });
    if (!existsSync(result)) {
      process.stderr.write(`${run.stdout ?? ""}${run.stderr ?? ""}`);
      throw new Error(`the GTK run gave no result (exit ${run.status})`);
    }
    const answer = JSON.parse(readFileSync(result, "utf8"));
    if (answer.error) throw new Error(`the GTK run failed: ${answer.error}`);
    return answer.page;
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
  console.log(`db_query round trips/s, 8 in flight: ${whole(f.queryPerSecondParallel8)}`);
  console.log(`file_put, 8 MiB bodies: ${one(f.putMiBPerSecond)} MiB/s`);
  console.log(`file_get, 8 MiB bodies: ${one(f.getMiBPerSecond)} MiB/s`);
  console.log(`db_batch inserts/s, 1,000-statement batches: ${whole(f.batchInsertsPerSecond)}`);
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
