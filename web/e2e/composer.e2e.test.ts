/**
 * The composer in Chromium over the real controller, store and engine, with
 * a mailbox on the Dovecot and SMTP test bed: messages written and sent as a
 * user does it, read back over IMAP by Python's imaplib; drafts kept and
 * reopened; attachments picked through the host's scripted dialog and
 * dropped; Undo Send; Send later; the checks before sending.
 */
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, truncateSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, inject, it } from "vitest";
import { type MailServers, startMailServers } from "../test/mailServers";
import { launchBrowser, shellGlobalScript, type Browser, type Page } from "./browser";
import { buildFixture, type Fixture } from "./fixtures/kit/build";
import type { ComposerProbe } from "./fixtures/composer/main";

let browser: Browser;
let fixture: Fixture;
let servers: MailServers;
const work = mkdtempSync(join(tmpdir(), "varnoke-composer-"));
const DORA = { user: "dora", password: "dora-secret-7" };

let app: Opened;
let page: Page;

beforeAll(async () => {
  [browser, fixture, servers] = await Promise.all([
    launchBrowser(),
    buildFixture(`${import.meta.dirname}/fixtures/composer`),
    startMailServers({ users: [DORA] }),
  ]);
  // One page for the file: its controller keeps its IMAP connections for the page's life.
  app = await openComposerPage();
  page = app.page;
}, 120000);

afterAll(async () => {
  await app?.close();
  await browser?.close();
  fixture?.remove();
  await servers?.stop();
  rmSync(work, { recursive: true, force: true });
});

type Holder = { __composer: ComposerProbe };

interface ReadMessage {
  subject: string;
  messageId: string;
  to: string;
  text: string;
  attachments: { name: string; base64: string }[];
}

const READ_FOLDER = `
import imaplib, ssl, sys, json, base64, email
from email import policy
host, port, ca, user, password, folder = sys.argv[1:7]
ctx = ssl.create_default_context(cadata=ca)
ctx.check_hostname = False
m = imaplib.IMAP4_SSL(host, int(port), ssl_context=ctx)
m.login(user, password)
out = []
typ, _ = m.select('"' + folder + '"', readonly=True)
if typ == 'OK':
    typ, data = m.search(None, 'ALL')
    for n in data[0].split():
        typ, parts = m.fetch(n, '(BODY.PEEK[])')
        msg = email.message_from_bytes(parts[0][1], policy=policy.default)
        body = msg.get_body(preferencelist=('plain',))
        out.append({
            'subject': str(msg.get('subject', '')),
            'messageId': str(msg.get('message-id', '')),
            'to': str(msg.get('to', '')),
            'text': body.get_content() if body else '',
            'attachments': [{'name': a.get_filename(), 'base64': base64.b64encode(a.get_payload(decode=True)).decode()} for a in msg.iter_attachments()],
        })
m.logout()
print(json.dumps(out))
`;

/** The messages of a folder of a test-bed user, read over IMAP by Python. */
function readFolder(user: { user: string; password: string }, folder: string): ReadMessage[] {
  const out = execFileSync(
    "python3",
    ["-c", READ_FOLDER, servers.imap.host, String(servers.imap.tlsPort), servers.caPem, user.user, user.password, folder],
    { encoding: "utf8" },
  );
  return JSON.parse(out) as ReadMessage[];
}

async function scriptPick(paths: string[]): Promise<void> {
  const host = inject("host");
  const answer = await fetch(`${host.base}/__test/picks`, {
    method: "POST",
    headers: { "x-varnoke-token": host.token },
    body: JSON.stringify(paths),
  });
  expect(answer.ok).toBe(true);
}

function bob() {
  return servers.users[1]!;
}

function sentTo(address: string, subject: string) {
  return servers.envelopes().filter((e) => e.to.includes(address) && new TextDecoder().decode(e.data).includes(`Subject: ${subject}`));
}

interface Opened {
  page: Page;
  errors: string[];
  close: () => Promise<void>;
}

