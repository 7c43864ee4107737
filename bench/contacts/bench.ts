// Imports generated vCards (a third with 30 KB pictures) through the test host,
// then times the Contacts tab's loader (people, groups, total, birthdays soon)
// and a two-word search, and the tab's first render of the list in Chromium.
// Run through ./run.
import { startHost } from "../../web/test/host";
import { httpShell } from "../lib/httpShell";
import { MailStore } from "../../web/src/lib/store/mailStore";
import { bridgeSql } from "../../web/src/lib/store/sqlApi";
import { bridgeFiles } from "../../web/src/lib/store/fileApi";
import { importVCard } from "../../web/src/lib/contacts/importExport";
import { countPeople, listGroups, listPeople, listPeopleBrief, upcomingBirthdays } from "../../web/src/lib/contacts/addressBook";

const count = Number(process.argv[2]) || 10_000;
const rounds = Number(process.argv[3]) || 30;
const browser = !process.argv.includes("--no-browser");

// A small deterministic generator, so runs compare.
let seed = 20240601;
function random(): number {
  seed = (seed + 0x6d2b79f5) | 0;
  let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
  t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const pick = <T>(list: readonly T[]) => list[Math.floor(random() * list.length)];
const syllables = ["ka", "lo", "mi", "ne", "ru", "sa", "to", "vi", "de", "po", "an", "el", "or", "ix", "um", "ber", "ton", "lin"];
const word = () => Array.from({ length: 2 + Math.floor(random() * 3) }, () => pick(syllables)).join("");
const cap = (w: string) => w[0].toUpperCase() + w.slice(1);
const groups = ["Family", "Work", "Friends", "Book club", "Suppliers", "Neighbours"];
// 30 KB of base64 that starts like a JPEG.
const picture = `/9j/${"ABCD".repeat(7_680)}`;

function card(i: number): string {
  const first = cap(word());
  const last = cap(word());
  const lines = [
    "BEGIN:VCARD",
    "VERSION:3.0",
    `UID:bench-${i}`,
    `FN:${first} ${last}`,
    `N:${last};${first};;;`,
    `EMAIL;TYPE=INTERNET,WORK:${first.toLowerCase()}.${last.toLowerCase()}.${i}@example.org`,
    `TEL;TYPE=CELL:+1 555 ${String(i).padStart(7, "0")}`,
    ...(random() < 0.5 ? [`ORG:${cap(word())} ${cap(word())}`] : []),
    ...(random() < 0.4 ? [`BDAY:19${50 + Math.floor(random() * 50)}-${String(1 + Math.floor(random() * 12)).padStart(2, "0")}-${String(1 + Math.floor(random() * 28)).padStart(2, "0")}`] : []),
    ...(random() < 0.3 ? [`CATEGORIES:${pick(groups)}`] : []),
    ...(i % 3 === 0 ? [`PHOTO;ENCODING=b;TYPE=JPEG:${picture}`] : []),
    "END:VCARD",
  ];
  return lines.join("\r\n") + "\r\n";
}

function stats(times: number[]) {
  const sorted = [...times].sort((a, b) => a - b);
  const at = (q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return `median ${at(0.5).toFixed(1)} ms, p95 ${at(0.95).toFixed(1)} ms`;
}

async function timed(label: string, run: () => Promise<unknown>) {
  const times: number[] = [];
  for (let i = 0; i < rounds + 3; i++) {
    const t = performance.now();
    await run();
    if (i >= 3) times.push(performance.now() - t);
  }
  console.log(`${label}: ${stats(times)} (${rounds} rounds)`);
}

const host = await startHost();
try {
  (globalThis as { __VARNOKE_SHELL__?: unknown }).__VARNOKE_SHELL__ = httpShell(host.port, host.token);
  const store = new MailStore(bridgeSql, bridgeFiles);
  await store.init();
  const text = Array.from({ length: count }, (_, i) => card(i)).join("");
  console.log(`cards: ${count}, ${Math.ceil(count / 3)} with 30 KB pictures, file ${(text.length / 1048576).toFixed(1)} MiB`);
  let t = performance.now();
  const result = await importVCard(bridgeSql, text);
  const importMs = performance.now() - t;
  console.log(`import: ${(importMs / 1000).toFixed(2)} s (${Math.round(count / (importMs / 1000))} cards/s) ${JSON.stringify(result)}`);

  // The tab's loader: the list's rows, groups, the count and birthdays soon without pictures.
  const loader = () =>
    Promise.all([listPeopleBrief(bridgeSql), listGroups(bridgeSql), countPeople(bridgeSql), upcomingBirthdays(bridgeSql, new Date(), 14, false)]);
  await timed("tab loader, everyone", loader);
  await timed("  listPeople with whole records (no pictures), for comparison", () => listPeople(bridgeSql, { photos: false }));
  const sample = (await listPeople(bridgeSql, { photos: false }))[Math.floor(count / 2)];
  const [a, b] = sample.name.toLowerCase().split(" ");
  const q = `${a.slice(0, 3)} ${b.slice(0, 2)}`;
  const found = await listPeopleBrief(bridgeSql, { q });
  await timed(`two-word search "${q}" (${found.length} found)`, () => listPeopleBrief(bridgeSql, { q }));

  if (browser) {
    const { createRequire } = await import("node:module");
    const { chromium } = createRequire(new URL("../../web/package.json", import.meta.url))("playwright-core") as typeof import("playwright-core");
    const { buildFixture } = await import("../../web/e2e/fixtures/kit/build");
    const { readFileSync } = await import("node:fs");
    const fixture = await buildFixture(new URL("../../web/e2e/fixtures/contacts", import.meta.url).pathname);
    const launched = await chromium.launch({ executablePath: process.env.VARNOKE_CHROMIUM ?? "/usr/bin/chromium", headless: true, args: ["--disable-gpu"] });
    try {
      const shellScript = readFileSync(new URL("../../web/dist-shell/shell-global.js", import.meta.url), "utf8");
      const times: number[] = [];
      for (let i = 0; i < Math.min(rounds, 10) + 1; i++) {
        const context = await launched.newContext({ viewport: { width: 1240, height: 820 }, extraHTTPHeaders: { "x-varnoke-token": host.token } });
        await context.addInitScript({ content: shellScript });
        const page = await context.newPage();
        page.on("pageerror", (e) => console.log("page error:", e.message));
        await fixture.serve(page, host.base);
        await page.goto(`${host.base}/__fixture/index.html`);
        await page.waitForFunction(() => (window as unknown as { __contacts?: { ready: boolean } }).__contacts?.ready === true);
        t = performance.now();
        // The tab is mounted when ready turns true; time until its list shows rows.
        await page.getByRole("list", { name: "Contacts" }).getByRole("button").first().waitFor();
        if (i > 0) times.push(performance.now() - t);
        await context.close();
      }
      console.log(`tab first list render in Chromium: ${stats(times)} (${times.length} loads)`);
    } finally {
      await launched.close();
      fixture.remove();
    }
  }
} finally {
  await host.stop();
}
