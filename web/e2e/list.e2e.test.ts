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

  it("“Show more” reaches the end of a 2,500-message folder, every row once in order, with a bounded page", async () => {
    const { page, errors, close } = await openList();
    try {
      const expected = await probe(page, async (p) => {
        await p.account("long-a", [["INBOX", "inbox"], ["Big", null]]);
        await p.fill("long-a", "Big", 2500, "long");
        p.setView({ kind: "folder", account: "long-a", path: "Big" }, "Big");
        const rows = (await p.sql("select id from messages where account = 'long-a' order by date desc, id desc")) as { id: number }[];
        return rows.map((r) => r.id);
      });
      await expect.poll(() => probe(page, (p) => p.order.length)).toBe(100);
      const scroller = page.locator("section[aria-label=Messages] .overflow-y-auto");
      let most = 0;
      for (let shown = 100; ; shown += 100) {
        await expect.poll(() => probe(page, (p) => p.order.length)).toBe(Math.min(shown, 2500));
        // Scrolled to the end, the button is in sight; only the rows near it are in the page.
        await scroller.evaluate((el) => el.scrollTo(0, el.scrollHeight));
        most = Math.max(most, await optionCount(page));
        const more = page.getByRole("button", { name: "Show more" });
        if (shown >= 2500) {
          // Exactly the limit still offers one more page, which finds nothing.
          if (shown === 2500 && (await more.count()) > 0) {
            await more.click();
            continue;
          }
          break;
        }
        await more.click();
      }
      await expect.poll(() => page.getByRole("button", { name: "Show more" }).count()).toBe(0);
      expect(await probe(page, (p) => p.order)).toEqual(expected);
      expect(most).toBeLessThan(100);
      expect(await page.getByRole("option").last().getAttribute("aria-posinset")).toBe("2500");
      expect(errors).toEqual([]);
    } finally {
      await close();
    }
  }, 120000);

  it("acts on every member of a conversation row: delete, star and a swipe", async () => {
    const { page, close } = await openList();
    try {
      const members = await probe(page, async (p) => {
        await p.account("conv-a", [["INBOX", "inbox"], ["Trash", "trash"]]);
        await p.fill("conv-a", "INBOX", 6, "thread", 3);
        // One older member of the newest conversation is starred.
        await p.sql("update messages set flagged = 1 where account = 'conv-a' and subject = 'thread 5'");
        p.setView({ kind: "folder", account: "conv-a", path: "INBOX" }, "Inbox");
        const rows = (await p.sql("select id from messages where account = 'conv-a' and subject in ('thread 4', 'thread 5', 'thread 6') order by id desc")) as { id: number }[];
        return rows.map((r) => r.id);
      });
      const row = page.getByRole("option", { name: /thread 6, 3 messages/ });
      await row.waitFor();
      await expect.poll(() => probe(page, (p) => p.groups)).toContainEqual([members[0], members]);

      await row.hover();
      await row.getByRole("button", { name: "Delete" }).click();
      expect(await probe(page, (p) => p.deleted)).toEqual([members]);

      // Starred through one member: the star is taken off all three.
      await row.getByRole("button", { name: "Unstar" }).click();
      await expect.poll(() => probe(page, (p) => p.sql("select count(*) as n from messages where account = 'conv-a' and flagged = 1"))).toEqual([{ n: 0 }]);
      await row.getByRole("button", { name: "Star" }).waitFor();
      // Not starred: the star goes on the row's own message only.
      await row.getByRole("button", { name: "Star" }).click();
      await expect.poll(() => probe(page, (p) => p.sql("select id from messages where account = 'conv-a' and flagged = 1"))).toEqual([{ id: members[0] }]);

      // A swipe of 100 pixels springs back; one of 120 deletes the conversation.
      const box = (await row.boundingBox())!;
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      for (const [dx, deletes] of [[100, false], [120, true]] as const) {
        for (let i = 0; i < 4; i++) await page.mouse.wheel(dx / 4, 0);
        await page.waitForTimeout(400);
        expect(await probe(page, (p) => p.deleted.length)).toBe(deletes ? 2 : 1);
      }
      expect(await probe(page, (p) => p.deleted[1])).toEqual(members);
    } finally {
      await close();
    }
  });

  it("moves the selection by keys past the rows in the page, scrolling them into sight", async () => {
    const { page, close } = await openList();
    try {
      await probe(page, async (p) => {
        await p.account("keys-a", [["INBOX", "inbox"]]);
        await p.fill("keys-a", "INBOX", 300, "key");
        p.setView({ kind: "folder", account: "keys-a", path: "INBOX" }, "Inbox");
      });
      await page.getByRole("option", { name: /key 300$/ }).click();
      for (let i = 0; i < 40; i++) await page.keyboard.press("ArrowDown");
      const row = page.getByRole("option", { name: /key 260$/ });
      await expect.poll(() => row.getAttribute("aria-selected")).toBe("true");
      await expect.poll(() => row.evaluate((el) => {
        const r = el.getBoundingClientRect();
        const s = el.closest(".overflow-y-auto")!.getBoundingClientRect();
        return r.top >= s.top && r.bottom <= s.bottom;
      })).toBe(true);
      await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toMatch(/key 260$/);
      for (let i = 0; i < 45; i++) await page.keyboard.press("ArrowUp");
      await expect.poll(() => page.getByRole("option", { name: /key 300$/ }).getAttribute("aria-selected")).toBe("true");
    } finally {
      await close();
    }
  });
});
