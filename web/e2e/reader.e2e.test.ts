/**
 * The message reader in Chromium, mounted alone over the real store of the
 * test host: the header and body of stored messages, the toolbar's calls to
 * its window, attachments and saving, a missing file, and marking as read.
 */
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { launchBrowser, type Browser, type Page } from "./browser";
import { buildFixture, type Fixture } from "./fixtures/kit/build";
import { message, openReader, testEndpoint, type Probe, type ReaderPage } from "./readerPage";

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
    const calls = (await reader.calls()).filter((c) => c.what !== "start");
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

  it("says so in red when the message file is missing, and keeps the buttons that need it disabled", async () => {
    const id = await reader.put(message({ From: "ann@example.com", Subject: "Gone file" }, "x"));
    await reader.page.evaluate((i) => (window as unknown as Probe).__reader.removeFile(i), id);
    await reader.show(id);
    await reader.page.getByRole("alert").getByText("The message file is missing from this computer.").waitFor();
    for (const name of ["Forward", "Print", "Save as .eml"]) {
      expect(await reader.page.getByRole("button", { name }).isDisabled()).toBe(true);
    }
  });

  it("says the message is no longer here when its row is gone", async () => {
    await reader.show(987654321);
    await reader.page.getByText("This message is no longer here.").waitFor();
  });
});

describe("reply, forward and draft starts", () => {
  const raw = (account: string) =>
    message(
      {
        From: '"Ann Lee" <ann@example.com>',
        To: `Me <${account}@example.com>, bob@example.com`,
        Cc: "carol@example.com",
        Subject: "Trip plans",
        "Message-ID": "<trip-1@example.com>",
        "MIME-Version": "1.0",
        "Content-Type": 'multipart/mixed; boundary="b"',
      },
      ["--b", "Content-Type: text/plain; charset=utf-8", "", "Shall we go on Friday?", "--b", 'Content-Type: text/plain; name="route.txt"', "Content-Disposition: attachment", "", "A to B", "--b--", ""].join("\n"),
    );

  it.each([
    ["Reply", "reply", "Re: Trip plans", ["ann@example.com"], [], []],
    ["Reply all", "all", "Re: Trip plans", ["ann@example.com"], ["bob@example.com", "carol@example.com"], []],
    ["Forward", "forward", "Fwd: Trip plans", [], [], ["route.txt"]],
  ])("%s opens the composer answering the message", async (button, kind, subject, to, cc, attachments) => {
    await reader.account({ id: "srv2" });
    const id = await reader.put(raw("srv2"), { account: "srv2", folder: "INBOX", role: "inbox" });
    await reader.show(id);
    await reader.page.getByRole("button", { name: button, exact: true }).click();
    await expect.poll(async () => (await reader.calls()).some((c) => c.what === "start")).toBe(true);
    const start = (await reader.calls()).find((c) => c.what === "start")!.args[0] as {
      kind: string; subject: string; to: { address: string }[]; cc: { address: string }[]; html: string; inReplyTo: string | null; attachments: string[];
    };
    expect(start.kind).toBe(kind);
    expect(start.subject).toBe(subject);
    expect(start.to.map((p) => p.address)).toEqual(to);
    expect(start.cc.map((p) => p.address)).toEqual(cc);
    expect(start.attachments).toEqual(attachments);
    expect(start.html).toContain("Shall we go on Friday?");
    if (kind !== "forward") expect(start.inReplyTo).toBe("trip-1@example.com");
  });

  it("offers Continue writing on a draft and goes on with it", async () => {
    await reader.account({ id: "srv3" });
    const draft = message({ From: "srv3@example.com", To: "bob@example.com", Subject: "Half done", "Message-ID": "<draft-1@example.com>" }, "So far");
    const id = await reader.put(draft, { account: "srv3", folder: "Drafts", role: "drafts", draft: true });
    await reader.show(id);
    expect(await reader.page.getByRole("button", { name: "Reply", exact: true }).count()).toBe(0);
    await reader.page.getByRole("button", { name: "Continue writing" }).click();
    await expect.poll(async () => (await reader.calls()).find((c) => c.what === "start")?.args[0]).toMatchObject({ kind: "draft", subject: "Half done" });
  });
});