async function openComposerPage(size = { width: 1000, height: 760 }, dark = false): Promise<Opened> {
  const host = inject("host");
  const context = await browser.newContext({
    viewport: size,
    colorScheme: dark ? "dark" : "light",
    extraHTTPHeaders: { "x-varnoke-token": host.token },
  });
  await context.addInitScript({ content: shellGlobalScript() });
  const page = await context.newPage();
  page.setDefaultTimeout(15000);
  const errors: string[] = [];
  page.on("pageerror", (e) => errors.push(e.message));
  await fixture.serve(page, host.base);
  const dora = servers.users[2]!;
  const query = new URLSearchParams({
    case: "composer",
    address: dora.address,
    user: dora.user,
    name: "Dora",
    password: dora.password,
    imap: String(servers.imap.tlsPort),
    smtp: String(servers.smtp.port),
  });
  await page.goto(`${host.base}/__fixture/index.html?${query}`);
  await page.waitForFunction(() => (window as unknown as Holder).__composer?.ready === true, null, { timeout: 30000 });
  const close = async () => {
    await page.evaluate(() => (window as unknown as Holder).__composer.stop()).catch(() => undefined);
    await page.evaluate(() => (window as unknown as Holder).__composer.removeMailboxes()).catch(() => undefined);
    await context.close();
  };
  return { page, errors, close };
}

async function undoSeconds(page: Page, n: number) {
  await page.evaluate((s) => (window as unknown as Holder).__composer.undoSeconds(s), n);
}

async function open(page: Page, start?: object) {
  // Notices of earlier tests go first.
  for (const dismiss of await page.getByRole("button", { name: "Dismiss" }).all()) await dismiss.click({ timeout: 1000 }).catch(() => undefined);
  await page.evaluate((s) => (window as unknown as Holder).__composer.open(s as never), start ?? null);
  await page.getByRole("dialog").getByRole("combobox", { name: "To" }).waitFor();
  // The editor is there once its frame has a body that takes typing.
  await page.frameLocator('iframe[title="Message"]').locator("body[contenteditable]").waitFor();
}

async function write(page: Page, fields: { to?: string; subject?: string; body?: string }) {
  const dialog = page.getByRole("dialog");
  if (fields.to != null) await dialog.getByRole("combobox", { name: "To" }).fill(fields.to);
  if (fields.subject != null) await dialog.getByRole("textbox", { name: "Subject" }).fill(fields.subject);
  if (fields.body != null) {
    // On the first line, above a signature.
    await page.frameLocator('iframe[title="Message"]').locator("body").click({ position: { x: 30, y: 16 } });
    await page.keyboard.type(fields.body);
  }
}

const closedCount = (page: Page) => page.evaluate(() => (window as unknown as Holder).__composer.closed);

/** Runs `act` and answers how many composers closed meanwhile. */
async function closes(act: () => Promise<void>): Promise<number> {
  const before = await closedCount(page);
  await act();
  return (await closedCount(page)) - before;
}

