/**
 * The reader over a real Dovecot account in Chromium: a message too large to
 * be fetched whole during sync arrives as its header section, and "Download
 * the whole message" brings the rest from the server into the same row.
 */
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser, type Browser } from "./browser";
import { buildFixture, type Fixture } from "./fixtures/kit/build";
import { openReader, type Probe } from "./readerPage";
import { startMailServers, type MailServers } from "../test/mailServers";

let browser: Browser;
let fixture: Fixture;
let servers: MailServers;
beforeAll(async () => {
  [browser, fixture, servers] = await Promise.all([
    launchBrowser(),
    buildFixture(`${import.meta.dirname}/fixtures/reader`),
    startMailServers(),
  ]);
}, 120000);
afterAll(async () => {
  await browser?.close();
  fixture?.remove();
  await servers?.stop();
});

/** A message of about `mib` MiB: a short text and one large attachment. */
function bigMessage(mib: number): string {
  const line = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5ejAx\r\n";
  const lines = Math.ceil((mib * 1024 * 1024) / line.length);
  return [
    "From: Ann Lee <ann@example.com>",
    `To: ${servers.users[0]!.address}`,
    "Subject: The whole archive",
    "Date: Tue, 02 Jun 2026 09:30:00 +0000",
    "Message-ID: <big-1@example.com>",
    "MIME-Version: 1.0",
    'Content-Type: multipart/mixed; boundary="b"',
    "",
    "--b",
    "Content-Type: text/plain; charset=utf-8",
    "",
    "The archive is attached.",
    "--b",
    'Content-Type: application/octet-stream; name="archive.bin"',
    "Content-Disposition: attachment",
    "Content-Transfer-Encoding: base64",
    "",
    line.repeat(lines),
    "--b--",
    "",
  ].join("\r\n");
}

describe("a message only partly on this computer", () => {
  it("downloads the whole 45 MiB message from the server and shows it", async () => {
    await servers.deliver(bigMessage(45));
    const reader = await openReader(browser, fixture);
    try {
      const user = servers.users[0]!;
      const rows = await reader.page.evaluate(
        (a) => (window as unknown as Probe).__reader.connect(a),
        { id: "dove1", host: servers.imap.host, port: servers.imap.tlsPort, user: user.user, password: user.password, address: user.address },
      );
      const big = rows.find((r) => r.subject === "The whole archive")!;
      expect(big.headersOnly).toBe(1);
      await reader.show(big.id);
      const page = reader.page;
      await page.getByText("Only the start of this message is on this computer.").waitFor();
      await page.getByRole("button", { name: "Download the whole message" }).click();
      await page.getByText("The archive is attached.").first().waitFor({ timeout: 90000 });
      expect(await page.getByText("Only the start of this message is on this computer.").count()).toBe(0);
      const item = page.getByRole("listitem", { name: "archive.bin" });
      await item.waitFor();
      expect(await item.getByText(/^3\d\.\d MB$/).count()).toBe(1);
      expect(reader.errors).toEqual([]);
    } finally {
      await reader.close();
    }
  }, 180000);
});
