/**
 * The message reader in Chromium, mounted alone over the real store of the
 * test host: the header and body of stored messages, the toolbar's calls to
 * its window, attachments and saving, a missing file, and marking as read.
 */
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { launchBrowser, type Browser, type Page } from "./browser";
import { buildFixture, type Fixture } from "./fixtures/kit/build";
import { message, openReader, testEndpoint, type ReaderPage } from "./readerPage";

let browser: Browser;
let fixture: Fixture;
beforeAll(async () => {
  [browser, fixture] = await Promise.all([launchBrowser(), buildFixture(`${import.meta.dirname}/fixtures/reader`)]);
}, 120000);
afterAll(async () => {
  await browser?.close();
  fixture?.remove();
});

const frame = (page: Page) => page.frameLocator('iframe[title="Message"]');

let reader: ReaderPage;
beforeEach(async () => {
  reader = await openReader(browser, fixture);
  for (const kind of ["saves", "opened", "prints"]) await testEndpoint(kind, "DELETE");
  return async () => {
    expect(reader.errors).toEqual([]);
    await reader.close();
  };
});

describe("reading", () => {
  it("shows the header and the plain text, and offers no reply for mail kept on this computer", async () => {
    const id = await reader.put(
      message(
        { From: '"Ann Lee" <ann@example.com>', To: "Bob <bob@example.com>, carol@example.com", Cc: "dan@example.com", Subject: "Quarterly plan" },
        "Hello Bob,\n\nthe plan is attached.\n",
      ),
    );
    await reader.show(id);
    const page = reader.page.getByRole("article", { name: "Message" });
    await expect.poll(() => page.getByRole("heading", { name: "Quarterly plan" }).isVisible()).toBe(true);
    await expect.poll(() => page.getByText("the plan is attached.").isVisible()).toBe(true);
    expect(await page.getByText("Ann Lee", { exact: true }).isVisible()).toBe(true);
    expect(await page.getByText("<ann@example.com>").isVisible()).toBe(true);
    expect(await page.getByText("To Bob, carol@example.com · Cc dan@example.com").isVisible()).toBe(true);
    expect(await page.getByRole("button", { name: "Reply", exact: true }).count()).toBe(0);
    await page.getByRole("button", { name: "Forward" }).click();
    await page.getByRole("button", { name: "Delete" }).click();
    const calls = await reader.calls();
    expect(calls.map((c) => [c.what, c.args[0]])).toEqual([
      ["reply", "forward"],
      ["act", "delete"],
    ]);
    expect(calls[1]!.args[1]).toEqual([id]);
  });

  it("offers reply and reply all for a server account and hands the row and parsed message to the window", async () => {
    await reader.account({ id: "srv1" });
    const id = await reader.put(message({ From: "ann@example.com", To: "srv1@example.com", Subject: "Lunch?" }, "Noon?"), {
      account: "srv1",
      folder: "INBOX",
      role: "inbox",
    });
    await reader.show(id);
    await reader.page.getByRole("button", { name: "Reply all" }).click();
    const [call] = await reader.calls();
    expect(call!.what).toBe("reply");
    expect(call!.args[0]).toBe("all");
    expect((call!.args[1] as { id: number }).id).toBe(id);
    expect((call!.args[2] as { text: string }).text).toContain("Noon?");
  });

  it("marks an unread message read after a moment", async () => {
    const id = await reader.put(message({ From: "ann@example.com", Subject: "Unread one" }, "new"), { seen: false });
    await reader.show(id);
    await reader.page.getByRole("button", { name: "Mark as read" }).waitFor();
    await reader.page.getByRole("button", { name: "Mark as unread" }).waitFor({ timeout: 5000 });
  });
});