describe("sending", () => {
  it("sends a written message with a picked attachment at once when Undo Send is off; the recipient and Sent get it", async () => {
    await undoSeconds(page, 0);
    const file = join(work, "report.bin");
    const bytes = Buffer.from(Array.from({ length: 3000 }, (_, i) => (i * 37) % 256));
    writeFileSync(file, bytes);
    await open(page);
    await write(page, { to: bob().address, subject: "Quarterly figures", body: "Hello Bob, the figures are below." });
    await scriptPick([file]);
    await page.getByRole("button", { name: "Attach" }).click();
    await page.getByRole("button", { name: "Remove report.bin" }).waitFor();
    const closed = await closes(async () => {
      await page.getByRole("dialog").getByRole("button", { name: "Send", exact: true }).click();
      await page.getByRole("status").filter({ hasText: /^Sent$/ }).waitFor({ timeout: 30000 });
    });
    expect(closed).toBe(1);

    expect(sentTo(bob().address, "Quarterly figures")).toHaveLength(1);
    const inbox = readFolder(bob(), "INBOX").filter((m) => m.subject === "Quarterly figures");
    expect(inbox).toHaveLength(1);
    expect(inbox[0]!.text).toContain("Hello Bob, the figures are below.");
    expect(inbox[0]!.attachments).toEqual([{ name: "report.bin", base64: bytes.toString("base64") }]);
    await expect.poll(() => readFolder(DORA, "Sent").map((m) => m.subject), { timeout: 30000 }).toContain("Quarterly figures");
    expect(app.errors).toEqual([]);
  }, 90000);

  it("with Undo Send at 10 s holds the message; Undo reopens it as a draft with its attachment and nothing is sent", async () => {
    await undoSeconds(page, 10);
    const file = join(work, "notes.txt");
    writeFileSync(file, "kept notes\n");
    await open(page);
    await write(page, { to: bob().address, subject: "Taken back", body: "Not yet." });
    await scriptPick([file]);
    await page.getByRole("button", { name: "Attach" }).click();
    await page.getByRole("button", { name: "Remove notes.txt" }).waitFor();
    await page.getByRole("dialog").getByRole("button", { name: "Send", exact: true }).click();
    const notice = page.getByRole("status").filter({ hasText: "Sending…" });
    await notice.getByRole("button", { name: "Undo" }).click();
    // The draft made from it opens in a new composer.
    const dialog = page.getByRole("dialog", { name: "Draft" });
    await dialog.waitFor();
    expect(await dialog.getByRole("combobox", { name: "To" }).inputValue()).toBe(bob().address);
    expect(await dialog.getByRole("textbox", { name: "Subject" }).inputValue()).toBe("Taken back");
    await dialog.getByRole("button", { name: "Remove notes.txt" }).waitFor();
    await expect.poll(() => page.frameLocator('iframe[title="Message"]').locator("body").innerText()).toContain("Not yet.");
    // Well past the delay, nothing went out.
    await page.waitForTimeout(11000);
    expect(sentTo(bob().address, "Taken back")).toEqual([]);
  }, 90000);

  it("asks about a mentioned attachment; Attach a file adds one and the message goes with it", async () => {
    await undoSeconds(page, 0);
    const file = join(work, "report.pdf");
    writeFileSync(file, "%PDF-1.4 pretend\n");
    await open(page);
    await write(page, { to: bob().address, subject: "The report", body: "Please see the attached report." });
    await page.getByRole("dialog").getByRole("button", { name: "Send", exact: true }).click();
    const ask = page.getByRole("dialog", { name: "Did you forget the attachment?" });
    await ask.waitFor();
    await scriptPick([file]);
    await ask.getByRole("button", { name: "Attach a file" }).click();
    await page.getByRole("button", { name: "Remove report.pdf" }).waitFor();
    await page.getByRole("dialog", { name: "New message" }).getByRole("button", { name: "Send", exact: true }).click();
    await page.getByRole("status").filter({ hasText: /^Sent$/ }).waitFor({ timeout: 30000 });
    const got = readFolder(bob(), "INBOX").filter((m) => m.subject === "The report");
    expect(got.map((m) => m.attachments.map((a) => a.name))).toEqual([["report.pdf"]]);
  }, 90000);

  it("Send later leaves the message waiting in the outbox", async () => {
    await open(page);
    await write(page, { to: bob().address, subject: "Tomorrow's news", body: "Later." });
    await page.getByRole("button", { name: "Send later" }).click();
    await page.getByRole("menuitem", { name: "Tomorrow at 08:00" }).click();
    await page.getByRole("status").filter({ hasText: /^It goes .*\. Until then it waits in the Outbox\.$/ }).waitFor();
    const queued = await page.evaluate(() => (window as unknown as Holder).__composer.outbox());
    const item = queued.find((o) => o.subject === "Tomorrow's news");
    const tomorrow = new Date();
    tomorrow.setDate(tomorrow.getDate() + 1);
    tomorrow.setHours(8, 0, 0, 0);
    expect(item?.sendAt).toBe(tomorrow.getTime());
    expect(sentTo(bob().address, "Tomorrow's news")).toEqual([]);
  }, 60000);
});

