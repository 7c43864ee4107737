/**
 * The import and export dialog as a user clicks it, in Chromium through the
 * test host against a real Dovecot: an Inbox (one of its messages with a
 * pending reminder) exported as mbox through the scripted save dialog, read
 * by unzip, then picked again as a backup file and imported into this
 * computer, which opens the new folder.
 */
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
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

  it("says where nothing was found, and what a copy needs, in the smallest window", async () => {
    const app = await open(true, { width: 380, height: 560 });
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
      if (shots) {
        await dialog.getByRole("tab", { name: "Export" }).click();
        await dialog.getByRole("checkbox", { name: /Inbox/ }).waitFor();
        await page.screenshot({ path: join(shots, "transfer-export-dark.png") });
      }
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

  it("imports a tar.gz of two mailboxes into this computer, then the chosen one into a server mailbox with its marks", async () => {
    const tree = join(out, "backup");
    const message = (subject: string) => `From: Sam <sam@example.org>\nSubject: ${subject}\nDate: Mon, 15 Jan 2024 10:00:00 +0000\n\nBody of ${subject}.\n`;
    const files: Record<string, string> = {
      "mail/example.com/carol/cur/1705312800.M1P1.host:2,S": message("Carol seen"),
      "mail/example.com/carol/cur/1705312801.M1P1.host:2,": message("Carol new"),
      "mail/example.com/dave/cur/1705312802.M1P1.host:2,FS": message("Dave starred"),
      "mail/example.com/dave/.Sent/cur/1705312803.M1P1.host:2,S": message("Dave sent"),
    };
    for (const [path, text] of Object.entries(files)) {
      mkdirSync(join(tree, path, ".."), { recursive: true });
      writeFileSync(join(tree, path), text);
    }
    const archive = join(out, "backup.tar.gz");
    execFileSync("tar", ["-czf", archive, "-C", tree, "."]);

    const app = await open();
    const { page } = app;
    try {
      await page.getByRole("button", { name: "Import and export" }).click();
      const dialog = page.getByRole("dialog", { name: "Import and export" });
      await script("picks", archive);
      await dialog.getByRole("button", { name: /A backup file/ }).click();
      const box = dialog.getByRole("region", { name: "In backup.tar.gz" });
      for (const row of ["carol@example.com › Inbox", "dave@example.com › Inbox", "dave@example.com › Sent"]) await box.getByText(row, { exact: true }).waitFor();
      await dialog.getByRole("button", { name: "Import 4 messages" }).click();
      await dialog.waitFor({ state: "hidden" });
      await page.getByText("4 messages imported", { exact: true }).waitFor();
      const carol = await bed.store.folderPage(LOCAL_ID, "carol@example.com/Inbox", 0, 10);
      expect(carol.map((r) => [r.subject, r.seen]).sort()).toEqual([["Carol new", false], ["Carol seen", true]]);
      expect(await bed.store.folderPage(LOCAL_ID, "dave@example.com/Sent", 0, 10)).toHaveLength(1);

      // The same backup, only Dave's mailbox, into Bob's server mailbox.
      const bob = bed.servers.users[1]!;
      await page.getByRole("button", { name: "Import and export" }).click();
      await script("picks", archive);
      await dialog.getByRole("button", { name: /A backup file/ }).click();
      await dialog.getByRole("combobox", { name: "Put it in" }).selectOption({ label: `${bob.address} (copied to the server too)` });
      await dialog.getByRole("combobox", { name: "Which mailbox" }).selectOption({ label: "dave@example.com" });
      await box.getByText("dave@example.com › Sent", { exact: true }).waitFor();
      expect(await box.getByRole("listitem").filter({ hasText: /^carol/ }).count()).toBe(0);
      await dialog.getByRole("button", { name: /^ ?Import/ }).click();
      await page.getByText("2 messages imported", { exact: true }).waitFor();
      expect(imapSubjects(bed.servers, bob, "INBOX")).toContain("Dave starred");
      expect(imapSubjects(bed.servers, bob, "Sent")).toContain("Dave sent");
      // What the server kept, as the next sync brings it back.
      const bobId = (await bed.store.accounts()).find((a) => (a as { address?: string }).address === bob.address)!.id;
      await expect
        .poll(async () => (await bed.store.folderPage(bobId, "INBOX", 0, 50)).filter((r) => r.subject === "Dave starred").map((r) => [r.seen, r.flagged]), { timeout: 20000 })
        .toEqual([[true, true]]);
      expect(app.errors).toEqual([]);
    } finally {
      await app.close();
    }
  });

  it("ends a failed import with how many were stored before it, and keeps them", async () => {
    const tree = join(out, "failing");
    const first = join(tree, "cur", "1705312800.M1P1.host:2,S");
    const later = join(tree, ".Later", "cur", "1705312801.M1P1.host:2,");
    for (const file of [first, later]) {
      mkdirSync(join(file, ".."), { recursive: true });
      writeFileSync(file, "From: sam@example.org\nSubject: kept\n\nBody.\n");
    }
    const app = await open();
    const { page } = app;
    try {
      await page.getByRole("button", { name: "Import and export" }).click();
      const dialog = page.getByRole("dialog", { name: "Import and export" });
      await script("picks", tree);
      await dialog.getByRole("button", { name: /A folder/ }).click();
      await dialog.getByRole("region", { name: "In failing" }).getByText("Later", { exact: true }).waitFor();
      rmSync(later);
      await dialog.getByRole("button", { name: "Import 2 messages" }).click();
      await expect.poll(() => dialog.getByRole("alert").textContent()).toMatch(/^1 imported, then: .+/);
      expect(await bed.store.folderPage(LOCAL_ID, "failing/Inbox", 0, 10)).toHaveLength(1);
      expect(app.errors).toEqual([]);
    } finally {
      await app.close();
    }
  });

  it("keeps two source folders of one name apart, the later under a numbered name", async () => {
    const tree = join(out, "mixed");
    mkdirSync(join(tree, "cur"), { recursive: true });
    writeFileSync(join(tree, "cur", "1705312800.M1P1.host:2,S"), "From: sam@example.org\nSubject: From the Maildir\n\nBody.\n");
    writeFileSync(
      join(tree, "Inbox"),
      "From sam@example.org Mon Jan 15 10:00:00 2024\nFrom: sam@example.org\nSubject: From the mbox one\n\nBody.\n\n" +
        "From sam@example.org Mon Jan 15 11:00:00 2024\nFrom: sam@example.org\nSubject: From the mbox two\n\nBody.\n",
    );
    const app = await open();
    const { page } = app;
    try {
      await page.getByRole("button", { name: "Import and export" }).click();
      const dialog = page.getByRole("dialog", { name: "Import and export" });
      await script("picks", tree);
      await dialog.getByRole("button", { name: /A folder/ }).click();
      const box = dialog.getByRole("region", { name: "In mixed" });
      await expect.poll(() => box.getByText("Inbox", { exact: true }).count()).toBe(2);
      await dialog.getByRole("button", { name: "Import 1 messages" }).click();
      await page.getByText("3 messages imported", { exact: true }).waitFor();
      const subjects = async (path: string) => (await bed.store.folderPage(LOCAL_ID, path, 0, 10)).map((r) => r.subject).sort();
      expect(await subjects("mixed/Inbox")).toEqual(["From the Maildir"]);
      expect(await subjects("mixed/Inbox (2)")).toEqual(["From the mbox one", "From the mbox two"]);
      const here = page.getByRole("navigation", { name: "Mailboxes" }).getByRole("region", { name: "On this computer" });
      await here.getByRole("button", { name: /^Inbox \(2\)/ }).waitFor();
      expect(app.errors).toEqual([]);
    } finally {
      await app.close();
    }
  });
});
