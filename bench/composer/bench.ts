// The composer in Debian's Chromium over the test host: the spell-check
// worker's time to its first English and Greek answers (each loads its
// dictionary) and to suggestions, and one autosave of a draft with a large
// attachment beside one without, with the longest main-thread task seen
// while each ran (the page's long-task entries, 50 ms and over).
import { createRequire } from "node:module";
import { readFileSync } from "node:fs";
import type { Page } from "playwright-core";
import { startHost } from "../../web/test/host";
import { buildFixture } from "../../web/e2e/fixtures/kit/build";
import type { BenchProbe } from "../../web/e2e/fixtures/composer/main";

const args = process.argv.slice(2);
const json = args.includes("--json");
const mibAt = args.indexOf("--mib");
const mib = mibAt >= 0 ? Number(args[mibAt + 1]) : 20;

type Holder = { __bench: BenchProbe };

const { chromium } = createRequire(`${import.meta.dirname}/../../web/package.json`)("playwright-core") as typeof import("playwright-core");
const host = await startHost();
const fixture = await buildFixture(`${import.meta.dirname}/../../web/e2e/fixtures/composer`);
const browser = await chromium.launch({ executablePath: process.env.VARNOKE_CHROMIUM ?? "/usr/bin/chromium", headless: true, args: ["--disable-gpu"] });
try {
  const shellGlobal = readFileSync(`${import.meta.dirname}/../../web/dist-shell/shell-global.js`, "utf8");

  async function page(): Promise<Page> {
    const context = await browser.newContext({ viewport: { width: 1240, height: 820 }, extraHTTPHeaders: { "x-varnoke-token": host.token } });
    await context.addInitScript({ content: shellGlobal });
    const p = await context.newPage();
    p.setDefaultTimeout(60000);
    await fixture.serve(p, host.base);
    await p.goto(`${host.base}/__fixture/index.html?case=bench`);
    await p.waitForFunction(() => (window as unknown as Holder).__bench !== undefined);
    return p;
  }

  async function autosave(size: number) {
    const p = await page();
    await p.evaluate((n) => (window as unknown as Holder).__bench.openWith(n), size);
    await p.getByRole("combobox", { name: "To" }).waitFor();
    await p.getByRole("combobox", { name: "To" }).pressSequentially("someone@example.org");
    await p.waitForFunction(() => (window as unknown as Holder).__bench.saves.length > 0, null, { timeout: 120000 });
    const [save] = await p.evaluate(() => (window as unknown as Holder).__bench.saves);
    await p.context().close();
    return save!;
  }

  const spellPage = await page();
  const spell = await spellPage.evaluate(() => (window as unknown as Holder).__bench.spell());
  await spellPage.context().close();
  const empty = await autosave(0);
  const big = await autosave(mib);

  const figures = { engine: "chromium", spell, autosave: { empty, [`${mib}MiB`]: big, ratio: big.ms / empty.ms } };
  if (json) console.log(JSON.stringify(figures));
  else {
    const ms = (n: number) => `${n.toFixed(0)} ms`;
    console.log(`spell worker, first English answer (loads en):  ${ms(spell.english!)}`);
    console.log(`spell worker, first Greek answer (loads el):    ${ms(spell.greek!)}`);
    console.log(`spell worker, English suggestions:              ${ms(spell.suggestEnglish!)}`);
    console.log(`spell worker, Greek suggestions:                ${ms(spell.suggestGreek!)}`);
    console.log(`autosave, nothing attached:   ${ms(empty.ms)}, longest main-thread task ${ms(empty.longestTask)}`);
    console.log(`autosave, ${mib} MiB attached:  ${ms(big.ms)}, longest main-thread task ${ms(big.longestTask)}`);
    console.log(`ratio ${mib} MiB / nothing: ${(big.ms / empty.ms).toFixed(1)}`);
  }
} finally {
  await browser.close();
  fixture.remove();
  await host.stop();
}