describe("attachments and saving", () => {
  const withFiles = message(
    { From: "ann@example.com", Subject: "Q3/plan:draft", "MIME-Version": "1.0", "Content-Type": 'multipart/mixed; boundary="b"' },
    ["--b", "Content-Type: text/plain", "", "See the files.", "--b", 'Content-Type: application/pdf; name="report.pdf"', "Content-Disposition: attachment", "Content-Transfer-Encoding: base64", "", "JVBERi0xLjQK", "--b", "Content-Type: image/png", "Content-Disposition: inline", "Content-ID: <logo>", "Content-Transfer-Encoding: base64", "", "iVBORw0KGgo=", "--b--", ""].join("\n"),
  );

  const saves = mkdtempSync(join(tmpdir(), "varnoke-reader-saves-"));
  afterAll(() => rmSync(saves, { recursive: true, force: true }));

  it("lists what is attached (not the inline pictures), opens and saves each, and saves the message as .eml", async () => {
    const id = await reader.put(withFiles);
    await reader.show(id);
    const item = reader.page.getByRole("listitem", { name: "report.pdf" });
    await item.waitFor();
    expect(await reader.page.getByRole("listitem").count()).toBe(1);
    expect(await item.getByText("9 B").isVisible()).toBe(true);
    await item.getByRole("button", { name: "Open" }).click();
    await expect.poll(() => testEndpoint("opened", "GET")).toHaveLength(1);
    await testEndpoint("saves", "POST", join(saves, "report.pdf"));
    await item.getByRole("button", { name: "Save" }).click();
    await reader.page.getByText("Saved").waitFor();
    expect(readFileSync(join(saves, "report.pdf"), "latin1")).toBe("%PDF-1.4\n");
    await reader.page.getByRole("button", { name: "Save as .eml" }).click();
    await expect.poll(() => testEndpoint("saves", "GET")).toEqual(["report.pdf", "Q3 plan draft.eml"]);
  });
});

describe("marks", () => {
  it("stars in a chosen colour, takes the star off, takes a tag off from its chip and the reminder off from More", async () => {
    const id = await reader.put(message({ From: "ann@example.com", Subject: "Marks" }, "x"));
    await reader.page.evaluate((i) => (window as unknown as Probe).__reader.tag(i, "$label2"), id);
    await reader.page.evaluate((i) => (window as unknown as Probe).__reader.remind(i, Date.now() + 86400000), id);
    await reader.show(id);
    const page = reader.page;
    await page.getByRole("button", { name: "Star colour" }).click();
    await page.getByRole("menuitem", { name: "Green" }).click();
    await page.getByRole("button", { name: "Unstar" }).waitFor();
    await page.getByRole("button", { name: "Star colour" }).click();
    expect(await page.getByRole("menuitem", { name: "Green" }).getByLabel("Selected").count()).toBe(1);
    await page.getByRole("menuitem", { name: "No star" }).click();
    await page.getByRole("button", { name: "Star", exact: true }).waitFor();
    await page.getByRole("button", { name: "Take Work off" }).click();
    await page.getByText("Work taken off").waitFor();
    await page.getByRole("button", { name: "Take Work off" }).waitFor({ state: "detached" });
    await page.getByRole("button", { name: "More" }).click();
    await page.getByRole("menuitem", { name: "Take the reminder off" }).click();
    await page.getByText("Reminder taken off").waitFor();
    await page.getByRole("button", { name: "More" }).click();
    await page.getByRole("menuitem", { name: "Move to…" }).waitFor();
    expect(await page.getByRole("menuitem", { name: "Take the reminder off" }).count()).toBe(0);
  });
});

describe("the sender", () => {
  it("is made a VIP and a contact, and blocked with its whole domain, from the More menu", async () => {
    await reader.account({ id: "srv4" });
    const id = await reader.put(message({ From: "Zed <zed@spam.example.net>", To: "srv4@example.com", Subject: "Offers" }, "Buy"), {
      account: "srv4",
      folder: "INBOX",
      role: "inbox",
    });
    await reader.show(id);
    const page = reader.page;
    const more = async (item: string) => {
      await page.getByRole("button", { name: "More" }).click();
      await page.getByRole("menuitem", { name: item }).click();
    };
    await more("Add Zed to VIPs");
    await page.getByText("Zed is a VIP").waitFor();
    await page.getByLabel("VIP").waitFor();
    await more("Add Zed to Contacts");
    await page.getByText("Added Zed to Contacts").waitFor();
    await page.getByRole("button", { name: "More" }).click();
    await page.getByRole("menuitem", { name: "Remove Zed from VIPs" }).waitFor();
    expect(await page.getByRole("menuitem", { name: "Add Zed to Contacts" }).count()).toBe(0);
    await page.getByRole("menuitem", { name: "Block everyone at spam.example.net" }).click();
    await page.getByText("Blocked @spam.example.net: new mail from there goes to the Trash").waitFor();
    const acts = (await reader.calls()).filter((c) => c.what === "act");
    expect(acts.map((c) => c.args)).toEqual([["delete", [id]]]);
  });
});

