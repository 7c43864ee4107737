/**
 * The sidebar for a server that keeps one's folders under an "INBOX." prefix:
 * they are listed as top-level folders in folder order, not under the Inbox.
 */
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser, openApp, type Browser } from "./browser";
import { startTestBed, type TestBed } from "./support/testBed";

let browser: Browser;
let bed: TestBed;

beforeAll(async () => {
  bed = await startTestBed({ namespace: { prefix: "INBOX.", separator: "." } });
  browser = await launchBrowser();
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
});
