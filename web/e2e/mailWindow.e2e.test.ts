/**
 * The main window against a real Dovecot: the sidebar's folders and counts,
 * and folder commands, each checked with the server's own LIST.
 */
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer, type Server } from "node:https";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { makeServerCertificate } from "../test/mailServers";
import { launchBrowser, openApp, shellGlobalScript, type Browser, type OpenApp, type Page } from "./browser";
import { imapFolders } from "./support/imapPeer";
import { plainMessage, resolvingShellScript, startTestBed, type TestBed } from "./support/testBed";

let browser: Browser;
let bed: TestBed;
let autoconfig: Server | null = null;
let certDir = "";

beforeAll(async () => {
  bed = await startTestBed();
  browser = await launchBrowser();
  for (const subject of ["First note", "Second note", "Third note"]) await bed.servers.deliver(plainMessage(subject));
  for (const subject of ["For Bob", "Also for Bob"]) await bed.servers.deliver(plainMessage(subject, undefined, "bob@varnoke.test"), "bob");
  await bed.addMailbox(bed.servers.users[0]!, "Alice");
  // The test domain's autoconfiguration document, over HTTPS on loopback.
  certDir = mkdtempSync(join(tmpdir(), "varnoke-autoconfig-"));
  const { cert, key } = makeServerCertificate(certDir, "ca");
  const { imap, smtp } = bed.servers;
  autoconfig = createServer({ cert: readFileSync(cert), key: readFileSync(key) }, (_req, res) => {
    res.setHeader("content-type", "application/xml");
    res.end(`<?xml version="1.0"?>
<clientConfig version="1.1"><emailProvider id="varnoke.test">
  <incomingServer type="imap"><hostname>${imap.host}</hostname><port>${imap.port}</port><socketType>STARTTLS</socketType><username>%EMAILLOCALPART%</username></incomingServer>
  <outgoingServer type="smtp"><hostname>${smtp.host}</hostname><port>${smtp.tlsPort}</port><socketType>SSL</socketType><username>%EMAILLOCALPART%</username></outgoingServer>
</emailProvider></clientConfig>`);
  });
  await new Promise<void>((r) => autoconfig!.listen(0, "127.0.0.1", () => r()));
});

afterAll(async () => {
  await new Promise<void>((r) => (autoconfig ? autoconfig.close(() => r()) : r()));
  if (certDir) rmSync(certDir, { recursive: true, force: true });
  await browser?.close();
  await bed?.stop();
});

async function open(): Promise<OpenApp> {
  const app = await openApp(browser, { host: bed.host });
  await app.page.setViewportSize({ width: 1280, height: 800 });
  return app;
}

const sidebar = (page: Page) => page.getByRole("navigation", { name: "Mailboxes" });
const folderRow = (page: Page, name: string | RegExp) => sidebar(page).getByRole("region", { name: "alice@varnoke.test" }).getByRole("button", { name });

describe("sidebar", () => {
  it("lists the mailbox's folders in folder order with the Inbox's unread count", async () => {
    const app = await open();
    try {
      const section = sidebar(app.page).getByRole("region", { name: "alice@varnoke.test" });
      await expect.poll(() => section.getByRole("button", { name: /^Inbox 3$/ }).count(), { timeout: 15000 }).toBe(1);
      const names = await section.getByRole("button").filter({ hasNotText: /^$/ }).allTextContents();
      expect(names.filter((n) => /^(Inbox|Drafts|Sent|Junk|Trash)/.test(n)).map((n) => n.replace(/\d+$/, ""))).toEqual(["Inbox", "Drafts", "Sent", "Junk", "Trash"]);
      await expect.poll(() => sidebar(app.page).getByRole("button", { name: /^Inbox 3$/ }).first().isVisible()).toBe(true);
      expect(app.errors).toEqual([]);
    } finally {
      await app.close();
    }
  });
});

