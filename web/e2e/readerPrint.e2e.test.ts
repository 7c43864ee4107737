/**
 * Printing the open message in Chromium: the page printed to PDF holds only
 * the print copy (subject, the header lines, the body as shown), read back
 * with pdftotext; the Print button asks the shell to print.
 */
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { launchBrowser, type Browser } from "./browser";
import { buildFixture, type Fixture } from "./fixtures/kit/build";
import { message, openReader, testEndpoint, type ReaderPage } from "./readerPage";

let browser: Browser;
let fixture: Fixture;
const dir = mkdtempSync(join(tmpdir(), "varnoke-print-"));
beforeAll(async () => {
  [browser, fixture] = await Promise.all([launchBrowser(), buildFixture(`${import.meta.dirname}/fixtures/reader`)]);
}, 120000);
afterAll(async () => {
  await browser?.close();
  fixture?.remove();
  rmSync(dir, { recursive: true, force: true });
});

let reader: ReaderPage;
beforeEach(async () => {
  reader = await openReader(browser, fixture);
  await testEndpoint("prints", "DELETE");
  return async () => {
    expect(reader.errors).toEqual([]);
    await reader.close();
  };
});

async function printedText(): Promise<string> {
  const pdf = join(dir, "page.pdf");
  writeFileSync(pdf, await reader.page.pdf({ format: "A4" }));
  return execFileSync("pdftotext", ["-layout", pdf, "-"], { encoding: "utf8" }).replace(/[ \t]+/g, " ");
}

const withAttachment = message(
  {
    From: '"Ann Lee" <ann@example.com>',
    To: "Bob <bob@example.com>, carol@example.com",
    Cc: "dan@example.com",
    Subject: "Budget for the third quarter",
    "MIME-Version": "1.0",
    "Content-Type": 'multipart/mixed; boundary="b"',
  },
  [
    "--b",
    "Content-Type: text/html; charset=utf-8",
    "",
    "<p>The <b>budget</b> is in the sheet.</p><img src=\"https://img.example.com/logo.png\" alt=\"logo\">",
    "--b",
    'Content-Type: application/pdf; name="budget.pdf"',
    "Content-Disposition: attachment",
    "",
    "%PDF-1.4",
    "--b--",
    "",
  ].join("\n"),
);

const bare = message({ From: "ann@example.com", To: "bob@example.com", Subject: "Short note" }, "Just a line of text.");

describe("printing", () => {
  it.each([
    ["a message with Cc and an attachment", withAttachment, ["Budget for the third quarter", "From Ann Lee <ann@example.com>", "To Bob <bob@example.com>, carol@example.com", "Cc dan@example.com", "Attached budget.pdf", "The budget is in the sheet."], ["Attachments", "Show as plain text", "Forward", "remote image"]],
    ["a plain message", bare, ["Short note", "From ann@example.com", "To bob@example.com", "Just a line of text."], ["Cc", "Attached", "Show formatting"]],
  ])("prints %s with its header lines and body, and nothing of the window", async (_name, raw, present, absent) => {
    const id = await reader.put(raw);
    await reader.show(id);
    await reader.page.locator("#varnoke-print h1").waitFor({ state: "attached" });
    const text = await printedText();
    for (const p of present) expect(text).toContain(p);
    for (const a of absent) expect(text).not.toContain(a);
    expect(text).toMatch(/Date \w+, \w+ \d+, 2026/);
  });

  it("prints the text while the plain view is shown, and the formatted body again after", async () => {
    const id = await reader.put(message({ From: "a@example.com", Subject: "Views", "Content-Type": "multipart/alternative; boundary=x", "MIME-Version": "1.0" }, "--x\nContent-Type: text/plain\n\nPLAIN VERSION\n--x\nContent-Type: text/html\n\n<p>HTML VERSION</p>\n--x--\n"));
    await reader.show(id);
    await reader.page.getByRole("button", { name: "Show as plain text" }).click();
    await reader.page.getByRole("button", { name: "Show formatting" }).waitFor();
    expect(await printedText()).toContain("PLAIN VERSION");
    await reader.page.getByRole("button", { name: "Show formatting" }).click();
    await reader.page.getByRole("button", { name: "Show as plain text" }).waitFor();
    const text = await printedText();
    expect(text).toContain("HTML VERSION");
    expect(text).not.toContain("PLAIN VERSION");
  });

  it("asks the shell to print from the Print button", async () => {
    const id = await reader.put(bare);
    await reader.show(id);
    await reader.page.getByRole("button", { name: "Print" }).click();
    await expect.poll(() => testEndpoint("prints", "GET")).toHaveLength(1);
  });
});
