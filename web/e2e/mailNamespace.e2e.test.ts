/**
 * A server that keeps one's folders under an "INBOX." prefix: the sidebar,
 * the move and copy picker, the reader's Move to and the export tab list
 * them as top-level folders in folder order, not under the Inbox.
 */
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser, openApp, type Browser } from "./browser";
import { plainMessage, startTestBed, type TestBed } from "./support/testBed";

let browser: Browser;
let bed: TestBed;

beforeAll(async () => {
  bed = await startTestBed({ namespace: { prefix: "INBOX.", separator: "." } });
  browser = await launchBrowser();
  await bed.servers.deliver(plainMessage("Placed mail"));
  await bed.addMailbox(bed.servers.users[0]!, "Alice");
});

afterAll(async () => {
  await browser?.close();
  await bed?.stop();
});

describe("folders under the server's INBOX. prefix", () => {
  it("are listed at the top level in folder order", async () => {
    const app = await openApp(browser, { host: bed.host });
    try {
      const section = app.page.getByRole("navigation", { name: "Mailboxes" }).getByRole("region", { name: "alice@varnoke.test" });
      await expect.poll(() => section.getByRole("button", { name: /^Trash/ }).count(), { timeout: 15000 }).toBe(1);
      const rows = section.getByRole("button").filter({ hasText: /^(Inbox|Drafts|Sent|Junk|Trash)/ });
      expect((await rows.allTextContents()).map((n) => n.replace(/\d+$/, ""))).toEqual(["Inbox", "Drafts", "Sent", "Junk", "Trash"]);
      const indents = await rows.evaluateAll((buttons) => buttons.map((b) => (b as HTMLElement).style.paddingLeft));
      expect(new Set(indents).size).toBe(1);
      expect(app.errors).toEqual([]);
    } finally {
      await app.close();
    }
  });

  it("keep that order in the move picker, the reader's Move to and the export tab", async () => {
    const app = await openApp(browser, { host: bed.host });
    const { page } = app;
    try {
      // Folder order puts Sent before Junk; by bare path "INBOX.Junk" would come first.
      const message = page.getByRole("option", { name: /Placed mail/ });
      await message.waitFor({ timeout: 20000 });
      await message.click();
      await page.getByRole("button", { name: "Move to", exact: true }).click();
      const moveTo = (await page.getByRole("menuitem").allTextContents()).filter((t) => t.startsWith("INBOX."));
      expect(moveTo).toEqual(["INBOX.Drafts", "INBOX.Sent", "INBOX.Junk", "INBOX.Trash"]);
      await page.keyboard.press("Escape");

      await message.click({ button: "right" });
      await page.getByRole("menu", { name: "Message" }).getByRole("menuitem", { name: "Move to…" }).click();
      const picker = page.getByRole("dialog", { name: "Move this message to" }).getByRole("group", { name: "alice@varnoke.test" });
      const choices = picker.getByRole("button");
      expect(await choices.allInnerTexts()).toEqual(["Sent", "Junk", "Trash"]);
      const indents = await choices.evaluateAll((buttons) => buttons.map((b) => (b as HTMLElement).style.paddingLeft));
      expect(new Set(indents).size).toBe(1);
      await page.keyboard.press("Escape");

      await page.getByRole("button", { name: "Import and export" }).click();
      const dialog = page.getByRole("dialog", { name: "Import and export" });
      await dialog.getByRole("tab", { name: "Export" }).click();
      const boxes = dialog.getByRole("group", { name: "Folders" }).getByRole("listitem");
      await expect.poll(() => boxes.count(), { timeout: 10000 }).toBe(5);
      expect((await boxes.allInnerTexts()).map((t) => t.replace(/\s*\d+$/, ""))).toEqual(["Inbox", "Drafts", "Sent", "Junk", "Trash"]);
      expect(app.errors).toEqual([]);
    } finally {
      await app.close();
    }
  });
});
