/**
 * The Contacts tab in Chromium over the test host's real store: importing
 * by the chooser and by a drop, searching, the editor with its error lines,
 * groups, writing, exporting through the scripted save dialog, the picture
 * scaler on a real canvas, and deleting in two clicks.
 */
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { inject } from "vitest";
import ICAL from "ical.js";
import { launchBrowser, shellGlobalScript, type Browser, type Page } from "./browser";
import { buildFixture, type Fixture } from "./fixtures/kit/build";
import type { ContactsProbe } from "./fixtures/contacts/main";

let browser: Browser;
let fixture: Fixture;
const out = mkdtempSync(join(tmpdir(), "varnoke-contacts-"));
beforeAll(async () => {
  [browser, fixture] = await Promise.all([launchBrowser(), buildFixture(`${import.meta.dirname}/fixtures/contacts`)]);
}, 120000);
afterAll(async () => {
  // The host is shared with the other browser tests: leave its address book empty.
  const host = inject("host");
  await fetch(`${host.base}/ipc/db_batch`, {
    method: "POST",
    headers: { "x-varnoke-token": host.token, "content-type": "application/json" },
    body: JSON.stringify({ statements: ["people", "people_emails", "contact_groups", "contact_group_members"].map((t) => ({ sql: `delete from ${t}`, params: [] })) }),
  });
  await browser?.close();
  fixture?.remove();
  rmSync(out, { recursive: true, force: true });
});

type Probe = { __contacts: ContactsProbe };

const testdata = join(import.meta.dirname, "../src/lib/contacts/testdata");
const v30 = readFileSync(join(testdata, "valid/v30-address-book.vcf"));

