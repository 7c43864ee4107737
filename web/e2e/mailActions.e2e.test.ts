/**
 * Acting on messages in the main window as a user does, against a real
 * Dovecot: Delete and Undo by key, conversations as one, drags onto
 * folders, and keys that must do nothing where one types or under a dialog.
 * What the server holds is read back with an independent IMAP client.
 */
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser, openApp, type Browser, type OpenApp, type Page } from "./browser";
import { dropFiles } from "./support/fileDrag";
import { imapCreate, imapSubjects } from "./support/imapPeer";
import { plainMessage, startTestBed, type TestBed } from "./support/testBed";
import type { MailUser } from "../test/mailServers";

let browser: Browser;
let bed: TestBed;
let alice: MailUser;

const reply = (subject: string, parent: string) =>
  plainMessage(`Re: ${subject}`).replace(/\r\n\r\n/, `\r\nIn-Reply-To: ${parent}\r\nReferences: ${parent}\r\n\r\n`);

beforeAll(async () => {
  bed = await startTestBed();
  browser = await launchBrowser();
  alice = bed.servers.users[0]!;
  for (const s of ["Undo A", "Undo B", "Undo C", "Drag me", "Copy me", "Stay put", "Pick me", "Send over"]) await bed.servers.deliver(plainMessage(s));
  const start = plainMessage("Thread talk").replace(/Message-ID: .*/, "Message-ID: <thread-talk@example.org>");
  await bed.servers.deliver(start);
  await bed.servers.deliver(reply("Thread talk", "<thread-talk@example.org>"));
  imapCreate(bed.servers, alice, "Keep");
  await bed.addMailbox(alice, "Alice");
  await bed.addMailbox(bed.servers.users[1]!, "Bob");
});

afterAll(async () => {
  await browser?.close();
  await bed?.stop();
});

async function open(): Promise<OpenApp> {
  const app = await openApp(browser, { host: bed.host });
  await app.page.setViewportSize({ width: 1240, height: 820 });
  await row(app.page, "Undo A").waitFor({ timeout: 20000 });
  return app;
}

const list = (page: Page) => page.getByRole("listbox");
const row = (page: Page, subject: string) => list(page).getByRole("option", { name: new RegExp(`, ${subject}(,|$)`) });
const notice = (page: Page, text: string) => page.getByRole("region", { name: "Notifications" }).getByText(text, { exact: true });
const inbox = () => imapSubjects(bed.servers, alice, "INBOX");
const trash = () => imapSubjects(bed.servers, alice, "Trash");
/** The subjects of the selected rows. */
const selected = (page: Page) =>
  list(page)
    .getByRole("option", { selected: true })
    .evaluateAll((rows) => rows.map((r) => (r.getAttribute("aria-label") ?? "").split(", ")[1]));

describe("Delete and Undo", () => {
  it("moves a message to the Trash, selects the next one, and Ctrl+Z puts it back on the server", async () => {
    const app = await open();
    try {
      const page = app.page;
      await row(page, "Undo B").click();
      await page.keyboard.press("Delete");
      await notice(page, "Moved to Trash").waitFor();
      await expect.poll(() => selected(page)).toEqual(["Undo A"]);
      await expect.poll(() => row(page, "Undo B").count()).toBe(0);
      await expect.poll(trash, { timeout: 15000 }).toContain("Undo B");
      expect(inbox()).not.toContain("Undo B");

      await page.keyboard.press("Control+z");
      await expect.poll(() => selected(page)).toEqual(["Undo B"]);
      await expect.poll(inbox, { timeout: 15000 }).toContain("Undo B");
      expect(trash()).not.toContain("Undo B");

      // The one step is used up: a second Ctrl+Z changes nothing.
      await page.keyboard.press("Control+z");
      await page.waitForTimeout(300);
      expect(await selected(page)).toEqual(["Undo B"]);
      expect(app.errors).toEqual([]);
    } finally {
      await app.close();
    }
  });

  it("deletes every message of a conversation row and Undo brings them all back", async () => {
    const app = await open();
    try {
      const page = app.page;
      const thread = list(page).getByRole("option", { name: /Thread talk, 2 messages/ });
      await thread.click();
      await page.keyboard.press("Backspace");
      await notice(page, "Moved to Trash — 2 messages").waitFor();
      await expect.poll(trash, { timeout: 15000 }).toEqual(expect.arrayContaining(["Thread talk", "Re: Thread talk"]));
      await page.getByRole("region", { name: "Notifications" }).getByRole("button", { name: "Undo" }).click();
      await expect.poll(inbox, { timeout: 15000 }).toEqual(expect.arrayContaining(["Thread talk", "Re: Thread talk"]));
      expect(trash()).not.toContain("Thread talk");
      await expect.poll(() => thread.count()).toBe(1);
    } finally {
      await app.close();
    }
  });
});

