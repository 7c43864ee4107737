// The first rows of a large Inbox and scrolling through many loaded rows.
// Fills one Inbox of the test host's store with generated rows, opens the app
// in Debian's Chromium through the host (a fresh browser context per round)
// and, with --gtk, in the GTK shell, and prints the page's own timings (see
// page.js). Run through ./run; see bench/README.md.
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createRequire } from "node:module";
import type { Browser } from "playwright-core";
import { startHost } from "../../web/test/host";
import { httpShell } from "../lib/httpShell";
import { MailStore } from "../../web/src/lib/store/mailStore";
import { bridgeSql, type SqlApi } from "../../web/src/lib/store/sqlApi";
import { bridgeFiles } from "../../web/src/lib/store/fileApi";

const argv = process.argv.slice(2);
const option = (name: string, fallback: number) => {
  const at = argv.indexOf(name);
  return at >= 0 ? Number(argv[at + 1]) : fallback;
};
const quick = argv.includes("--quick");
const count = option("--count", quick ? 5000 : 100_000);
const rounds = option("--rounds", quick ? 2 : 5);
const scroll = option("--scroll", quick ? 1000 : 5000);
const json = argv.includes("--json");
const gtk = argv.includes("--gtk");
const top = resolve(import.meta.dirname, "../..");
// The page's own copy of playwright-core (the benchmark lives outside web/).
const { chromium } = createRequire(join(top, "web/package.json"))("playwright-core") as { chromium: { launch(o: object): Promise<Browser> } };
const pageScript = readFileSync(join(import.meta.dirname, "page.js"), "utf8");

const ACCOUNT = { id: "bench", address: "me@bench.test", label: "Bench", name: "Me" };

/** Rows only (listing reads no files): senders, subjects, snippets, recipients; three in ten are replies in threads. */
async function fill(sql: SqlApi, n: number): Promise<void> {
  await sql.exec(
    `with recursive n(i) as (select 1 union all select i + 1 from n where i < ?)
     insert into messages (account, folder, date, subject, from_name, from_addr, recipients, size, seen, flagged,
       message_id, thread_key, snippet, has_attachments)
     select 'bench', 'INBOX', 1609459200000 + i * 1577, 
       case when i % 10 < 3 then 'Re: ' else '' end || 'Plans for the ' || (i % 97) || ' review of week ' || (i % 53),
       'Person ' || (i * 7919 % 800), 'p' || (i * 7919 % 800) || '@ex.org',
       '[{"kind":"to","name":"Me","address":"me@bench.test","position":0}]',
       2000 + (i * 37 % 90000), i % 7 <> 0, i % 41 = 0, 'b' || i || '@bench.test',
       case when i % 10 < 3 then 'ref:b' || (i - i % 10 + 9) || '@bench.test' end,
       'We met on the terrace and went through the figures for the next quarter, then ' || i, i % 9 = 0
     from n`,
    [n],
  );
  await sql.exec("update folders set total = ?, unread = ? where account = 'bench' and path = 'INBOX'", [n, Math.ceil(n / 7)]);
}

interface PageFigures {
  rows: number;
  timeOrigin: number;
  pageStart: number;
  queryStart: number;
  queryMs: number;
  paintedAt: number;
  renderMs: number;
  firstRowsMs: number;
  domRows: number;
  bareQueryMs: number;
  loadedRows?: number;
  loadMs?: number;
  scrollFrames?: number;
  frameP95Ms?: number;
  frameMaxMs?: number;
  scrollDomRowsMax?: number;
  idleFrameP95Ms?: number;
  plainScrollP95Ms?: number;
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const asFunction = (scrollRows: number) => `const __SCROLL__ = ${scrollRows};\n${pageScript}`;

async function inChromium(base: string, token: string): Promise<PageFigures[]> {
  const browser = await chromium.launch({
    executablePath: process.env.VARNOKE_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: ["--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run"],
  });
  const shellGlobal = readFileSync(join(top, "web/dist-shell/shell-global.js"), "utf8");
  const out: PageFigures[] = [];
  try {
    for (let round = 0; round < rounds; round++) {
      const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, extraHTTPHeaders: { "x-varnoke-token": token } });
      try {
        await context.addInitScript({ content: shellGlobal });
        const page = await context.newPage();
        await page.goto(`${base}/index.html`);
        const last = round === rounds - 1;
        out.push((await page.evaluate(`(async () => { ${asFunction(last ? scroll : 0)} })()`)) as PageFigures);
      } finally {
        await context.close();
      }
    }
  } finally {
    await browser.close();
  }
  return out;
}

