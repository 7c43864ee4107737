/**
 * The import and export dialog as a user clicks it, in Chromium through the
 * test host against a real Dovecot: an Inbox (one of its messages with a
 * pending reminder) exported as mbox through the scripted save dialog, read
 * by unzip, then picked again as a backup file and imported into this
 * computer, which opens the new folder.
 */
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { LOCAL_ID } from "../src/lib/accounts/account";
import { launchBrowser, openApp, type Browser, type OpenApp } from "./browser";
import { imapFolders, imapSubjects } from "./support/imapPeer";
import { plainMessage, startTestBed, type TestBed } from "./support/testBed";

let browser: Browser;
let bed: TestBed;
let accountId = "";
const out = mkdtempSync(join(tmpdir(), "varnoke-transfer-e2e-"));
const shots = process.env.VARNOKE_SHOTS;

beforeAll(async () => {
  bed = await startTestBed();
  browser = await launchBrowser();
  for (const subject of ["First note", "Second note", "Third note"]) await bed.servers.deliver(plainMessage(subject));
  accountId = (await bed.addMailbox(bed.servers.users[0]!, "Alice")).id;
  await bed.addMailbox(bed.servers.users[1]!, "Bob");
}, 120000);

afterAll(async () => {
  await browser?.close();
  await bed?.stop();
  rmSync(out, { recursive: true, force: true });
});

async function script(kind: string, answer: unknown) {
  await fetch(`${bed.host.base}/__test/${kind}`, { method: "POST", headers: { "x-varnoke-token": bed.host.token }, body: JSON.stringify(answer) });
}

async function open(dark = false, size = { width: 1280, height: 800 }): Promise<OpenApp> {
  const app = await openApp(browser, { host: bed.host });
  await app.page.setViewportSize(size);
  // The theme is chosen as the page starts.
  await app.page.emulateMedia({ colorScheme: dark ? "dark" : "light" });
  await app.page.reload();
  return app;
}

async function inboxRows() {
  const folders = await bed.store.folders(accountId);
  const inbox = folders.find((f) => f.path.toUpperCase() === "INBOX");
  return inbox ? bed.store.folderPage(accountId, inbox.path, 0, 100) : [];
}

describe("the import and export dialog", () => {
  it("exports an Inbox with a reminded message as mbox and imports the archive back into this computer", async () => {
    const app = await open();
    const { page } = app;
    try {
      await expect.poll(async () => (await inboxRows()).length, { timeout: 20000 }).toBe(3);
      const [first] = await inboxRows();
      await bed.store.setRemind([first.id], Date.now() + 86_400_000);

      await page.getByRole("button", { name: "Import and export" }).click();
      const dialog = page.getByRole("dialog", { name: "Import and export" });
      await dialog.getByRole("tab", { name: "Export" }).click();
      await expect.poll(() => dialog.getByRole("checkbox", { name: /Inbox/ }).isChecked()).toBe(true);
      await dialog.getByRole("radio", { name: /^mbox/ }).check();
      if (shots) await page.screenshot({ path: join(shots, "transfer-export-light.png") });
      const target = join(out, "alice.zip");
      await script("saves", target);
      await dialog.getByRole("button", { name: "Export as a .zip" }).click();
      await page.getByText("3 messages exported", { exact: true }).waitFor();
      const mbox = execFileSync("unzip", ["-p", target, "Inbox.mbox"]).toString();
      expect(mbox.match(/^From /gm)).toHaveLength(3);
      expect(mbox).toContain("Subject: First note");

      await dialog.getByRole("tab", { name: "Import" }).click();
      await script("picks", target);
      await dialog.getByRole("button", { name: /A backup file/ }).click();
      await dialog.getByRole("region", { name: "In alice.zip" }).getByText("Inbox", { exact: true }).waitFor();
      if (shots) await page.screenshot({ path: join(shots, "transfer-import-light.png") });
      await expect(dialog.getByRole("combobox", { name: "Put it in" }).inputValue()).resolves.toBe(LOCAL_ID);
      await dialog.getByRole("button", { name: /^ ?Import$/ }).click();
      await dialog.waitFor({ state: "hidden" });
      await page.getByText("3 messages imported", { exact: true }).waitFor();
      const back = await bed.store.folderPage(LOCAL_ID, "alice/Inbox", 0, 100);
      expect(back.map((r) => r.subject).sort()).toEqual(["First note", "Second note", "Third note"]);
      expect(app.errors).toEqual([]);
    } finally {
      await app.close();
    }
  });

  it("says where nothing was found, and what a copy needs", async () => {
    const app = await open(true);
    const { page } = app;
    try {
      await page.getByRole("button", { name: "Import and export" }).click();
      const dialog = page.getByRole("dialog", { name: "Import and export" });
      await script("picks", out);
      await dialog.getByRole("button", { name: /A folder/ }).click();
      await dialog
        .getByRole("alert")
        .getByText("No mail found there. Pick a Maildir folder (with cur and new inside), an .mbox file, or .eml files.")
        .waitFor();
      if (shots) await page.screenshot({ path: join(shots, "transfer-import-dark.png") });
      await dialog.getByRole("tab", { name: "Copy to another mailbox" }).click();
      await expect.poll(() => dialog.getByRole("textbox", { name: "Into the folder" }).inputValue()).toBe("INBOX");
      if (shots) await page.screenshot({ path: join(shots, "transfer-copy-dark.png") });
      expect(app.errors).toEqual([]);
    } finally {
      await app.close();
    }
  });

  it("copies a folder between two server mailboxes, the reminded message too", async () => {
    const app = await open(false, { width: 900, height: 600 });
    const { page } = app;
    const [alice, bob] = bed.servers.users;
    try {
      await page.getByRole("button", { name: "Import and export" }).click();
      const dialog = page.getByRole("dialog", { name: "Import and export" });
      await dialog.getByRole("tab", { name: "Copy to another mailbox" }).click();
      await dialog.getByRole("combobox", { name: "From" }).selectOption({ label: alice!.address });
      await dialog.getByRole("combobox", { name: "To" }).selectOption({ label: bob!.address });
      await dialog.getByRole("textbox", { name: "Into the folder" }).fill("From Alice");
      if (shots) await page.screenshot({ path: join(shots, "transfer-copy-small.png") });
      await dialog.getByRole("button", { name: "Copy", exact: true }).click();
      await page.getByText("3 messages copied", { exact: true }).waitFor();
      expect(imapFolders(bed.servers, bob!)).toContain("From Alice");
      expect(imapSubjects(bed.servers, bob!, "From Alice").sort()).toEqual(["First note", "Second note", "Third note"]);
      expect(app.errors).toEqual([]);
    } finally {
      await app.close();
    }
  });
});
