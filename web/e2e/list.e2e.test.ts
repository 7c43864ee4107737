/**
 * The message list in Chromium over the real store of the test host, mounted
 * alone on a fixture page: searching from any view, paging a long folder to
 * its end with a bounded page, conversations acting as a whole, and the keys
 * moving through rows that are not in the page yet.
 */
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { inject } from "vitest";
import { launchBrowser, shellGlobalScript, type Browser, type Page } from "./browser";
import { buildFixture, type Fixture } from "./fixtures/kit/build";
import type { ListProbe } from "./fixtures/list/main";

let browser: Browser;
let fixture: Fixture;
beforeAll(async () => {
  [browser, fixture] = await Promise.all([launchBrowser(), buildFixture(`${import.meta.dirname}/fixtures/list`)]);
}, 120000);
afterAll(async () => {
  await browser?.close();
  fixture?.remove();
});

type Probe = { __list: ListProbe };

async function openList(size = { width: 1000, height: 700 }, dark = false): Promise<{ page: Page; errors: string[]; close: () => Promise<void> }> {
  const host = inject("host");
  const context = await browser.newContext({
    viewport: size,
    colorScheme: dark ? "dark" : "light",
    extraHTTPHeaders: { "x-varnoke-token": host.token },
  });
  await context.addInitScript({ content: shellGlobalScript() });
  if (dark) await context.addInitScript({ content: "document.documentElement.classList.add('dark')" });
  const page = await context.newPage();
  page.setDefaultTimeout(15000);
  const errors: string[] = [];
  page.on("pageerror", (e) => errors.push(e.message));
  await fixture.serve(page, host.base);
  await page.goto(`${host.base}/__fixture/index.html`);
  await page.waitForFunction(() => (window as unknown as Probe).__list?.ready === true);
  return { page, errors, close: () => context.close() };
}

const probe = <T>(page: Page, f: (p: ListProbe) => T | Promise<T>): Promise<T> =>
  page.evaluate(`(${f.toString()})(window.__list)`) as Promise<T>;

const optionCount = (page: Page) => page.getByRole("option").count();

describe("message list", () => {
  it("searches every folder ungrouped under “Results for …”; clearing brings the view and its grouping back", async () => {
    const { page, errors, close } = await openList();
    try {
      await probe(page, async (p) => {
        await p.account("srch-a", [["INBOX", "inbox"], ["Projects", null]]);
        await p.account("srch-b", [["INBOX", "inbox"]]);
        // Conversations of three in the first Inbox; the search word is in every folder.
        await p.fill("srch-a", "INBOX", 9, "kumquat", 3);
        await p.fill("srch-a", "Projects", 4, "kumquat");
        await p.fill("srch-b", "INBOX", 2, "kumquat");
        p.setView({ kind: "folder", account: "srch-a", path: "INBOX" }, "Inbox");
      });
      await expect.poll(() => optionCount(page)).toBe(3);
      expect(await page.getByRole("option", { name: /kumquat 9, 3 messages/ }).count()).toBe(1);

      await page.getByRole("searchbox", { name: "Search all mail" }).fill("kumquat");
      await page.getByRole("heading", { name: "Results for “kumquat”" }).waitFor();
      await expect.poll(() => optionCount(page)).toBe(15);
      expect(await page.getByRole("group", { name: "Show only" }).count()).toBe(0);

      await page.getByRole("button", { name: "Clear search" }).click();
      await page.getByRole("heading", { name: "Inbox" }).waitFor();
      await expect.poll(() => optionCount(page)).toBe(3);
      expect(errors).toEqual([]);
    } finally {
      await close();
    }
  });
});