describe("smart mailboxes in the sidebar", () => {
  it("opens the editor from +, shows the one made, and edits and deletes it from its menu", async () => {
    const app = await open();
    try {
      const page = app.page;
      await folderRow(page, /^Inbox/).waitFor({ timeout: 15000 });
      await sidebar(page).getByRole("button", { name: "New Smart Mailbox" }).click();
      const editor = page.getByRole("dialog", { name: "New Smart Mailbox" });
      await editor.getByLabel("Smart Mailbox name").fill("Notes");
      await editor.getByLabel("Condition 1 words").fill("note");
      await editor.getByRole("button", { name: "Make it" }).click();
      await page.getByRole("heading", { name: "Notes", exact: true }).waitFor();
      const row = sidebar(page).getByRole("button", { name: "Notes", exact: true });
      expect(await row.getAttribute("aria-current")).toBe("true");

      await row.click({ button: "right" });
      await page.getByRole("menuitem", { name: "Edit…" }).click();
      const edit = page.getByRole("dialog", { name: "Edit Notes" });
      expect(await edit.getByLabel("Condition 1 words").inputValue()).toBe("note");
      await edit.getByLabel("Smart Mailbox name").fill("All notes");
      await edit.getByRole("button", { name: "Save" }).click();
      await page.getByRole("heading", { name: "All notes", exact: true }).waitFor();

      await sidebar(page).getByRole("button", { name: "All notes", exact: true }).click({ button: "right" });
      await page.getByRole("menuitem", { name: "Delete" }).click();
      await page.getByText("Deleted the Smart Mailbox All notes. The mail in it is where it was.").waitFor();
      await expect.poll(() => sidebar(page).getByRole("button", { name: "All notes", exact: true }).count()).toBe(0);
      expect(await sidebar(page).getByRole("button", { name: /^Inbox/ }).first().getAttribute("aria-current")).toBe("true");
      expect(app.errors).toEqual([]);
    } finally {
      await app.close();
    }
  });
});

describe("adding a mailbox", () => {
  it("finds the servers by autoconfiguration, adds the mailbox and lists its folders with counts", async () => {
    const port = (autoconfig!.address() as AddressInfo).port;
    const app = await openApp(browser, { host: bed.host, script: resolvingShellScript(shellGlobalScript(), "autoconfig.varnoke.test", port) });
    const bob = bed.servers.users[1]!;
    try {
      const page = app.page;
      await page.setViewportSize({ width: 1240, height: 820 });
      await page.getByRole("button", { name: "Add a mailbox" }).click();
      const dialog = page.getByRole("dialog", { name: "Add a mailbox" });
      await dialog.getByRole("textbox", { name: "Email address" }).fill(bob.address);
      await dialog.getByRole("textbox", { name: "Email address" }).press("Enter");
      await dialog.getByLabel("Password", { exact: true }).fill(bob.password);
      await dialog.getByRole("button", { name: "Add mailbox" }).click();
      await expect.poll(() => dialog.count(), { timeout: 20000 }).toBe(0);
      const section = sidebar(page).getByRole("region", { name: bob.address });
      await expect.poll(() => section.getByRole("button", { name: /^Inbox 2$/ }).count(), { timeout: 20000 }).toBe(1);
      expect(await section.getByRole("button", { name: /^Trash/ }).count()).toBe(1);
      // Two mailboxes now: the first row spans both, with both Inboxes' unread counts.
      await expect.poll(() => sidebar(page).getByRole("button", { name: /^All inboxes 5$/ }).count()).toBe(1);
      expect(app.errors).toEqual([]);
    } finally {
      await app.close();
    }
  }, 60000);
});

async function folderDialog(page: Page, title: string) {
  const dialog = page.getByRole("dialog", { name: title });
  await dialog.waitFor();
  return dialog;
}

