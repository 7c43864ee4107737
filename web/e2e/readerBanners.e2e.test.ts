/**
 * The notes of the reading pane as a user meets them in the main window,
 * over mail delivered to a real Dovecot: why a message is in Junk and Not
 * junk, the sender check, a read-receipt request and leaving a mailing list.
 * What the servers hold afterwards is read back with an independent client
 * and from the SMTP sink.
 */
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { MailAccount } from "../src/lib/accounts/account";
import { bridgeSecrets } from "../src/lib/accounts/secrets";
import { engineAdapter } from "../src/lib/controller/engineAdapter";
import { bridgeSockets } from "../src/lib/net/socketApi";
import { launchBrowser, openApp, type Browser, type OpenApp, type Page } from "./browser";
import { imapSubjects } from "./support/imapPeer";
import { plainMessage, startTestBed, type TestBed } from "./support/testBed";
import type { MailUser } from "../test/mailServers";

const shots = process.env.VARNOKE_SHOTS;
let browser: Browser;
let bed: TestBed;
let alice: MailUser;
let account: MailAccount;

function mail(from: string, subject: string, headers: string[], body: string): string {
  const id = `<${subject.replace(/\W+/g, "-")}-${Math.random().toString(36).slice(2)}@example.org>`;
  return [`From: ${from}`, `To: ${alice.address}`, `Subject: ${subject}`, `Message-ID: ${id}`, `Date: ${new Date().toUTCString()}`, ...headers, "Content-Type: text/plain; charset=utf-8", "", body, ""].join("\r\n");
}

beforeAll(async () => {
  bed = await startTestBed();
  browser = await launchBrowser();
  alice = bed.servers.users[0]!;
  await bed.servers.deliver(plainMessage("Welcome aboard"));
  account = await bed.addMailbox(alice, "Alice");
  // The Inbox is synced once before the rest arrives, so what comes next is new mail and is judged.
  const engine = engineAdapter({ store: bed.store, sockets: bridgeSockets, secrets: bridgeSecrets, accessToken: () => Promise.reject(new Error("no tokens")) });
  await engine.sync(account);
  await bed.servers.deliver(mail("Deals <deals@bargain.example>", "Cheap watches", ["X-Spam-Status: Yes, score=9.1 required=5.0 tests=URIBL_BLACK"], "Buy now."));
  await bed.servers.deliver(
    mail(
      '"security@bank.example" <alerts@mailer.example>',
      "Your account is locked",
      ["Authentication-Results: mx.varnoke.test; spf=fail smtp.mailfrom=mailer.example; dkim=none; dmarc=fail (p=NONE) header.from=mailer.example"],
      "Sign in at once to unlock it.",
    ),
  );
  // The sink delivers into Dovecot, so the addresses written to are the test bed's own users.
  await bed.servers.deliver(mail("Bob Reader <bob@varnoke.test>", "Please confirm", ["Disposition-Notification-To: Bob Reader <bob@varnoke.test>"], "Did you get this?"));
  await bed.servers.deliver(
    mail("Weekly News <news@lists.example>", "Weekly digest", ["List-Id: <weekly.lists.example>", "List-Unsubscribe: <mailto:bob@varnoke.test?subject=unsubscribe>"], "This week."),
  );
  const second = await engine.sync(account);
  expect(second).toMatchObject({ junked: 1, errors: [] });
}, 120000);

afterAll(async () => {
  await browser?.close();
  await bed?.stop();
});

async function open(size = { width: 1240, height: 820 }, dark = false): Promise<OpenApp> {
  const app = await openApp(browser, { host: bed.host });
  app.page.setDefaultTimeout(10000);
  await app.page.setViewportSize(size);
  if (dark) {
    // The theme is chosen as the page loads.
    await app.page.emulateMedia({ colorScheme: "dark" });
    await app.page.reload();
  }
  await row(app.page, "Welcome aboard").waitFor({ timeout: 20000 });
  return app;
}

const row = (page: Page, subject: string) => page.getByRole("listbox").getByRole("option", { name: new RegExp(`, ${subject}(,|$)`) });
const sidebar = (page: Page) => page.getByRole("navigation", { name: "Mailboxes" });
const reader = (page: Page) => page.getByRole("article", { name: "Message" });
const note = (page: Page, name: string) => reader(page).getByRole("note", { name });
const notice = (page: Page, text: string) => page.getByRole("region", { name: "Notifications" }).getByText(text, { exact: true });
/** What the sink took in and delivered to an address. */
const sentTo = (address: string, like: RegExp) =>
  bed.servers
    .envelopes()
    .filter((e) => e.delivered && e.to.includes(address))
    .map((e) => new TextDecoder().decode(e.data))
    .filter((text) => like.test(text));
const REPORT = /multipart\/report; report-type="?disposition-notification/i;
const LEAVE = /^Subject: unsubscribe\r$/m;

async function shoot(page: Page, name: string) {
  if (shots) await page.screenshot({ path: join(shots, `${name}.png`) });
}

