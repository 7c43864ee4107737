/**
 * The composer as the main window opens it, against the test bed: Write,
 * Send with Undo Send, Undo bringing the message back as a draft, and the
 * second send reaching the recipient.
 */
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser, openApp, shellGlobalScript, type Browser } from "./browser";
import { startTestBed, type TestBed } from "./support/testBed";

let browser: Browser;
let bed: TestBed;

beforeAll(async () => {
  bed = await startTestBed();
  browser = await launchBrowser();
  await bed.addMailbox(bed.servers.users[0]!, "Alice");
});

afterAll(async () => {
  await browser?.close();
  await bed?.stop();
});

/**
 * The bridge script, with the reads of the mailbox list made once the window
 * shows Write held back until the page calls `__releaseAccounts()`: the
 * window starts as if its first read were slow.
 */
function slowAccountsScript(): string {
  return `(() => {
    const held = [];
    let released = false;
    const windowShown = () => [...document.querySelectorAll("button")].some((b) => b.textContent.trim() === "Write");
    window.__releaseAccounts = () => {
      released = true;
      held.splice(0).forEach((go) => go());
    };
    const define = Object.defineProperty;
    Object.defineProperty = function (target, key, descriptor) {
      if (target === window && key === "__VARNOKE_SHELL__") {
        Object.defineProperty = define;
        const inner = descriptor.value;
        const invoke = (command, args, options) =>
          command === "db_query" && args && /^select data from accounts\\b/i.test(args.sql) && !released && windowShown()
            ? new Promise((go) => held.push(go)).then(() => inner.invoke(command, args, options))
            : inner.invoke(command, args, options);
        descriptor = { ...descriptor, value: Object.freeze({ ...inner, invoke }) };
      }
      return define.call(this, target, key, descriptor);
    };
  })();
  ${shellGlobalScript()}`;
}

describe("writing from the main window", () => {
  it("opens the composer for Write clicked before the window has read its mailboxes", async () => {
    const app = await openApp(browser, { host: bed.host, script: slowAccountsScript() });
    const { page } = app;
    try {
      await page.getByRole("button", { name: "Write" }).click();
      await page.evaluate(() => (window as unknown as { __releaseAccounts(): void }).__releaseAccounts());
      await page.getByRole("dialog", { name: "New message" }).waitFor();
      expect(await page.getByRole("dialog", { name: "Add a mailbox" }).count()).toBe(0);
      expect(app.errors).toEqual([]);
    } finally {
      await app.close();
    }
  }, 60000);

  it("offers Write beside the list while the window is too narrow for the reading pane", async () => {
    const app = await openApp(browser, { host: bed.host });
    const { page } = app;
    try {
      await page.setViewportSize({ width: 700, height: 700 });
      const write = page.getByRole("button", { name: "Write" });
      await expect.poll(() => write.count()).toBe(1);
      await write.click();
      await page.getByRole("dialog", { name: "New message" }).waitFor();
      expect(app.errors).toEqual([]);
    } finally {
      await app.close();
    }
  }, 60000);

  it("writes, sends, takes the message back with Undo and sends it again", async () => {
    const app = await openApp(browser, { host: bed.host });
    const { page } = app;
    try {
      await page.setViewportSize({ width: 1280, height: 800 });
      await page.getByRole("button", { name: "Write" }).click();
      const dialog = page.getByRole("dialog", { name: "New message" });
      await dialog.getByRole("combobox", { name: "To" }).fill("bob@varnoke.test");
      await dialog.getByRole("textbox", { name: "Subject" }).fill("From the window");
      await page.frameLocator('iframe[title="Message"]').locator("body[contenteditable]").click({ position: { x: 30, y: 16 } });
      await page.keyboard.type("Sent twice, once undone.");
      await page.keyboard.press("Control+Enter");

      await page.getByRole("status").filter({ hasText: "Sending…" }).getByRole("button", { name: "Undo" }).click();
      const draft = page.getByRole("dialog", { name: "Draft" });
      await expect.poll(() => draft.getByRole("textbox", { name: "Subject" }).inputValue(), { timeout: 15000 }).toBe("From the window");
      await expect.poll(() => page.frameLocator('iframe[title="Message"]').locator("body").innerText()).toContain("Sent twice, once undone.");
      await draft.getByRole("button", { name: "Send", exact: true }).click();
      await page.getByRole("status").filter({ hasText: /^Sent$/ }).waitFor({ timeout: 40000 });
      const sent = bed.servers.envelopes().filter((e) => new TextDecoder().decode(e.data).includes("Subject: From the window"));
      expect(sent).toHaveLength(1);
      expect(app.errors).toEqual([]);
    } finally {
      await app.close();
    }
  }, 90000);
});