describe("dragging rows onto folders", () => {
  const keep = (page: Page) => page.getByRole("navigation", { name: "Mailboxes" }).getByRole("button", { name: /^Keep/ });

  it("moves a dragged row into the folder, and copies it with Ctrl held", async () => {
    const app = await open();
    try {
      const page = app.page;
      await row(page, "Drag me").dragTo(keep(page));
      await notice(page, "Moved to Keep").waitFor();
      await expect.poll(() => imapSubjects(bed.servers, alice, "Keep"), { timeout: 15000 }).toContain("Drag me");
      expect(inbox()).not.toContain("Drag me");

      await page.keyboard.down("Control");
      await row(page, "Copy me").dragTo(keep(page));
      await page.keyboard.up("Control");
      await notice(page, "Copied to Keep").waitFor();
      await expect.poll(() => imapSubjects(bed.servers, alice, "Keep"), { timeout: 15000 }).toContain("Copy me");
      expect(inbox()).toContain("Copy me");
      expect(app.errors).toEqual([]);
    } finally {
      await app.close();
    }
  });

  it("ignores a drop of our type whose data is not a list of ids", async () => {
    const app = await open();
    try {
      const page = app.page;
      const before = imapSubjects(bed.servers, alice, "Keep");
      const prevented = await keep(page).evaluate((target) =>
        ["[1, \"x\"]", "{", "[]", "[-3]"].map((data) => {
          const dt = new DataTransfer();
          dt.setData("application/x-varnoke-mail", data);
          target.dispatchEvent(new DragEvent("dragover", { dataTransfer: dt, bubbles: true, cancelable: true }));
          const drop = new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true });
          target.dispatchEvent(drop);
          return drop.defaultPrevented;
        }),
      );
      expect(prevented).toEqual([true, true, true, true]);
      await page.waitForTimeout(500);
      expect(await page.getByRole("region", { name: "Notifications" }).getByRole("status").count()).toBe(0);
      expect(imapSubjects(bed.servers, alice, "Keep")).toEqual(before);
      expect(app.errors).toEqual([]);
    } finally {
      await app.close();
    }
  });
});

describe("keys that must do nothing", () => {
  it("leaves the selection alone while typing in the search box or under a dialog", async () => {
    const app = await open();
    try {
      const page = app.page;
      await row(page, "Stay put").click();
      const search = page.getByRole("searchbox", { name: "Search all mail" }).or(page.getByRole("textbox", { name: "Search all mail" }));
      await search.click();
      await page.keyboard.press("Delete");
      await page.keyboard.press("Control+a");
      await page.keyboard.press("ArrowDown");

      await page.getByRole("button", { name: "Settings" }).click();
      await page.getByRole("dialog").first().waitFor();
      await page.keyboard.press("Delete");
      await page.keyboard.press("Shift+Delete");
      await page.keyboard.press("Escape");
      await expect.poll(() => page.getByRole("dialog").count()).toBe(0);

      await page.waitForTimeout(500);
      expect(await selected(page)).toEqual(["Stay put"]);
      expect(await row(page, "Stay put").count()).toBe(1);
      expect(await page.getByRole("region", { name: "Notifications" }).getByRole("status").count()).toBe(0);
      expect(inbox()).toContain("Stay put");
    } finally {
      await app.close();
    }
  });
});

describe("files dropped on the window", () => {
  it("refuses a file above 200 MiB by name, before reading it, and starts a message with the others", async () => {
    const app = await open();
    try {
      const page = app.page;
      const files = [
        { name: "notes.txt", text: "the notes" },
        { name: "huge.iso", text: "", size: 300 * 1048576 },
      ];
      expect(await dropFiles(page, files, { x: 700, y: 400 })).toBe(true);
      await page.getByRole("alert").filter({ hasText: "huge.iso is too big to send by email (300 MB)." }).waitFor();
      const composer = page.getByRole("dialog", { name: "New message" });
      await composer.waitFor();
      const attached = await composer.getByRole("list", { name: "Attachments" }).innerText();
      expect(attached).toContain("notes.txt");
      expect(attached).not.toContain("huge.iso");
    } finally {
      await app.close();
    }
  });

  it("takes no drop while the Contacts tab shows", async () => {
    const app = await open();
    try {
      const page = app.page;
      await page.getByRole("tab", { name: "Contacts" }).click();
      await dropFiles(page, [{ name: "card.txt", text: "x" }], { x: 700, y: 400 }, ["enter"]);
      await page.waitForTimeout(200);
      expect(await page.getByText("Drop to attach to a new message").count()).toBe(0);
    } finally {
      await app.close();
    }
  });
});

describe("the move and copy picker", () => {
  it("moves by the context menu into a folder of the same mailbox, filtered by typing", async () => {
    const app = await open();
    try {
      const page = app.page;
      await row(page, "Pick me").click({ button: "right" });
      await page.getByRole("menu", { name: "Message" }).getByRole("menuitem", { name: "Move to…" }).click();
      const picker = page.getByRole("dialog", { name: "Move this message to" });
      await picker.getByRole("textbox", { name: "Folder" }).fill("kee");
      expect(await picker.getByRole("group").getByRole("button").allInnerTexts()).toEqual(["Keep"]);
      await picker.getByRole("textbox", { name: "Folder" }).press("Enter");
      await notice(page, "Moved to Keep").waitFor();
      await expect.poll(() => imapSubjects(bed.servers, alice, "Keep"), { timeout: 15000 }).toContain("Pick me");
    } finally {
      await app.close();
    }
  });

  it("copies into another mailbox, which the server of that mailbox then holds", async () => {
    const app = await open();
    const bob = bed.servers.users[1]!;
    try {
      const page = app.page;
      await row(page, "Send over").click({ button: "right" });
      await page.getByRole("menuitem", { name: "Copy to…" }).click();
      const picker = page.getByRole("dialog", { name: "Copy this message to" });
      await picker.getByRole("group", { name: bob.address }).getByRole("button", { name: "Inbox" }).click();
      await notice(page, `Copied to Inbox in ${bob.address}`).waitFor({ timeout: 15000 });
      await expect.poll(() => imapSubjects(bed.servers, bob, "INBOX"), { timeout: 15000 }).toContain("Send over");
      expect(inbox()).toContain("Send over");
    } finally {
      await app.close();
    }
  });
});