// Taken first, while every note still shows.
describe.runIf(shots)("the notes on screen", () => {
  it.each([
    { name: "default-light", size: { width: 1240, height: 820 }, dark: false },
    { name: "default-dark", size: { width: 1240, height: 820 }, dark: true },
    { name: "minimum-light", size: { width: 380, height: 560 }, dark: false },
    { name: "minimum-dark", size: { width: 380, height: 560 }, dark: true },
  ])("$name", async ({ name, size, dark }) => {
    const app = await open(size, dark);
    try {
      for (const subject of ["Your account is locked", "Please confirm", "Weekly digest"]) {
        await row(app.page, subject).click();
        await reader(app.page).getByRole("note").first().waitFor();
        await shoot(app.page, `banners-${subject.replace(/\W+/g, "-").toLowerCase()}-${name}`);
        // A narrow window shows the reader in place of the list.
        const back = app.page.getByRole("button", { name: "Back to the list" });
        if (await back.isVisible()) await back.click();
      }
    } finally {
      await app.close();
    }
  });
});

describe("reading pane notes", { timeout: 60000 }, () => {
  it("says why a message is in Junk, and Not junk puts it back in the Inbox on the server", async () => {
    const app = await open();
    try {
      const page = app.page;
      await sidebar(page).getByRole("region", { name: alice.address }).getByRole("button", { name: /^Junk/ }).click();
      await row(page, "Cheap watches").click();
      const why = note(page, "Why this is in Junk");
      await why.getByText("Your mail server's spam filter marked this as spam (score 9.1 where 5 is spam).").waitFor();
      await shoot(page, "banner-junk-light");
      await why.getByRole("button", { name: "Not junk" }).click();
      await expect.poll(() => row(page, "Cheap watches").count()).toBe(0);
      await expect.poll(() => imapSubjects(bed.servers, alice, "INBOX"), { timeout: 15000 }).toContain("Cheap watches");
      expect(imapSubjects(bed.servers, alice, "Junk")).not.toContain("Cheap watches");
      expect(app.errors).toEqual([]);
    } finally {
      await app.close();
    }
  });

  it("warns about a sender whose domain disowns the message and whose name shows another address", async () => {
    const app = await open();
    try {
      const page = app.page;
      await row(page, "Your account is locked").click();
      const check = note(page, "Sender check");
      await check.getByText("This may not really be from mailer.example. The sender check failed: mailer.example says it did not send this message.").waitFor();
      await check.getByText("The name shows security@bank.example, but it came from alerts@mailer.example.").waitFor();
      await check.getByText("Don't open its links or attachments, or answer it, unless you are sure.").waitFor();
      // A message that passes has no such note.
      await row(page, "Welcome aboard").click();
      await reader(page).getByText("Body of Welcome aboard.").first().waitFor();
      expect(await note(page, "Sender check").count()).toBe(0);
      expect(app.errors).toEqual([]);
    } finally {
      await app.close();
    }
  });

  it("asks before sending a read receipt, sends one report on request, and asks no more", async () => {
    const app = await open();
    try {
      const page = app.page;
      await row(page, "Please confirm").click();
      const ask = note(page, "Read receipt");
      await ask.getByText("Bob Reader asked to be told when you open this.").waitFor();
      await ask.getByRole("button", { name: "Send a receipt" }).click();
      await notice(page, "Receipt sent").waitFor();
      await expect.poll(() => note(page, "Read receipt").count()).toBe(0);
      await expect.poll(() => sentTo("bob@varnoke.test", REPORT).length, { timeout: 15000 }).toBe(1);
      await row(page, "Welcome aboard").click();
      await row(page, "Please confirm").click();
      await reader(page).getByText("Did you get this?").first().waitFor();
      expect(await note(page, "Read receipt").count()).toBe(0);
      expect(sentTo("bob@varnoke.test", REPORT)).toHaveLength(1);
      expect(app.errors).toEqual([]);
    } finally {
      await app.close();
    }
  });

  it("leaves a mailing list by mail after its question, from the note or from More", async () => {
    const app = await open();
    try {
      const page = app.page;
      await row(page, "Weekly digest").click();
      const list = note(page, "Mailing list");
      await list.getByText("This message is from a mailing list.").waitFor();
      // More's item asks the same question.
      await reader(page).getByRole("button", { name: "More" }).click();
      await page.getByRole("menuitem", { name: "Unsubscribe…" }).click();
      await list.getByText("Leave this list? An email goes to bob@varnoke.test asking to take you off.").waitFor();
      await list.getByRole("button", { name: "Cancel" }).click();
      await list.getByText("This message is from a mailing list.").waitFor();
      await list.getByRole("button", { name: "Unsubscribe" }).click();
      await list.getByRole("button", { name: "Unsubscribe" }).click();
      await notice(page, "You asked to be taken off this list").waitFor();
      await list.getByText("You asked to be taken off this list.").waitFor();
      await expect.poll(() => sentTo("bob@varnoke.test", LEAVE).length, { timeout: 15000 }).toBe(1);
      expect(app.errors).toEqual([]);
    } finally {
      await app.close();
    }
  });
});