describe("checks before sending", () => {
  const cases: { to: string; subject: string; alert: string }[] = [
    { to: "", subject: "x", alert: "Who is it to?" },
    { to: `${"bob@varnoke.test"}, not-an-address, carl@nowhere`, subject: "x", alert: "Not an email address: not-an-address, carl@nowhere" },
  ];
  it.each(cases)("refuses To $to with “$alert” and keeps everything written", async ({ to, subject, alert }) => {
    await open(page);
    const closed = await closes(async () => {
      await write(page, { to, subject, body: "Keep this text." });
      await page.getByRole("dialog").getByRole("button", { name: "Send", exact: true }).click();
      await expect.poll(() => page.getByRole("dialog").getByRole("alert").innerText()).toBe(alert);
    });
    expect(closed).toBe(0);
    expect(await page.getByRole("combobox", { name: "To" }).inputValue()).toBe(to);
    expect(await page.frameLocator('iframe[title="Message"]').locator("body").innerText()).toContain("Keep this text.");
  }, 60000);
});

describe("a picked file too big to send", () => {
  it("is not read: the size sentence shows and nothing is attached", async () => {
    const file = join(work, "huge.iso");
    writeFileSync(file, "");
    truncateSync(file, 26 * 1024 * 1024);
    await open(page);
    await scriptPick([file]);
    await page.getByRole("button", { name: "Attach" }).click();
    await expect
      .poll(() => page.getByRole("dialog").getByRole("alert").innerText())
      .toBe("The attachments come to 26.0 MB; most mail servers refuse more than 25 MB.");
    expect(await page.getByRole("list", { name: "Attachments" }).count()).toBe(0);
  }, 60000);
});

describe("a chosen time", () => {
  it("refuses a Send later time that has passed and keeps the composer open", async () => {
    await open(page);
    await write(page, { to: bob().address, subject: "Yesterday", body: "Too late." });
    await page.getByRole("button", { name: "Send later" }).click();
    await page.getByRole("menuitem", { name: "Choose a time…" }).click();
    const dialog = page.getByRole("dialog", { name: "Send later" });
    await expect(dialog.getByRole("button", { name: "Send then" }).isDisabled()).resolves.toBe(true);
    await dialog.getByLabel("Send at").fill("2024-03-01T08:00");
    await dialog.getByRole("button", { name: "Send then" }).click();
    await expect.poll(() => page.getByRole("dialog", { name: "New message" }).getByRole("alert").innerText()).toBe("That time has passed already.");
    const queued = await page.evaluate(() => (window as unknown as Holder).__composer.outbox());
    expect(queued.map((o) => o.subject)).not.toContain("Yesterday");
  }, 60000);
});