describe("a rule from the message", () => {
  it("opens a new rule for the sender moving to a folder of its mailbox, and is not offered without a sender", async () => {
    await reader.account({ id: "srv5" });
    await reader.put(message({ From: "shop@example.com", Subject: "Kept" }, "x"), { account: "srv5", folder: "Receipts", role: null });
    const id = await reader.put(message({ From: "Zed Shop <zed@shop.example.net>", To: "srv5@example.com", Subject: "Order" }, "Thanks"), {
      account: "srv5",
      folder: "INBOX",
      role: "inbox",
    });
    await reader.show(id);
    const page = reader.page;
    await page.getByRole("button", { name: "More" }).click();
    await page.getByRole("menuitem", { name: "Make a rule from this message…" }).click();
    const editor = page.getByRole("dialog", { name: "New rule" });
    expect(await editor.getByLabel("Rule name").inputValue()).toBe("Zed Shop");
    expect(await editor.getByLabel("Condition 1 words").inputValue()).toBe("zed@shop.example.net");
    expect(await editor.getByLabel("Action 1 folder").inputValue()).toContain("Receipts");
    await editor.getByRole("button", { name: "Make it" }).click();
    await page.getByText("Made the rule Zed Shop").waitFor();
    await expect.poll(() => editor.count()).toBe(0);

    const anonymous = await reader.put(message({ Subject: "No sender" }, "?"), { account: "srv5", folder: "INBOX", role: "inbox" });
    await reader.show(anonymous);
    await page.getByRole("heading", { name: "No sender" }).waitFor();
    await page.getByRole("button", { name: "More" }).click();
    await page.getByRole("menuitem", { name: "Copy to…" }).waitFor();
    expect(await page.getByRole("menuitem", { name: "Make a rule from this message…" }).count()).toBe(0);
  });
});

describe("keys inside the body frame", () => {
  it("passes the window's shortcuts on to the window, no other key, and cancels in the frame what the window cancels", async () => {
    const id = await reader.put(
      message({ From: "ann@example.com", Subject: "Keys", "MIME-Version": "1.0", "Content-Type": "text/html" }, "<p>Press keys here</p>"),
    );
    await reader.show(id);
    const body = reader.page.frameLocator('iframe[title="Message"]').locator("body");
    await body.getByText("Press keys here").click();
    // What the frame itself makes of each key, after the page has seen it.
    await body.evaluate((b) => {
      const win = b.ownerDocument.defaultView as Window & { __seen?: [string, boolean][] };
      win.__seen = [];
      win.addEventListener("keydown", (e) => win.__seen!.push([e.key, e.defaultPrevented]));
    });
    for (const key of ["Backspace", "Control+p", "Control+Shift+J", "3", "a", "Control+c", "Escape"]) await reader.page.keyboard.press(key);
    const keys = await reader.page.evaluate(() => (window as unknown as Probe).__reader.keys);
    expect(keys).toEqual([
      { key: "Backspace", ctrl: false, shift: false },
      { key: "p", ctrl: true, shift: false },
      { key: "J", ctrl: true, shift: true },
      { key: "3", ctrl: false, shift: false },
      { key: "Escape", ctrl: false, shift: false },
    ]);
    const seen = await body.evaluate((b) => (b.ownerDocument.defaultView as unknown as { __seen: [string, boolean][] }).__seen);
    expect(seen.filter(([key]) => key !== "Control" && key !== "Shift")).toEqual([
      ["Backspace", true],
      ["p", true],
      ["J", false],
      ["3", false],
      ["a", false],
      ["c", false],
      ["Escape", false],
    ]);
  });
});
