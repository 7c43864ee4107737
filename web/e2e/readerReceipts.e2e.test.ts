/**
 * Read receipts sent by themselves: with the mailbox set to always answer,
 * showing a message that may be answered automatically sends one report
 * through the real SMTP server, however often it is shown in the same run,
 * and asks nothing; one that may not be answered so asks.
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
  [browser, fixture, servers] = await Promise.all([launchBrowser(), buildFixture(`${import.meta.dirname}/fixtures/reader`), startMailServers()]);
}, 120000);
afterAll(async () => {
  await browser?.close();
  fixture?.remove();
  await servers?.stop();
});

const REPORT = /multipart\/report; report-type="?disposition-notification/i;

describe("receipts set to always", () => {
  it("sends one report for a message that may be answered automatically, and asks for one that may not", async () => {
    const [alice, bob] = servers.users as [MailServers["users"][0], MailServers["users"][0]];
    const asking = (subject: string, notify: string) =>
      [`From: Bob <${bob.address}>`, `To: ${alice.address}`, `Subject: ${subject}`, `Message-ID: <${subject.replace(/\W+/g, "-")}@varnoke.test>`,
        `Disposition-Notification-To: ${notify}`, "", `${subject}, please.`, ""].join("\r\n");
    await servers.deliver(asking("Confirm by itself", bob.address));
    // The receipt would go to someone other than the sender: never automatic.
    await servers.deliver(asking("Confirm elsewhere", `other@${bob.address.split("@")[1]}`));
    const reader = await openReader(browser, fixture);
    try {
      const rows = await reader.page.evaluate((a) => (window as unknown as Probe).__reader.connect(a), {
        id: "always1", host: servers.imap.host, port: servers.imap.tlsPort, smtpPort: servers.smtp.port,
        user: alice.user, password: alice.password, address: alice.address, receipts: "always" as const,
      });
      const byItself = rows.find((r) => r.subject === "Confirm by itself")!;
      const elsewhere = rows.find((r) => r.subject === "Confirm elsewhere")!;
      const reports = () => servers.envelopes().filter((e) => e.delivered && e.to.includes(bob.address) && REPORT.test(new TextDecoder().decode(e.data)));
      const note = reader.page.getByRole("article", { name: "Message" }).getByRole("note", { name: "Read receipt" });

      for (let shown = 0; shown < 2; shown++) {
        await reader.show(byItself.id);
        await reader.page.getByText("Confirm by itself, please.").first().waitFor();
        await expect.poll(reports, { timeout: 15000 }).toHaveLength(1);
        expect(await note.count()).toBe(0);
        await reader.show(elsewhere.id);
        await note.getByText(`other@${bob.address.split("@")[1]} asked to be told when you open this.`).waitFor();
      }
      await reader.page.waitForTimeout(500);
      expect(reports()).toHaveLength(1);
      expect(reader.errors).toEqual([]);
    } finally {
      await reader.close();
    }
  }, 60000);
});