describe("drafts", () => {
  it("asks before closing an untouched reply, and Delete it leaves no draft", async () => {
    await open(page, { to: [{ name: "Bob", address: bob().address }], subject: "Re: Lunch", replyTo: 1, inReplyTo: "lunch-1@varnoke.test" });
    await expect.poll(() => page.getByRole("dialog", { name: "Reply" }).count()).toBe(1);
    const before = await page.evaluate(() => (window as unknown as Holder).__composer.drafts());
    await page.getByRole("dialog", { name: "Reply" }).getByRole("button", { name: "Close" }).last().click();
    const ask = page.getByRole("dialog", { name: "Keep this message in Drafts?" });
    const closed = await closes(async () => {
      await ask.getByRole("button", { name: "Delete it" }).click();
      await expect.poll(() => page.getByRole("dialog").count()).toBe(0);
    });
    expect(closed).toBe(1);
    expect(await page.evaluate(() => (window as unknown as Holder).__composer.drafts())).toEqual(before);
  }, 60000);

  it("saves by itself, then Keep in Drafts puts the draft with its key as Message-ID on the server", async () => {
    await open(page);
    await write(page, { to: bob().address, subject: "Half written", body: "To be continued" });
    await page.getByText(/^Draft saved \d\d:\d\d$/).waitFor();
    const closed = await closes(async () => {
      await page.getByRole("dialog", { name: "New message" }).getByRole("button", { name: "Close" }).last().click();
      const ask = page.getByRole("dialog", { name: "Keep this message in Drafts?" });
      await ask.getByRole("button", { name: "Keep in Drafts" }).click();
      await page.getByRole("status").filter({ hasText: "Kept in Drafts" }).waitFor();
    });
    expect(closed).toBe(1);
    await expect
      .poll(() => readFolder(DORA, "Drafts").filter((m) => m.subject === "Half written"), { timeout: 30000 })
      .toHaveLength(1);
    const [draft] = readFolder(DORA, "Drafts").filter((m) => m.subject === "Half written");
    expect(draft!.text).toContain("To be continued");
    expect(draft!.messageId).toMatch(/^<[0-9a-f-]{36}@varnoke\.test>$/);
  }, 90000);

  it("closes a new message with nothing typed at once, leaving no draft", async () => {
    await open(page);
    const drafts = (await page.evaluate(() => (window as unknown as Holder).__composer.drafts())).length;
    const closed = await closes(async () => {
      await page.getByRole("dialog").getByRole("button", { name: "Close" }).last().click();
      await expect.poll(() => page.getByRole("dialog").count()).toBe(0);
    });
    expect(closed).toBe(1);
    await page.waitForTimeout(2000);
    expect(await page.evaluate(() => (window as unknown as Holder).__composer.drafts())).toHaveLength(drafts);
  }, 60000);
});

