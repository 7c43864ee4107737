// Opens the messages of a Maildir one after another in the reader (the
// reader's fixture page in Debian's Chromium over the test host's real store)
// and times each from the selection to its body being shown: the frame's
// load event for HTML, the text block for plain text. In the same run, the
// same frame documents loaded into a bare srcdoc frame give the floor the
// browser itself sets. Prints median and 95th percentile per size band.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { createRequire } from "node:module";
import { startHost } from "../../web/test/host";
import { buildFixture } from "../../web/e2e/fixtures/kit/build";
import type { ReaderProbe } from "../../web/e2e/fixtures/reader/main";
import { maildirFiles } from "../lib/maildir";

const { chromium } = createRequire(resolve(import.meta.dirname, "../../web/package.json"))("playwright-core") as typeof import("playwright-core");
const [corpus, countText] = process.argv.slice(2);
const files = maildirFiles(corpus!, Number(countText) || 500);
const bands = [
  { name: "small (up to 20 KB)", max: 20 * 1024 },
  { name: "medium (up to 600 KB)", max: 600 * 1024 },
  { name: "large (over 600 KB)", max: Infinity },
];
const bandOf = (size: number) => bands.findIndex((b) => size <= b.max);

type Window = { __reader: ReaderProbe; __timeOpen(id: number): Promise<{ ms: number; doc: string | null }>; __timeBare(doc: string): Promise<number> };

const host = await startHost();
const fixture = await buildFixture(resolve(import.meta.dirname, "../../web/e2e/fixtures/reader"));
const browser = await chromium.launch({ executablePath: process.env.VARNOKE_CHROMIUM ?? "/usr/bin/chromium", headless: true, args: ["--disable-gpu", "--no-first-run"] });
try {
  const context = await browser.newContext({ viewport: { width: 900, height: 800 }, extraHTTPHeaders: { "x-varnoke-token": host.token } });
  await context.addInitScript({ content: readFileSync(resolve(import.meta.dirname, "../../web/dist-shell/shell-global.js"), "utf8") });
  const page = await context.newPage();
  await fixture.serve(page, host.base);
  await page.goto(`${host.base}/__fixture/index.html`);
  await page.waitForFunction(() => (window as unknown as Window).__reader?.ready === true);
  await page.evaluate(() => {
    const w = window as unknown as Window;
    const loads = new WeakSet<EventTarget>();
    let wake = () => {};
    document.addEventListener("load", (e) => {
      if (e.target instanceof HTMLIFrameElement) loads.add(e.target);
      wake();
    }, true);
    new MutationObserver(() => wake()).observe(document.body, { childList: true, subtree: true });
    w.__timeOpen = (id) =>
      new Promise((done) => {
        const start = performance.now();
        const check = () => {
          const article = document.querySelector(`article[data-message-id="${id}"]`);
          const frame = article?.querySelector("iframe");
          if (frame && loads.has(frame)) return done({ ms: performance.now() - start, doc: frame.getAttribute("srcdoc") });
          if (article && !frame && article.querySelector("pre")) return done({ ms: performance.now() - start, doc: null });
        };
        wake = check;
        w.__reader.show(id);
        setTimeout(() => done({ ms: -1, doc: null }), 20000);
      });
    w.__timeBare = (doc) =>
      new Promise((done) => {
        const frame = document.createElement("iframe");
        frame.sandbox.value = "allow-same-origin allow-scripts";
        frame.style.cssText = "position:fixed;left:0;top:0;width:860px;height:600px;visibility:hidden";
        const start = performance.now();
        frame.onload = () => {
          done(performance.now() - start);
          frame.remove();
        };
        frame.srcdoc = doc;
        document.body.append(frame);
      });
  });

  const stored: { id: number; band: number }[] = [];
  for (const f of files) {
    const bytes = readFileSync(f);
    const id = await page.evaluate((latin1) => (window as unknown as Window).__reader.putBytes(latin1), bytes.toString("latin1"));
    stored.push({ id, band: bandOf(bytes.length) });
  }
  // One message first, so that the first timing is not the page warming up;
  // then each in turn, the reader going from one message to the next.
  await page.evaluate((id) => (window as unknown as Window).__timeOpen(id), stored[stored.length - 1]!.id);

  const ours: number[][] = bands.map(() => []);
  const bare: number[][] = bands.map(() => []);
  const docs: { band: number; doc: string }[] = [];
  for (const { id, band } of stored) {
    const { ms, doc } = await page.evaluate((i) => (window as unknown as Window).__timeOpen(i), id);
    if (ms < 0) throw new Error(`message ${id} was never shown`);
    ours[band]!.push(ms);
    if (doc) docs.push({ band, doc });
  }
  for (const { band, doc } of docs) bare[band]!.push(await page.evaluate((d) => (window as unknown as Window).__timeBare(d), doc));

  const quantile = (xs: number[], q: number) => {
    const s = [...xs].sort((a, b) => a - b);
    return s[Math.min(s.length - 1, Math.floor(q * s.length))]!;
  };
  const roundTrip = await page.evaluate(async (id) => {
    const shell = (window as unknown as { __VARNOKE_SHELL__: { invoke(c: string, a: unknown): Promise<unknown> } }).__VARNOKE_SHELL__;
    const times: number[] = [];
    for (let i = 0; i < 30; i++) {
      const start = performance.now();
      await shell.invoke("db_query", { sql: "select * from messages where id = ?", params: [id] });
      times.push(performance.now() - start);
    }
    return times.sort((a, b) => a - b)[15]!;
  }, stored[0]!.id);
  console.log(`read: ${stored.length} messages of ${corpus}, opened one after another in Chromium`);
  for (const [i, band] of bands.entries()) {
    const xs = ours[i]!;
    if (xs.length === 0) continue;
    const line = `read ${band.name}: ${xs.length} messages, median ${quantile(xs, 0.5).toFixed(1)} ms, p95 ${quantile(xs, 0.95).toFixed(1)} ms`;
    const floor = bare[i]!;
    const ratio = floor.length ? `; bare srcdoc frame of the same documents: median ${quantile(floor, 0.5).toFixed(1)} ms (ours ${(quantile(xs, 0.5) / quantile(floor, 0.5)).toFixed(1)}x)` : "";
    console.log(line + ratio);
  }
  console.log(`read: one db_query round trip from the page through the test host: median ${roundTrip.toFixed(1)} ms (two are on the way to each body: the row, then its file)`);
} finally {
  await browser.close();
  fixture.remove();
  await host.stop();
}