async function testApi(method: "GET" | "POST" | "DELETE", kind: string, body?: unknown): Promise<unknown> {
  const host = inject("host");
  const response = await fetch(`${host.base}/__test/${kind}`, {
    method,
    headers: { "x-varnoke-token": host.token },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return method === "GET" ? response.json() : null;
}

async function openTab(opts: { width?: number; height?: number; dark?: boolean } = {}): Promise<{ page: Page; errors: string[]; close: () => Promise<void> }> {
  const host = inject("host");
  const context = await browser.newContext({
    viewport: { width: opts.width ?? 1100, height: opts.height ?? 760 },
    extraHTTPHeaders: { "x-varnoke-token": host.token },
    colorScheme: opts.dark ? "dark" : "light",
  });
  await context.addInitScript({ content: shellGlobalScript() });
  const page = await context.newPage();
  page.setDefaultTimeout(10000);
  const errors: string[] = [];
  page.on("pageerror", (e) => errors.push(e.message));
  await fixture.serve(page, host.base);
  await page.goto(`${host.base}/__fixture/index.html${opts.dark ? "?dark=1" : ""}`);
  await page.waitForFunction(() => (window as unknown as Probe).__contacts?.ready === true);
  await page.evaluate(() => (window as unknown as Probe).__contacts.reset());
  return { page, errors, close: () => context.close() };
}

const notice = (page: Page, text: string) => page.getByText(text, { exact: true }).waitFor();

/** Imports files through the chooser. */
async function choose(page: Page, files: { name: string; mimeType: string; buffer: Buffer }[]) {
  await page.getByTestId("contacts-import").setInputFiles(files);
}

/** Drags files over the tab and drops them, as a file manager would. */
async function drop(page: Page, files: { name: string; type: string; text: string }[], overlayCheck = false) {
  const target = page.getByRole("region", { name: "People" });
  const handle = await page.evaluateHandle((list) => {
    const dt = new DataTransfer();
    for (const f of list) dt.items.add(new File([f.text], f.name, { type: f.type }));
    return dt;
  }, files);
  await target.dispatchEvent("dragenter", { dataTransfer: handle });
  await target.dispatchEvent("dragover", { dataTransfer: handle });
  if (overlayCheck) await page.getByText("Drop vCard or CSV files to put them in Contacts").waitFor();
  await target.dispatchEvent("drop", { dataTransfer: handle });
}

const people = (page: Page) => page.getByRole("list", { name: "Contacts" }).getByRole("button");

describe("the Contacts tab", () => {
  it("imports by the chooser and by a drop, refuses other files, and searches two words", async () => {
    const { page, errors, close } = await openTab();
    try {
      await page.getByText("No contacts yet. Make one, import a .vcf, or add a sender from a message (More → Add to Contacts).").waitFor();
      await choose(page, [{ name: "cards.vcf", mimeType: "text/vcard", buffer: v30 }]);
      await notice(page, "Contacts imported: 2 added, 3 groups made");
      await expect.poll(() => people(page).count()).toBe(2);
      await page.getByRole("button", { name: /Book Club/ }).waitFor();

      await drop(page, [{ name: "scan.pdf", type: "application/pdf", text: "%PDF-1.4" }]);
      await notice(page, "Only vCard (.vcf) and CSV files can be put in Contacts.");

      const card = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ana María López\r\nEMAIL:ana@lopez.example\r\nEND:VCARD\r\n";
      const again = readFileSync(join(testdata, "valid/v30-address-book.vcf"), "utf8");
      await drop(
        page,
        [
          { name: "scan.pdf", type: "application/pdf", text: "%PDF-1.4" },
          { name: "ana.vcf", type: "", text: card + again },
        ],
        true,
      );
      await notice(page, "Contacts imported: 2 added, 1 already here, brought up to date");
      expect(await page.getByText("Drop vCard or CSV files to put them in Contacts").count()).toBe(0);
      await expect.poll(() => people(page).count()).toBe(4);

      await page.getByRole("searchbox", { name: "Search contacts" }).fill("ana lop");
      await expect.poll(() => people(page).count()).toBe(1);
      await people(page).getByText("Ana María López").waitFor();
      await page.getByRole("searchbox", { name: "Search contacts" }).fill("siob o'b");
      await expect.poll(() => people(page).count()).toBe(1);
      await page.getByRole("searchbox", { name: "Search contacts" }).fill("ana smith");
      await page.getByText("Nobody matches.").waitFor();
      expect(errors).toEqual([]);
    } finally {
      await close();
    }
  });

  it("makes, renames and deletes a group; a new contact starts in it; the editor shows its error lines; writing calls back", async () => {
    const { page, errors, close } = await openTab();
    try {
      await page.getByText("None yet. A group can be written to in one go.").waitFor();
      await page.getByRole("button", { name: "New group" }).click();
      const dialog = page.getByRole("dialog", { name: "New group" });
      expect(await dialog.getByRole("button", { name: "Make it" }).isDisabled()).toBe(true);
      await dialog.getByRole("textbox", { name: "Group name" }).fill("  Project partners ");
      await dialog.getByRole("button", { name: "Make it" }).click();
      await notice(page, "Made the group Project partners");
      await page.getByText("Nobody in this group yet: add people from their card (Edit → Groups).").waitFor();

      await page.getByRole("button", { name: "New contact" }).click();
      const editor = page.getByRole("form", { name: "New contact" });
      expect(await editor.getByRole("checkbox", { name: "Project partners" }).isChecked()).toBe(true);
      await editor.getByRole("button", { name: "Add", exact: true }).click();
      await editor.getByRole("alert").getByText("Give them a name or an email address.").waitFor();
      await editor.getByRole("textbox", { name: "Name" }).fill("Lena Berg");
      expect(await editor.getByRole("alert").count()).toBe(0);
      await page.getByRole("form", { name: "Edit Lena Berg" }).getByRole("textbox", { name: "Email address" }).fill("lena@berg");
      await page.getByRole("textbox", { name: "Birthday" }).fill("31/04");
      await page.getByRole("button", { name: "Add", exact: true }).click();
      await page.getByText('"31/04" is not a date.').waitFor();
      await page.getByRole("textbox", { name: "Birthday" }).fill("15/03");
      await page.getByRole("button", { name: "Add", exact: true }).click();
      await page.getByText('"lena@berg" is not an email address.').waitFor();
      await page.getByRole("textbox", { name: "Email address" }).fill("Lena@Berg.example");
      await page.getByRole("button", { name: "Add a phone number" }).click();
      await page.getByRole("textbox", { name: "Phone number" }).fill("+46 70 000 00 00");
      await page.getByRole("combobox", { name: "Phone label" }).selectOption("mobile");
      await page.getByRole("button", { name: "Add", exact: true }).click();
      await notice(page, "Added Lena Berg to Contacts");

      const card = page.getByRole("article", { name: "Lena Berg" });
      await card.getByText("lena@berg.example").waitFor();
      expect(await card.getByText("Mobile").count()).toBe(1);
      expect(await card.getByText("15 March").or(card.getByText("March 15")).count()).toBe(1);
      await card.getByRole("button", { name: "Write", exact: true }).click();
      await card.getByTitle("Write to lena@berg.example").click();
      await page.getByRole("button", { name: "Write", exact: true }).first().click();
      const writes = await page.evaluate(() => (window as unknown as Probe).__contacts.writes);
      expect(writes).toEqual([
        [{ name: "Lena Berg", address: "lena@berg.example" }],
        [{ name: "Lena Berg", address: "lena@berg.example" }],
        [{ name: "Lena Berg", address: "lena@berg.example" }],
      ]);

      await page.getByRole("button", { name: "Rename" }).click();
      const rename = page.getByRole("dialog", { name: "Rename the group" });
      await rename.getByRole("textbox", { name: "Group name" }).fill("Partners");
      await rename.getByRole("button", { name: "Rename" }).click();
      await notice(page, "Renamed the group to Partners");
      await page.getByRole("heading", { name: "Partners" }).waitFor();

      await card.getByRole("button", { name: "Edit" }).click();
      await page.getByRole("textbox", { name: "Company" }).fill("Berg AB");
      await page.getByRole("button", { name: "Save" }).click();
      await notice(page, "Saved Lena Berg");

      await page.getByRole("button", { name: "Delete the group (its people stay)" }).click();
      await notice(page, "Deleted the group Partners; its people are still in Contacts");
      await expect.poll(() => people(page).count()).toBe(1);

      await page.getByRole("button", { name: "Delete", exact: true }).click();
      const confirm = page.getByRole("button", { name: "Delete Lena Berg for good" });
      await confirm.waitFor();
      expect(await people(page).count()).toBe(1);
      await confirm.click();
      await notice(page, "Deleted Lena Berg from Contacts");
      await page.getByText("Choose someone to see their card.").waitFor();
      expect(errors).toEqual([]);
    } finally {
      await close();
    }
  });

  it("exports a group under its name with _ for the slash, and nobody from an empty group", async () => {
    const { page, errors, close } = await openTab();
    try {
      await testApi("DELETE", "saves");
      await choose(page, [{ name: "cards.vcf", mimeType: "text/vcard", buffer: v30 }]);
      await notice(page, "Contacts imported: 2 added, 3 groups made");
      await page.getByRole("button", { name: "New group" }).click();
      await page.getByRole("textbox", { name: "Group name" }).fill("Empty/none");
      await page.getByRole("button", { name: "Make it" }).click();
      await page.getByRole("button", { name: "Export this group" }).click();
      await notice(page, "Nobody to export.");
      expect(await testApi("GET", "saves")).toEqual([]);

      await page.getByRole("button", { name: /^Book Club/ }).click();
      await page.getByRole("button", { name: "Rename" }).click();
      await page.getByRole("textbox", { name: "Group name" }).fill("Club A/B");
      await page.getByRole("button", { name: "Rename", exact: true }).last().click();
      await notice(page, "Renamed the group to Club A/B");
      const target = join(out, "club.vcf");
      await testApi("POST", "saves", target);
      await page.getByRole("button", { name: "Export this group" }).click();
      await notice(page, "Exported 2 contacts");
      expect(await testApi("GET", "saves")).toEqual(["Club A_B.vcf"]);
      const parsed: unknown[] = ICAL.parse(readFileSync(target, "utf8"));
      const names = parsed.map((c) => new ICAL.Component(c as unknown[]).getFirstPropertyValue("fn"));
      expect(names).toEqual(["No Mail Person", "Siobhán O'Brien"]);
      expect(errors).toEqual([]);
    } finally {
      await close();
    }
  });

  it("scales pictures on a canvas and refuses a file that is none", async () => {
    const { page, close } = await openTab();
    try {
      const scale = (w: number, h: number, transparent: boolean) =>
        page.evaluate(([w, h, t]) => (window as unknown as Probe).__contacts.scale(w, h, t), [w, h, transparent] as const);
      expect(await scale(1024, 512, false)).toMatchObject({ type: "image/jpeg", width: 256, height: 128 });
      expect(await scale(100, 50, false)).toMatchObject({ type: "image/jpeg", width: 100, height: 50 });
      const clear = await scale(40, 40, true);
      expect(clear.corner.slice(0, 3).every((c) => c > 245)).toBe(true);
      expect(await scale(1000, 1, false)).toMatchObject({ width: 256, height: 1 });

      await page.getByRole("button", { name: "New contact" }).click();
      await page.getByTestId("contact-picture").setInputFiles({ name: "notes.txt", mimeType: "text/plain", buffer: Buffer.from("hello") });
      await page.getByText("That file is not a picture this app can read.").waitFor();
    } finally {
      await close();
    }
  });
});