describe("addresses and senders", () => {
  it("suggests a correspondent from stored mail in To; Enter takes the person", async () => {
    await servers.deliver(
      "From: Zoe Quist <zoe.quist@example.org>\r\nTo: dora@varnoke.test\r\nSubject: Hello from Zoe\r\n" +
        "Date: Mon, 2 Mar 2026 10:00:00 +0000\r\nMessage-ID: <zoe-1@example.org>\r\n\r\nHi Dora\r\n",
      "dora@varnoke.test",
    );
    await page.evaluate(() => (window as unknown as Holder).__composer.syncAll());
    await open(page);
    const to = page.getByRole("dialog").getByRole("combobox", { name: "To" });
    await to.pressSequentially("zo");
    const option = page.getByRole("listbox", { name: "Suggestions for To" }).getByRole("option");
    await expect.poll(() => option.allInnerTexts(), { timeout: 10000 }).toEqual([expect.stringContaining("zoe.quist@example.org")]);
    // Escape closes the list, not the composer; typing brings it back.
    await to.press("Escape");
    await expect.poll(() => page.getByRole("listbox").count()).toBe(0);
    expect(await page.getByRole("dialog", { name: "New message" }).count()).toBe(1);
    await to.press("Backspace");
    await to.pressSequentially("o");
    await expect.poll(() => option.count()).toBe(1);
    await to.press("Enter");
    expect(await to.inputValue()).toBe("Zoe Quist <zoe.quist@example.org>, ");
    await expect(page.getByRole("listbox").count()).resolves.toBe(0);
  }, 60000);

  it("removes a correspondent from the suggestions for good, by Shift+Delete on the active row or by its button", async () => {
    for (const who of ["Yan One <yan.one@example.org>", "Yan Two <yan.two@example.org>", "Yan Three <yan.three@example.org>"]) {
      await servers.deliver(
        `From: ${who}\r\nTo: dora@varnoke.test\r\nSubject: Hello\r\nDate: Mon, 2 Mar 2026 10:00:00 +0000\r\n` +
          `Message-ID: <${who.replace(/\W/g, "")}@example.org>\r\n\r\nHi\r\n`,
        "dora@varnoke.test",
      );
    }
    await page.evaluate(() => (window as unknown as Holder).__composer.syncAll());
    await open(page);
    const to = page.getByRole("dialog").getByRole("combobox", { name: "To" });
    const list = page.getByRole("listbox", { name: "Suggestions for To" });
    const addresses = async () => (await list.getByRole("option").allInnerTexts()).map((t) => t.match(/yan\.\w+/)?.[0]).sort();
    await to.pressSequentially("yan");
    await expect.poll(addresses, { timeout: 10000 }).toEqual(["yan.one", "yan.three", "yan.two"]);
    // Focus stays in the field: the arrows pick the row, Shift+Delete removes it.
    const active = async () => (await list.getByRole("option", { selected: true }).innerText()).match(/yan\.\w+/)?.[0];
    while ((await active()) !== "yan.two") await to.press("ArrowDown");
    await to.press("Shift+Delete");
    await expect.poll(addresses).toEqual(["yan.one", "yan.three"]);
    expect(await to.inputValue()).toBe("yan");
    await list.getByRole("button", { name: "Remove yan.three@example.org from suggestions" }).click();
    await expect.poll(addresses).toEqual(["yan.one"]);
    // Hidden for good: typing again does not bring them back.
    await to.press("Escape");
    await to.fill("");
    await to.pressSequentially("yan");
    await expect.poll(addresses).toEqual(["yan.one"]);
    await to.press("Enter");
    expect(await to.inputValue()).toBe("Yan One <yan.one@example.org>, ");
  }, 60000);

  it("offers an address-book group first; taking it adds only its people not yet in the field", async () => {
    await page.evaluate(() =>
      (window as unknown as Holder).__composer.addGroup("Team Tern", [
        { name: "Tess Tern", address: "tess@example.org" },
        { name: "Theo Tern", address: "theo@example.org" },
      ]),
    );
    await open(page);
    const to = page.getByRole("dialog").getByRole("combobox", { name: "To" });
    await to.fill("theo@example.org, ");
    await to.pressSequentially("team t");
    const options = page.getByRole("listbox", { name: "Suggestions for To" }).getByRole("option");
    await expect.poll(() => options.first().innerText()).toMatch(/^Team Tern\s+group · 2 people$/);
    await to.press("Enter");
    expect(await to.inputValue()).toBe("theo@example.org, Tess Tern <tess@example.org>, ");
  }, 60000);

  it("choosing another account's sender swaps the signature and moves the saved draft to that account", async () => {
    const alice = servers.users[0]!;
    const ids = await page.evaluate(
      async ([user, password, address]) => {
        const probe = (window as unknown as Holder).__composer;
        const other = await probe.addMailbox(user!, password!, address!, "Alice");
        await probe.setSignature(probe.account, "Dora from the desk");
        await probe.setSignature(other, "Alice in the field");
        return { dora: probe.account, alice: other };
      },
      [alice.user, alice.password, alice.address],
    );
    await open(page);
    const body = page.frameLocator('iframe[title="Message"]').locator("body");
    await expect.poll(() => body.innerText()).toContain("Dora from the desk");
    await write(page, { to: bob().address, subject: "Moving draft", body: "Which desk?" });
    const drafts = () => page.evaluate(() => (window as unknown as Holder).__composer.drafts());
    await expect.poll(async () => (await drafts()).filter((d) => d.subject === "Moving draft"), { timeout: 10000 }).toEqual([{ account: ids.dora, subject: "Moving draft" }]);

    await page.getByRole("combobox", { name: "From" }).selectOption({ label: `Alice <${alice.address}>` });
    await expect.poll(() => body.innerText()).toContain("Alice in the field");
    expect(await body.innerText()).not.toContain("Dora from the desk");
    expect(await body.innerText()).toContain("Which desk?");
    await expect.poll(async () => (await drafts()).filter((d) => d.subject === "Moving draft"), { timeout: 10000 }).toEqual([{ account: ids.alice, subject: "Moving draft" }]);

    await page.getByRole("dialog").getByRole("button", { name: "Close" }).last().click();
    await page.getByRole("button", { name: "Keep in Drafts" }).click();
    await expect.poll(() => readFolder(alice, "Drafts").map((m) => m.subject), { timeout: 30000 }).toContain("Moving draft");
    expect(readFolder(DORA, "Drafts").map((m) => m.subject)).not.toContain("Moving draft");
  }, 90000);
});

