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
      // Rows are placed by their computed heights: each starts where the one before ends.
      const gaps = await page.$$eval("[role=option]", (els) =>
        els.slice(1).map((el, i) => el.getBoundingClientRect().top - els[i].getBoundingClientRect().bottom),
      );
      expect(new Set(gaps.map((g) => Math.round(g)))).toEqual(new Set([0]));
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
        // Only an older member is unread.
        await p.sql("update messages set seen = (subject <> 'thread 4') where account = 'conv-a' and subject in ('thread 4', 'thread 5', 'thread 6')");
        p.setView({ kind: "folder", account: "conv-a", path: "INBOX" }, "Inbox");
        const rows = (await p.sql("select id from messages where account = 'conv-a' and subject in ('thread 4', 'thread 5', 'thread 6') order by id desc")) as { id: number }[];
        return rows.map((r) => r.id);
      });
      const row = page.getByRole("option", { name: /thread 6, 3 messages/ });
      await row.waitFor();
      await expect.poll(() => probe(page, (p) => p.groups)).toContainEqual([members[0], members]);
      // Its marks are read after its name: one unread member makes the conversation unread, one star starred.
      const marks = await row.evaluate((el) => document.getElementById(el.getAttribute("aria-describedby")!)!.textContent);
      expect(marks).toMatch(/^Unread, Starred, /);
      expect(await row.getByLabel("3 messages").textContent()).toBe("3");

      await row.hover();
      await row.getByRole("button", { name: "Delete" }).click();
      expect(await probe(page, (p) => p.deleted)).toEqual([members]);

      // Starred through one member: the star is taken off all three.
      await row.getByRole("button", { name: "Unstar" }).click();
      await expect.poll(() => probe(page, (p) => p.sql("select count(*) as n from messages where account = 'conv-a' and flagged = 1"))).toEqual([{ n: 0 }]);
      await row.getByRole("button", { name: "Star", exact: true }).waitFor();
      // Not starred: the star goes on the row's own message only.
      await row.getByRole("button", { name: "Star", exact: true }).click();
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

  it("sorts and groups by the menu's choices and keeps them", async () => {
    const { page, close } = await openList();
    try {
      await probe(page, async (p) => {
        await p.account("sort-a", [["INBOX", "inbox"]]);
        await p.fill("sort-a", "INBOX", 12, "sort", 3);
        await p.sql("update messages set subject = 'Re: ' || subject where account = 'sort-a' and id % 2 = 0");
        p.setView({ kind: "folder", account: "sort-a", path: "INBOX" }, "Inbox");
      });
      await expect.poll(() => optionCount(page)).toBe(4);
      const sizes = () => probe(page, async (p) => ((await p.sql(`select id, size from messages where id in (${p.order.join(",") || 0})`)) as { id: number; size: number }[]).sort((x, y) => p.order.indexOf(x.id) - p.order.indexOf(y.id)).map((r) => r.size));
      const pick = async (name: string) => {
        await page.getByRole("button", { name: "Sort and group" }).click();
        await page.getByRole("menuitemradio", { name }).click();
      };

      await page.getByRole("button", { name: "Sort and group" }).click();
      await page.getByRole("menuitemcheckbox", { name: "Group by conversation" }).click();
      expect(await page.getByRole("menu").count()).toBe(0);
      await expect.poll(() => optionCount(page)).toBe(12);

      await pick("Size");
      await expect.poll(sizes).toEqual([...(await sizes())].sort((x, y) => y - x));
      expect(await page.getByRole("menuitemradio", { name: "Largest first" }).getAttribute("aria-checked")).toBe("true");
      await page.keyboard.press("Escape");
      await pick("Subject");
      // A to Z, reply prefixes left out of the order.
      await expect.poll(() => page.getByRole("option").first().getAttribute("aria-label")).toMatch(/sort 1$/);
      expect(await page.getByRole("menuitemradio", { name: "A to Z" }).getAttribute("aria-checked")).toBe("true");
      await page.getByRole("menuitemradio", { name: "Z to A" }).click();
      await expect.poll(() => page.getByRole("option").first().getAttribute("aria-label")).toMatch(/sort 9$/);
      await page.keyboard.press("Escape");
      await expect.poll(() => probe(page, (p) => p.sql("select value from kv where key = 'list:prefs'"))).toEqual([
        { value: JSON.stringify({ sort: { by: "subject", dir: "desc" }, conversations: false }) },
      ]);
      // A new page reads them back.
      await page.reload();
      await page.waitForFunction(() => (window as unknown as Probe).__list?.ready === true);
      await probe(page, (p) => p.setView({ kind: "folder", account: "sort-a", path: "INBOX" }, "Inbox"));
      await expect.poll(() => optionCount(page)).toBe(12);
      expect(await page.getByRole("option").first().getAttribute("aria-label")).toMatch(/sort 9$/);
      await page.getByRole("button", { name: "Sort and group" }).click();
      // A sort choice leaves the menu open; the grouping choice closes it.
      await page.getByRole("menuitemradio", { name: "Date" }).click();
      await page.getByRole("menuitemcheckbox", { name: "Group by conversation" }).click();
    } finally {
      await close();
    }
  });

  it("offers “Show more” only at a full page, and says why a list is empty", async () => {
    const { page, close } = await openList();
    try {
      await probe(page, async (p) => {
        await p.account("pg-a", [["INBOX", "inbox"], ["Hundred", null], ["Ninety-nine", null], ["Empty", null]]);
        await p.fill("pg-a", "Hundred", 100, "hundred");
        await p.fill("pg-a", "Ninety-nine", 99, "ninety");
      });
      for (const [path, more] of [["Hundred", 1], ["Ninety-nine", 0]] as const) {
        await page.evaluate(([a]) => (window as unknown as Probe).__list.setView({ kind: "folder", account: "pg-a", path: a }, a), [path]);
        await expect.poll(() => probe(page, (p) => p.order.length)).toBe(path === "Hundred" ? 100 : 99);
        expect(await page.getByRole("button", { name: "Show more" }).count()).toBe(more);
      }
      await page.evaluate(() => (window as unknown as Probe).__list.setView({ kind: "folder", account: "pg-a", path: "Empty" }, "Empty"));
      await page.getByText("No mail here.").waitFor();
      await page.getByRole("button", { name: "Unread" }).click();
      await page.getByText("Nothing here matches what is chosen above.").waitFor();
      await page.getByRole("button", { name: "Unread" }).click();
      await page.getByRole("searchbox", { name: "Search all mail" }).fill("zzyzx");
      await page.getByText("Nothing matches.").waitFor();
      // Escape in the box clears it.
      await page.getByRole("searchbox", { name: "Search all mail" }).press("Escape");
      await page.getByText("No mail here.").waitFor();
      expect(await page.getByRole("searchbox", { name: "Search all mail" }).inputValue()).toBe("");
    } finally {
      await close();
    }
  });

  it("selects by pointer, opens the menu on the selection and drags the selected ids", async () => {
    const { page, close } = await openList();
    try {
      const ids = await probe(page, async (p) => {
        await p.account("ptr-a", [["INBOX", "inbox"]]);
        await p.fill("ptr-a", "INBOX", 6, "ptr");
        p.setView({ kind: "folder", account: "ptr-a", path: "INBOX" }, "Inbox");
        const rows = (await p.sql("select id from messages where account = 'ptr-a' order by date desc")) as { id: number }[];
        return rows.map((r) => r.id);
      });
      const row = (i: number) => page.getByRole("option", { name: new RegExp(`ptr ${6 - i}$`) });
      const selected = () => probe(page, (p) => p.selected);
      await row(1).click();
      await row(4).click({ modifiers: ["Shift"] });
      await expect.poll(selected).toEqual([ids[1], ids[2], ids[3], ids[4]]);
      await page.getByText("4 selected").waitFor();
      await row(2).click({ modifiers: ["Control"] });
      await expect.poll(selected).toEqual([ids[1], ids[3], ids[4]]);
      await row(0).click({ modifiers: ["Control"] });
      await expect.poll(selected).toEqual([ids[1], ids[3], ids[4], ids[0]]);
      // Shift from the last anchor (row 0) back to row 2: the clicked row goes last.
      await row(2).click({ modifiers: ["Shift"] });
      await expect.poll(selected).toEqual([ids[0], ids[1], ids[2]]);

      await row(1).click({ button: "right" });
      const [menu] = await probe(page, (p) => p.menus);
      expect(menu.ids).toEqual([ids[0], ids[1], ids[2]]);
      expect(menu.x).toBeGreaterThan(0);
      await row(5).click({ button: "right" });
      await expect.poll(selected).toEqual([ids[5]]);
      expect((await probe(page, (p) => p.menus))[1].ids).toEqual([ids[5]]);

      await page.evaluate(() => {
        const pane = document.querySelector(".bg-ground")!;
        pane.addEventListener("dragover", (e) => e.preventDefault());
        pane.addEventListener("drop", (e) => {
          e.preventDefault();
          (window as unknown as { __dropped: string }).__dropped = (e as DragEvent).dataTransfer!.getData("application/x-varnoke-mail");
        });
      });
      await row(3).dragTo(page.locator(".bg-ground"));
      await expect.poll(() => page.evaluate(() => (window as unknown as { __dropped?: string }).__dropped)).toBe(JSON.stringify([ids[3]]));
      await row(4).click({ modifiers: ["Control"] });
      await row(5).dragTo(page.locator(".bg-ground"));
      await expect.poll(() => page.evaluate(() => (window as unknown as { __dropped?: string }).__dropped)).toBe(JSON.stringify([ids[5], ids[4]]));
    } finally {
      await close();
    }
  });

  it("lists the Outbox and acts on its items", async () => {
    const { page, close } = await openList();
    try {
      await probe(page, async (p) => {
        await p.account("out-a", [["INBOX", "inbox"], ["Drafts", "drafts"]]);
        // The browser tests share one store: a message another test sent may
        // still wait here.
        await p.sql("delete from outbox");
        p.setView({ kind: "outbox" }, "Outbox");
      });
      // The Outbox lists every account's queue; other tests on this host may have left items in theirs.
      await page.getByRole("heading", { name: "Outbox" }).waitFor();
      expect(await page.getByRole("button", { name: "Sort and group" }).count()).toBe(0);
      await probe(page, async (p) => {
        await p.queue("out-a", "Later one", Date.now() + 86400000);
        await p.queue("out-a", "Broken one", null, "the server said no");
      });
      const later = page.getByRole("listitem", { name: "Later one" });
      const broken = page.getByRole("listitem", { name: "Broken one" });
      await later.getByText(/^Goes /).waitFor();
      await broken.getByText("Not sent").waitFor();
      await broken.getByText("the server said no").waitFor();
      expect(await broken.getByText("To bo@ex.org").count()).toBe(1);

      await broken.getByRole("button", { name: "Try again now" }).click();
      await broken.getByText("Waiting").waitFor();
      // The account cannot send: the item stays.
      await later.getByRole("button", { name: "Send now" }).click();
      await page.getByText("Not sent yet — it stays in the Outbox").waitFor();
      await later.getByRole("button", { name: "Try again now" }).waitFor();
      await later.getByRole("button", { name: "Discard" }).click();
      await expect.poll(() => later.count()).toBe(0);

      // Edit takes the item back into a draft and opens it.
      await broken.getByRole("button", { name: "Edit" }).click();
      await expect.poll(() => probe(page, (p) => p.drafts.length)).toBe(1);
      await expect.poll(() => broken.count()).toBe(0);
      const [draft] = await probe(page, (p) => p.sql(`select folder, subject, draft from messages where id = ${p.drafts[0]}`));
      expect(draft).toEqual({ folder: "Drafts", subject: "Broken one", draft: 1 });
    } finally {
      await close();
    }
  });

  it("points to unanswered sent mail from the Inbox, lists it under Follow Up until that is switched off, and shows reminder times", async () => {
    const { page, close } = await openList();
    try {
      await probe(page, async (p) => {
        await p.account("fu-a", [["INBOX", "inbox"], ["Gesendet", "sent"]]);
        await p.fill("fu-a", "INBOX", 3, "inbox");
        await p.fill("fu-a", "Gesendet", 2, "asked");
        const day = 86400000;
        await p.sql("update messages set asks = 1, date = ?, recipients = ? where account = 'fu-a' and folder = 'Gesendet'", [
          Date.now() - 5 * day - 3600000,
          JSON.stringify([{ kind: "to", name: "Bo Berg", address: "bo@ex.org", position: 0 }]),
        ]);
        await p.sql("update messages set remind_at = ? where account = 'fu-a' and subject = 'inbox 1'", [Date.UTC(2030, 4, 6, 9, 30)]);
        await p.sql("delete from kv where key = 'extras:prefs'");
        p.setView({ kind: "role", role: "inbox" }, "Inbox");
      });
      // Follow Up is on unless switched off.
      await page.getByText("2 messages you sent have had no answer").waitFor();
      await page.getByRole("button", { name: "Follow up" }).click();
      expect(await probe(page, (p) => p.followUps)).toBe(1);

      await probe(page, (p) => p.setView({ kind: "followup" }, "Follow Up"));
      // A folder whose role is sent shows the recipients, whatever it is called.
      const asked = page.getByRole("option", { name: /^To Bo Berg, asked 2$/ });
      await asked.waitFor();
      expect(await asked.getByText("No answer in 5 days").count()).toBe(1);

      await probe(page, (p) => p.setView({ kind: "reminders" }, "Remind Me"));
      const later = page.getByRole("option", { name: /inbox 1$/ });
      await later.getByText(/^Back /).waitFor();
      expect(await later.getByText(/^Back /).textContent()).toMatch(/6.*May.*09.30|May.*6.*09.30/);

      await probe(page, async (p) => {
        await p.sql("insert into kv (key, value) values ('extras:prefs', ?) on conflict(key) do update set value = excluded.value", [JSON.stringify({ followUp: false })]);
        p.setView({ kind: "followup" }, "Follow Up");
      });
      await page.getByText("No mail here.").waitFor();
      await probe(page, (p) => p.setView({ kind: "role", role: "inbox" }, "Inbox"));
      await page.getByRole("heading", { name: "Inbox" }).waitFor();
      await page.getByRole("option").first().waitFor();
      expect(await page.getByText(/you sent ha/).count()).toBe(0);
    } finally {
      await close();
    }
  });
});
