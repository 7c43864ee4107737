/**
 * The UI kit and the error boundary in Chromium, on a fixture page served on
 * the test host's origin: real key presses for the modal's focus trap and
 * layers, real layout for menus near the window's edges, a notice with Undo,
 * and a screen whose script file is missing reloading once.
 */
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { inject } from "vitest";
import { launchBrowser, type Browser, type Page } from "./browser";
import { buildKitFixture, type Fixture } from "./fixtures/kit/build";

let browser: Browser;
let fixture: Fixture;
beforeAll(async () => {
  [browser, fixture] = await Promise.all([launchBrowser(), buildKitFixture()]);
});
afterAll(async () => {
  await browser?.close();
  fixture?.remove();
});

async function openFixture(which: string): Promise<{ page: Page; loads: string[]; close: () => Promise<void> }> {
  const host = inject("host");
  const context = await browser.newContext({ viewport: { width: 1000, height: 700 } });
  const page = await context.newPage();
  page.setDefaultTimeout(5000);
  const loads: string[] = [];
  page.on("framenavigated", (f) => {
    if (f === page.mainFrame()) loads.push(f.url());
  });
  await fixture.serve(page, host.base);
  await page.goto(`${host.base}/__fixture/index.html?case=${which}`);
  return { page, loads, close: () => context.close() };
}

const focused = (page: Page) =>
  page.evaluate(() => {
    const el = document.activeElement as HTMLElement | null;
    return el?.getAttribute("aria-label") || el?.textContent?.trim() || el?.getAttribute("role") || el?.tagName || "";
  });

describe("modal and menus", () => {
  it("traps Tab inside the dialog, gives Escape to the top layer only, and returns focus", async () => {
    const { page, close } = await openFixture("kit");
    try {
      await page.getByText("Open dialog").click();
      expect(await focused(page)).toBe("Name");
      const seen: string[] = [];
      for (let i = 0; i < 5; i++) {
        await page.keyboard.press("Tab");
        seen.push(await focused(page));
      }
      expect(seen).toEqual(["Folder", "Save", "Close", "Name", "Folder"]);
      await page.keyboard.press("Shift+Tab");
      await page.keyboard.press("Shift+Tab");
      await page.keyboard.press("Shift+Tab");
      expect(await focused(page)).toBe("Save");

      await page.getByRole("button", { name: "Folder" }).click();
      await page.getByRole("menu").waitFor();
      await page.keyboard.press("Escape");
      expect(await page.getByRole("menu").count()).toBe(0);
      expect(await page.getByRole("dialog").count()).toBe(1);
      await page.keyboard.press("Escape");
      expect(await page.getByRole("dialog").count()).toBe(0);
      expect(await focused(page)).toBe("Open dialog");
    } finally {
      await close();
    }
  });

  it("does not close the dialog for a click inside its menu; a backdrop click closes it", async () => {
    const { page, close } = await openFixture("kit");
    try {
      await page.getByText("Open dialog").click();
      await page.getByRole("button", { name: "Folder" }).click();
      const zs = await page.$$eval("[data-layer]", (els) => els.map((e) => (e as HTMLElement).style.zIndex));
      expect(zs).toEqual(["66", "69"]);
      await page.getByRole("menuitem", { name: "Inbox" }).click();
      expect(await page.getByRole("menu").count()).toBe(0);
      expect(await page.getByRole("dialog").count()).toBe(1);
      await page.mouse.click(5, 650);
      expect(await page.getByRole("dialog").count()).toBe(0);
    } finally {
      await close();
    }
  });

  it("opens a menu near the bottom upwards and a side menu near the right edge on the left", async () => {
    const { page, close } = await openFixture("kit");
    try {
      const box = async (trigger: string) => {
        await page.getByRole("button", { name: trigger }).click();
        const menu = await page.getByRole("menu").boundingBox();
        const button = await page.getByRole("button", { name: trigger }).boundingBox();
        await page.keyboard.press("Escape");
        return { menu: menu!, button: button! };
      };
      const bottom = await box("Bottom menu");
      expect(bottom.menu.y + bottom.menu.height).toBeLessThanOrEqual(bottom.button.y);
      expect(bottom.menu.x).toBe(bottom.button.x);
      const edge = await box("Edge menu");
      expect(edge.menu.x + edge.menu.width).toBeLessThanOrEqual(edge.button.x);
      expect(edge.menu.x).toBeGreaterThanOrEqual(8);
    } finally {
      await close();
    }
  });
});

describe("notices", () => {
  it("undoes through the notice's button and confirms with 'Restored'", async () => {
    const { page, close } = await openFixture("kit");
    try {
      await page.getByText("Notify").click();
      const region = page.getByRole("region", { name: "Notifications" });
      await region.getByText("Moved to Archive").waitFor();
      await region.getByRole("button", { name: "Undo" }).click();
      await region.getByText("Restored").waitFor();
      expect(await page.evaluate(() => (window as unknown as { __undone?: number }).__undone)).toBe(1);
      expect(await region.getByRole("button", { name: "Undo" }).count()).toBe(0);
    } finally {
      await close();
    }
  });
});

describe("a missing script file", () => {
  it("reloads the page once, then stays on the 'updated' screen with its button", async () => {
    const { page, loads, close } = await openFixture("stale");
    try {
      const heading = page.getByRole("heading", { name: "Varnoke has been updated" });
      await heading.waitFor();
      await expect.poll(() => loads.length, { timeout: 5000 }).toBe(2);
      await page.waitForTimeout(500);
      expect(loads).toHaveLength(2);
      expect(await page.evaluate(() => sessionStorage.getItem("varnoke.staleBuildReloaded"))).toBe("1");
      await heading.waitFor();
      await page.getByRole("button", { name: "Reload Varnoke" }).click();
      await expect.poll(() => loads.length, { timeout: 5000 }).toBe(3);
      await heading.waitFor();
    } finally {
      await close();
    }
  });
});
