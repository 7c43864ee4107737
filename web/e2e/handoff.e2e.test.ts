/**
 * What other programs hand to the app, as a new user meets it: items queued
 * in the real host (its test endpoint does what a second launch does), the
 * page's receiver taking them on the varnoke-handoff event, and the message
 * it asks the composer to open.
 */
import { closeSync, mkdtempSync, openSync, rmSync, writeFileSync, ftruncateSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, inject, it } from "vitest";
import { launchBrowser, shellGlobalScript, type Browser, type Page } from "./browser";
import { buildFixture, type Fixture } from "./fixtures/kit/build";
import type { AccountsProbe } from "./fixtures/accounts/main";

let browser: Browser;
let fixture: Fixture;
let dir = "";

beforeAll(async () => {
  [browser, fixture] = await Promise.all([launchBrowser(), buildFixture(`${import.meta.dirname}/fixtures/accounts`)]);
  dir = mkdtempSync(join(tmpdir(), "varnoke-handoff-"));
  writeFileSync(join(dir, "notes.txt"), "hello notes");
  writeFileSync(join(dir, "plan.pdf"), "%PDF-1.4 plan");
  // 201 MiB without writing them: a sparse file.
  const big = openSync(join(dir, "big.bin"), "w");
  ftruncateSync(big, 201 * 1024 * 1024);
  closeSync(big);
});

afterAll(async () => {
  await browser?.close();
  fixture?.remove();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

/** Queues start arguments in the host, as a second launch in `dir` would, and tells the page. */
async function handOver(page: Page, args: string[]) {
  const host = inject("host");
  const res = await fetch(`${host.base}/__test/handoff`, {
    method: "POST",
    headers: { "x-varnoke-token": host.token, "content-type": "application/json" },
    body: JSON.stringify({ args, cwd: dir }),
  });
  expect(res.status).toBe(200);
  await page.evaluate(() => window.dispatchEvent(new Event("varnoke-handoff")));
}

const opened = (page: Page) => page.evaluate(() => (window as unknown as { __accounts: AccountsProbe }).__accounts.opened);

async function withPage(run: (page: Page) => Promise<void>) {
  const host = inject("host");
  const context = await browser.newContext({ extraHTTPHeaders: { "x-varnoke-token": host.token } });
  try {
    await context.addInitScript({ content: shellGlobalScript() });
    const page = await context.newPage();
    page.setDefaultTimeout(10000);
    await fixture.serve(page, host.base);
    await page.goto(`${host.base}/__fixture/index.html`);
    await page.getByRole("button", { name: "Settings" }).waitFor();
    await run(page);
  } finally {
    await context.close();
  }
}

describe("the hand-off receiver", () => {
  it("opens one message with the link and both files; a file too big is named and the good one still comes", async () => {
    await withPage(async (page) => {
      await handOver(page, ["mailto:ann@example.org?subject=Hi%20there", "notes.txt", "plan.pdf"]);
      await expect.poll(() => opened(page)).toEqual([{ to: ["ann@example.org"], subject: "Hi there", attachments: ["notes.txt 11", "plan.pdf 13"] }]);

      await handOver(page, ["big.bin", "notes.txt"]);
      await page.getByText("big.bin is too big to send by email (201 MB).").waitFor();
      await expect.poll(async () => (await opened(page)).at(-1)).toEqual({ to: [], subject: "", attachments: ["notes.txt 11"] });
      expect(await opened(page)).toHaveLength(2);
    });
  });

  it("opens the first of several links and says how many came; items wait while a message is being written", async () => {
    await withPage(async (page) => {
      await handOver(page, ["mailto:a@example.org", "not a link", "mailto:b@example.org", "mailto:c@example.org"]);
      await page.getByText("3 email links came at once; only the first is open.").waitFor();
      expect((await opened(page)).map((o) => o.to)).toEqual([["a@example.org"]]);

      await page.getByRole("checkbox", { name: "A composer is open" }).check();
      await handOver(page, ["mailto:later@example.org"]);
      await page.getByText("It opens in a new message when you close this one.").waitFor();
      expect(await opened(page)).toHaveLength(1);
      await page.getByRole("checkbox", { name: "A composer is open" }).uncheck();
      await expect.poll(async () => (await opened(page)).map((o) => o.to)).toEqual([["a@example.org"], ["later@example.org"]]);
    });
  });
});