describe("folder commands", () => {
  it("makes, renames and deletes a folder on the server", async () => {
    const app = await open();
    const alice = bed.servers.users[0]!;
    try {
      const page = app.page;
      await folderRow(page, /^Inbox/).waitFor({ timeout: 15000 });
      await sidebar(page).getByRole("button", { name: "New folder in alice@varnoke.test" }).click();
      let dialog = await folderDialog(page, "New folder");
      await dialog.getByRole("textbox", { name: "Folder name" }).fill("  Projekte Ελλάδα & Co  ");
      await dialog.getByRole("button", { name: "Make folder" }).click();
      await page.getByRole("status").filter({ hasText: "Made the folder Projekte Ελλάδα & Co" }).waitFor();
      await expect.poll(() => imapFolders(bed.servers, alice)).toContain("Projekte &A5UDuwO7A6wDtAOx- &- Co");
      await expect.poll(() => page.getByRole("heading", { name: "Projekte Ελλάδα & Co" }).count()).toBe(1);

      await folderRow(page, "Projekte Ελλάδα & Co").click({ button: "right" });
      await page.getByRole("menu", { name: "Folder" }).getByRole("menuitem", { name: "Rename…" }).click();
      dialog = await folderDialog(page, "Rename Projekte Ελλάδα & Co");
      const field = dialog.getByRole("textbox", { name: "Folder name" });
      expect(await field.inputValue()).toBe("Projekte Ελλάδα & Co");
      await field.fill("Ideas");
      await field.press("Enter");
      await page.getByRole("status").filter({ hasText: "Renamed to Ideas" }).waitFor();
      await expect.poll(() => imapFolders(bed.servers, alice)).toContain("Ideas");
      expect(imapFolders(bed.servers, alice)).not.toContain("Projekte &A5UDuwO7A6wDtAOx- &- Co");

      await folderRow(page, "Ideas").click({ button: "right" });
      await page.getByRole("menuitem", { name: "Delete…" }).click();
      dialog = await folderDialog(page, "Delete the folder Ideas?");
      expect(await dialog.textContent()).toContain("The folder and 0 messages are deleted from the server and from this computer. It cannot be undone.");
      await dialog.getByRole("button", { name: "Delete folder" }).click();
      await page.getByRole("status").filter({ hasText: "Deleted the folder Ideas" }).waitFor();
      await expect.poll(() => imapFolders(bed.servers, alice)).not.toContain("Ideas");
      await expect.poll(() => folderRow(page, "Ideas").count()).toBe(0);
      expect(app.errors).toEqual([]);
    } finally {
      await app.close();
    }
  });

  it.each([
    ["an existing name", "Trash", /^There is a folder with that name already\.$/],
    ["an existing name in other letters", "trash", /^There is a folder with that name already\.$/],
    ["the delimiter", "a.b", /^A folder name cannot have “\.” in it here\.$/],
    ["a name the server refuses", "a/b", /^The server would not make that folder \(.+\)\.$/],
  ])("refuses %s inside the dialog and changes nothing", async (_, name, text) => {
    const app = await open();
    const alice = bed.servers.users[0]!;
    try {
      const page = app.page;
      await folderRow(page, /^Inbox/).waitFor({ timeout: 15000 });
      const before = imapFolders(bed.servers, alice);
      const section = sidebar(page).getByRole("region", { name: "alice@varnoke.test" });
      const rows = await section.getByRole("button").count();
      await sidebar(page).getByRole("button", { name: "New folder in alice@varnoke.test" }).click();
      const dialog = await folderDialog(page, "New folder");
      await dialog.getByRole("textbox", { name: "Folder name" }).fill(name);
      await dialog.getByRole("button", { name: "Make folder" }).click();
      await expect.poll(() => dialog.getByRole("alert").textContent()).toMatch(text);
      expect(await dialog.getByRole("textbox", { name: "Folder name" }).inputValue()).toBe(name);
      expect(imapFolders(bed.servers, alice)).toEqual(before);
      await dialog.getByRole("button", { name: "Cancel" }).click();
      expect(await section.getByRole("button").count()).toBe(rows);
    } finally {
      await app.close();
    }
  });

  it("offers no Rename or Delete for a folder with a role", async () => {
    const app = await open();
    try {
      await folderRow(app.page, /^Trash/).click({ button: "right", timeout: 15000 });
      const menu = app.page.getByRole("menu", { name: "Folder" });
      expect(await menu.getByRole("menuitem", { name: "Rename…" }).isDisabled()).toBe(true);
      expect(await menu.getByRole("menuitem", { name: "Delete…" }).isDisabled()).toBe(true);
      await app.page.keyboard.press("Escape");
      await expect.poll(() => menu.count()).toBe(0);
    } finally {
      await app.close();
    }
  });
});