/** The GTK shell on its own data folder: a first run fills the store, the second opens the app cold and measures. */
function inGtk(): (PageFigures & { fromProcessStartMs: number }) | null {
  const root = mkdtempSync(join(tmpdir(), "varnoke-first-list-"));
  const runner = join(top, "shell/tests/smoke/run-in-page");
  try {
    const fillScript = join(root, "fill.js");
    writeFileSync(
      fillScript,
      `const invoke = (c, a) => window.__VARNOKE_SHELL__.invoke(c, a);
       const sql = { exec: (sql, params) => invoke("db_exec", { sql, params }) };
       await new Promise((r) => setTimeout(r, 1500));
       await invoke("db_exec", { sql: "insert into accounts (id, position, data) values ('bench', 1, ?) on conflict(id) do nothing", params: [${JSON.stringify(JSON.stringify(ACCOUNT))}] });
       await invoke("db_exec", { sql: "insert into folders (account, path, name, delimiter, role, keep) values ('bench', 'INBOX', 'INBOX', '/', 'inbox', 1) on conflict do nothing", params: [] });
       await (${fill.toString()})(sql, ${count});
       return true;`,
    );
    const first = spawnSync(runner, ["--root", root, fillScript, "--result", join(root, "fill.json"), "--timeout", "300"], { stdio: "inherit" });
    if (first.status !== 0) throw new Error("filling the GTK shell's store failed");
    const measure = join(root, "measure.js");
    writeFileSync(measure, asFunction(scroll));
    const second = spawnSync(runner, ["--root", root, measure, "--result", join(root, "measure.json"), "--timeout", "300"], { stdio: "inherit" });
    const result = JSON.parse(readFileSync(join(root, "measure.json"), "utf8")) as { page?: PageFigures; processStartMs?: number; error?: string };
    if (second.status !== 0 || !result.page) throw new Error(`measuring in the GTK shell failed: ${result.error ?? second.status}`);
    const page = result.page;
    const fromProcessStartMs = result.processStartMs ? page.timeOrigin + page.paintedAt - result.processStartMs : NaN;
    return { ...page, fromProcessStartMs };
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
}

const host = await startHost();
try {
  (globalThis as { __VARNOKE_SHELL__?: unknown }).__VARNOKE_SHELL__ = httpShell(host.port, host.token);
  const store = new MailStore(bridgeSql, bridgeFiles);
  await store.init();
  await store.ensureLocal();
  await store.saveAccount(ACCOUNT);
  await store.applyFolders(ACCOUNT.id, [{ path: "INBOX", name: "INBOX", delimiter: "/", role: "inbox" }]);
  const t = performance.now();
  await fill(bridgeSql, count);
  const fillMs = performance.now() - t;

  const runs = await inChromium(host.base, host.token);
  const cold = runs.slice(0, -1).length > 0 ? runs.slice(0, -1) : runs;
  const last = runs[runs.length - 1];
  const figures = {
    messages: count,
    fillMs: Math.round(fillMs),
    chromium: {
      rounds: runs.length,
      firstRows: last.rows,
      pageStartToQueryMs: median(cold.map((r) => r.queryStart - r.pageStart)),
      queryMs: median(cold.map((r) => r.queryMs)),
      renderMs: median(cold.map((r) => r.renderMs)),
      queryPlusRenderMs: median(cold.map((r) => r.queryMs + r.renderMs)),
      pageStartToRowsMs: median(cold.map((r) => r.firstRowsMs)),
      bareQueryMs: median(cold.map((r) => r.bareQueryMs)),
      domRowsAtFirstPaint: last.domRows,
      loadedRows: last.loadedRows,
      loadMs: last.loadMs,
      scrollFrames: last.scrollFrames,
      frameP95Ms: last.frameP95Ms,
      frameMaxMs: last.frameMaxMs,
      idleFrameP95Ms: last.idleFrameP95Ms,
      plainScrollP95Ms: last.plainScrollP95Ms,
      scrollDomRowsMax: last.scrollDomRowsMax,
    },
    gtk: gtk ? inGtk() : undefined,
  };
  if (json) {
    console.log(JSON.stringify(figures));
  } else {
    const c = figures.chromium;
    const f = (x: number | undefined) => (x === undefined || Number.isNaN(x) ? "-" : x.toFixed(1));
    console.log(`first-list: ${count} messages in one Inbox (filled in ${figures.fillMs} ms)`);
    console.log(`chromium (median of ${Math.max(1, runs.length - 1)} cold opens):`);
    console.log(`  page start to list query   ${f(c.pageStartToQueryMs)} ms`);
    console.log(`  list query                 ${f(c.queryMs)} ms  (${c.firstRows} rows; a bare query of 100 rows: ${f(c.bareQueryMs)} ms, ratio ${f(c.queryMs / c.bareQueryMs)})`);
    console.log(`  render to first paint      ${f(c.renderMs)} ms`);
    console.log(`  query + render             ${f(c.queryPlusRenderMs)} ms  (goal: under 400 ms)`);
    console.log(`  page start to rows painted ${f(c.pageStartToRowsMs)} ms`);
    console.log(`  rows in the page at first paint: ${c.domRowsAtFirstPaint}`);
    if (c.loadedRows) {
      console.log(`scrolling ${c.loadedRows} loaded rows (loaded by Show more in ${f(c.loadMs)} ms), ${c.scrollFrames} frames:`);
      console.log(`  frame time p95 ${f(c.frameP95Ms)} ms (idle page: ${f(c.idleFrameP95Ms)} ms, an empty box scrolled alike: ${f(c.plainScrollP95Ms)} ms), worst ${f(c.frameMaxMs)} ms; at most ${c.scrollDomRowsMax} rows in the page`);
    }
    if (figures.gtk) {
      const g = figures.gtk;
      console.log("gtk shell (one cold start):");
      console.log(`  process start to rows painted ${f(g.fromProcessStartMs)} ms; page start to rows ${f(g.firstRowsMs)} ms`);
      console.log(`  list query ${f(g.queryMs)} ms, render ${f(g.renderMs)} ms, query + render ${f(g.queryMs + g.renderMs)} ms; bare query ${f(g.bareQueryMs)} ms`);
      if (g.loadedRows) console.log(`  scrolling ${g.loadedRows} rows: frame p95 ${f(g.frameP95Ms)} ms (idle page: ${f(g.idleFrameP95Ms)} ms, an empty box scrolled alike: ${f(g.plainScrollP95Ms)} ms), worst ${f(g.frameMaxMs)} ms, at most ${g.scrollDomRowsMax} rows in the page`);
    }
  }
} finally {
  await host.stop();
}
