/**
 * The main window of a new user, with nothing but the built-in mailbox:
 * "Add a mailbox" opens by itself, files dropped on the window ask for a
 * mailbox to send from, and the window says when it is offline.
 */
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser, openApp, type Browser } from "./browser";
import { dropFiles } from "./support/fileDrag";
import { startTestBed, type TestBed } from "./support/testBed";

let browser: Browser;
let bed: TestBed;

beforeAll(async () => {
  bed = await startTestBed();
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await bed?.stop();
});

describe("a first start", () => {
  it("opens Add a mailbox by itself, once; files dropped then ask for a mailbox to send from", async () => {
    const app = await openApp(browser, { host: bed.host });
    try {
      const page = app.page;
      await page.setViewportSize({ width: 1240, height: 820 });
      const dialog = page.getByRole("dialog", { name: "Add a mailbox" });
      await dialog.waitFor();
      await page.keyboard.press("Escape");
      await expect.poll(() => dialog.count()).toBe(0);
      expect(await page.getByText("Add a mailbox to start. Your mail is kept on this computer and goes nowhere else.").count()).toBe(1);

      // The overlay shows while files hover and goes when they leave the window.
      await dropFiles(page, [{ name: "plan.txt", text: "plan" }], { x: 600, y: 400 }, ["enter"]);
      const overlay = page.getByText("Drop to attach to a new message");
      await overlay.waitFor();
      await dropFiles(page, [{ name: "plan.txt", text: "plan" }], { x: 600, y: 400 }, ["leave"]);
      await expect.poll(() => overlay.count()).toBe(0);

      expect(await dropFiles(page, [{ name: "plan.txt", text: "plan" }], { x: 600, y: 400 })).toBe(true);
      await page.getByRole("alert").filter({ hasText: "Add a mailbox to send from first, then try again." }).waitFor();
      await dialog.waitFor();
      expect(await page.getByRole("dialog", { name: "New message" }).count()).toBe(0);
      expect(app.errors).toEqual([]);
    } finally {
      await app.close();
    }
  });

  it("does not open Add a mailbox when the built-in mailbox holds imported mail", async () => {
    await bed.store.ensureFolder("local", "Imported", "/");
    const app = await openApp(browser, { host: bed.host });
    try {
      const page = app.page;
      await page.getByRole("navigation", { name: "Mailboxes" }).getByRole("button", { name: /^Imported/ }).waitFor();
      await page.waitForTimeout(500);
      expect(await page.getByRole("dialog").count()).toBe(0);
    } finally {
      await app.close();
      await bed.store.removeFolder("local", "Imported");
    }
  });

  it("says it is offline while the browser is", async () => {
    const app = await openApp(browser, { host: bed.host });
    try {
      const line = app.page.getByRole("status").filter({ hasText: "Offline — your mail is all here; what you send waits in the Outbox." });
      await app.page.getByRole("navigation", { name: "Mailboxes" }).waitFor();
      expect(await line.count()).toBe(0);
      await app.context.setOffline(true);
      await line.waitFor();
      await app.context.setOffline(false);
      await expect.poll(() => line.count()).toBe(0);
    } finally {
      await app.close();
    }
  });
});
