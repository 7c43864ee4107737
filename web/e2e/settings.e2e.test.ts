/**
 * Adding mailboxes and changing settings as a user does, in Chromium through
 * the test host against the real Dovecot and SMTP test bed: mailboxes found
 * by the domain's autoconfiguration (served over loopback HTTPS; the page's
 * shell global sends the name autoconfig.varnoke.test there), typed in by
 * hand with a certificate no root trusts, and refused for a wrong password or
 * a server that is not there; the mailbox's settings and the tags.
 */
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer as createHttps, type Server } from "node:https";
import { createServer as createTcp, type AddressInfo } from "node:net";
import { connect as connectTls } from "node:tls";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, describe, expect, it, inject } from "vitest";
import { type MailServers, makeServerCertificate, startMailServers } from "../test/mailServers";
import { launchBrowser, shellGlobalScript, type Browser, type Page } from "./browser";
import { buildFixture, type Fixture } from "./fixtures/kit/build";
import type { AccountsProbe } from "./fixtures/accounts/main";

let browser: Browser;
let fixture: Fixture;
let ca: MailServers;
let selfSigned: MailServers;
let autoconfig: Server;
let autoconfigPort = 0;
let certDir = "";

const AUTOCONFIG_HOST = "autoconfig.varnoke.test";

/**
 * Runs before the shell's bridge script: when that script defines its
 * (frozen) global, the autoconfiguration host of the test domain is sent to
 * the loopback server instead.
 */
function resolveScript(port: number): string {
  return `(() => {
    const define = Object.defineProperty;
    Object.defineProperty = function (target, key, desc) {
      if (target === window && key === "__VARNOKE_SHELL__" && desc && desc.value) {
        Object.defineProperty = define;
        const shell = desc.value;
        const invoke = shell.invoke.bind(shell);
        desc = { ...desc, value: Object.freeze({ ...shell, invoke: (command, args, options) =>
          command === "net_connect" && args && args.host === ${JSON.stringify(AUTOCONFIG_HOST)}
            ? invoke(command, { ...args, host: "127.0.0.1", port: ${port} }, options)
            : invoke(command, args, options) }) };
      }
      return define.call(this, target, key, desc);
    };
  })();`;
}

beforeAll(async () => {
  const users = [
    { user: "erin", password: "erin-secret-1" },
    { user: "fred", password: "fred-secret-2" },
  ];
  [browser, fixture, ca, selfSigned] = await Promise.all([
    launchBrowser(),
    buildFixture(`${import.meta.dirname}/fixtures/accounts`),
    startMailServers({ users }),
    startMailServers({ users, certificate: "self-signed" }),
  ]);
  await ca.deliver("From: Ann <ann@example.com>\r\nTo: erin@varnoke.test\r\nSubject: Welcome\r\n\r\nHello Erin.\r\n", "erin@varnoke.test");
  certDir = mkdtempSync(join(tmpdir(), "varnoke-autoconfig-"));
  const { cert, key } = makeServerCertificate(certDir, "ca");
  autoconfig = createHttps({ cert: readFileSync(cert), key: readFileSync(key) }, (_req, res) => {
    res.setHeader("content-type", "application/xml");
    res.end(`<?xml version="1.0"?>
<clientConfig version="1.1"><emailProvider id="varnoke.test">
  <incomingServer type="imap"><hostname>${ca.imap.host}</hostname><port>${ca.imap.tlsPort}</port><socketType>SSL</socketType></incomingServer>
  <outgoingServer type="smtp"><hostname>${ca.smtp.host}</hostname><port>${ca.smtp.port}</port><socketType>STARTTLS</socketType></outgoingServer>
</emailProvider></clientConfig>`);
  });
  await new Promise<void>((r) => autoconfig.listen(0, "127.0.0.1", () => r()));
  autoconfigPort = (autoconfig.address() as AddressInfo).port;
});

afterAll(async () => {
  await browser?.close();
  fixture?.remove();
  await new Promise<void>((r) => (autoconfig ? autoconfig.close(() => r()) : r()));
  if (certDir) rmSync(certDir, { recursive: true, force: true });
  await Promise.all([ca?.stop(), selfSigned?.stop()]);
});

interface Opened {
  page: Page;
  close(): Promise<void>;
}

let opened: Opened | null = null;

async function openFixture(): Promise<Opened> {
  const host = inject("host");
  const context = await browser.newContext({ extraHTTPHeaders: { "x-varnoke-token": host.token }, viewport: { width: 1100, height: 760 } });
  await context.addInitScript({ content: resolveScript(autoconfigPort) });
  await context.addInitScript({ content: shellGlobalScript() });
  const page = await context.newPage();
  page.setDefaultTimeout(15000);
  await fixture.serve(page, host.base);
  await page.goto(`${host.base}/__fixture/index.html`);
  // The buttons show once the controller has opened the store.
  await page.getByRole("button", { name: "Settings" }).waitFor();
  opened = { page, close: () => context.close() };
  return opened;
}

/** The stored accounts' addresses and the folder paths of one of them. */
function stored(page: Page, address?: string): Promise<{ addresses: string[]; folders: string[]; messages: number }> {
  return page.evaluate(async (address) => {
    const probe = (window as unknown as { __accounts: AccountsProbe }).__accounts;
    const accounts = await probe.store.accounts<{ id: string; address: string }>();
    const account = accounts.find((a) => a.address === address);
    const folders = account ? await probe.store.folders(account.id) : [];
    return {
      addresses: accounts.map((a) => a.address),
      folders: folders.map((f) => f.path).sort(),
      messages: folders.reduce((n, f) => n + (f.total ?? 0), 0),
    };
  }, address);
}

// Whatever a case added, the next one starts without it.
afterEach(async () => {
  const page = opened?.page;
  if (page) {
    await page.evaluate(async () => {
      const probe = (window as unknown as { __accounts: AccountsProbe }).__accounts;
      for (const a of await probe.store.accounts<{ id: string; address: string }>()) {
        if (a.address.endsWith("@varnoke.test")) await probe.remove(a.id);
      }
      await probe.store.sql.exec("delete from kv where key in ('tags', 'extras:prefs', 'images:always', 'blocked', 'send:prefs', 'rules', 'smart:list', 'junk:prefs', 'junk:safe', 'junk:counts')");
      await probe.store.sql.exec("delete from vips");
    });
    await opened!.close();
  }
  opened = null;
});

async function startAdding(page: Page, address: string) {
  await page.getByRole("button", { name: "Add a mailbox" }).click();
  const dialog = page.getByRole("dialog", { name: "Add a mailbox" });
  await dialog.getByLabel("Email address").fill(address);
  await dialog.getByRole("button", { name: "Continue" }).click();
  await dialog.getByLabel("Password").waitFor();
  return dialog;
}

describe("adding a mailbox", () => {
  it("finds the servers by autoconfiguration, signs in, stores the account and syncs its folders", async () => {
    const { page } = await openFixture();
    const dialog = await startAdding(page, "Erin@varnoke.test");
    await expect.poll(() => dialog.getByText("from your provider").count()).toBe(1);
    expect(await dialog.getByLabel("Email address").getAttribute("readonly")).not.toBeNull();
    await dialog.getByLabel("Your name, as people see it").fill("Erin");
    await dialog.getByRole("radio", { name: /^Everything/ }).check();
    await dialog.getByLabel("Password").fill("erin-secret-1");
    await dialog.getByLabel("Password").press("Enter");

    await page.getByText("erin@varnoke.test added — downloading your mail").waitFor();
    expect(await dialog.count()).toBe(0);
    const added = await page.evaluate(() => (window as unknown as { __accounts: AccountsProbe }).__accounts.added);
    expect(added).toHaveLength(1);
    await expect.poll(async () => (await stored(page, "erin@varnoke.test")).messages, { timeout: 15000 }).toBe(1);
    const after = await stored(page, "erin@varnoke.test");
    expect(after.addresses).toContain("erin@varnoke.test");
    expect(after.folders).toContain("INBOX");
  });

  it("offers the certificate of a server no root trusts, and adds the mailbox once it is trusted", async () => {
    const { page } = await openFixture();
    const dialog = await startAdding(page, "fred@varnoke.test");
    await dialog.getByRole("button", { name: "Server settings" }).click();
    await dialog.getByLabel("Incoming (IMAP) server").fill("127.0.0.1");
    await dialog.getByLabel("Incoming (IMAP) port").fill(String(selfSigned.imap.tlsPort));
    await dialog.getByLabel("Incoming (IMAP) security").selectOption("SSL/TLS");
    await dialog.getByLabel("Outgoing (SMTP) server").fill("127.0.0.1");
    await dialog.getByLabel("Outgoing (SMTP) port").fill(String(selfSigned.smtp.port));
    await dialog.getByLabel("Outgoing (SMTP) security").selectOption("STARTTLS");
    await dialog.getByLabel("Password").fill("fred-secret-2");
    await dialog.getByRole("button", { name: "Add mailbox" }).click();

    const warning = dialog.getByRole("alert").filter({ hasText: "shows a certificate this computer does not trust" });
    await warning.waitFor();
    expect(await warning.textContent()).toContain("127.0.0.1 shows a certificate this computer does not trust");
    const pairs = selfSigned.fingerprint.match(/../g)!.join(":");
    expect(await dialog.getByLabel("Certificate fingerprint").textContent()).toBe(pairs);
    expect((await stored(page)).addresses).not.toContain("fred@varnoke.test");

    await dialog.getByRole("button", { name: "Trust this certificate" }).click();
    await page.getByText("fred@varnoke.test added — downloading your mail").waitFor();
    const pin = await page.evaluate(async () => {
      const probe = (window as unknown as { __accounts: AccountsProbe }).__accounts;
      const accounts = await probe.store.accounts<{ id: string; address: string; pin: string | null }>();
      return accounts.find((a) => a.address === "fred@varnoke.test")?.pin;
    });
    expect(pin).toBe(selfSigned.fingerprint);
    await expect.poll(async () => (await stored(page, "fred@varnoke.test")).folders).toContain("INBOX");
  });

  it("shows the server's refusal or the connection's failure in the dialog and stores nothing", async () => {
    const closed = createTcp();
    await new Promise<void>((r) => closed.listen(0, "127.0.0.1", () => r()));
    const deadPort = (closed.address() as AddressInfo).port;
    await new Promise<void>((r) => closed.close(() => r()));

    const { page } = await openFixture();
    const dialog = await startAdding(page, "erin@varnoke.test");
    await dialog.getByLabel("Password").fill("not the password");
    await dialog.getByRole("button", { name: "Add mailbox" }).click();
    await dialog.getByText("That server would not accept those details.").waitFor();

    await dialog.getByRole("button", { name: "Server settings" }).click();
    await dialog.getByLabel("Incoming (IMAP) port").fill(String(deadPort));
    await dialog.getByLabel("Password").fill("erin-secret-1");
    await dialog.getByRole("button", { name: "Add mailbox" }).click();
    await expect.poll(() => dialog.getByText("That server would not accept those details.").count()).toBe(0);
    const alert = dialog.getByRole("alert");
    await alert.waitFor();
    expect((await alert.textContent())?.trim()).not.toBe("");
    expect(await dialog.getByRole("button", { name: "Add mailbox" }).isEnabled()).toBe(true);
    expect((await stored(page)).addresses).not.toContain("erin@varnoke.test");
  });
});

/** Adds a user's mailbox on the CA-signed servers through the controller (erin's by default); answers its id. */
function addErin(page: Page, user = "erin", password = "erin-secret-1"): Promise<string> {
  return page.evaluate(
    ({ servers, user, password }) => {
      const probe = (window as unknown as { __accounts: AccountsProbe }).__accounts;
      return probe.add({
        address: `${user}@varnoke.test`,
        name: user,
        password,
        imap: { host: servers.imap.host, port: servers.imap.tlsPort, security: "tls", username: user },
        smtp: { host: servers.smtp.host, port: servers.smtp.port, security: "starttls", username: user },
        offline: "all",
      });
    },
    { servers: { imap: ca.imap, smtp: ca.smtp }, user, password },
  );
}

function storedRecord(page: Page, id: string) {
  return page.evaluate(async (id) => {
    const probe = (window as unknown as { __accounts: AccountsProbe }).__accounts;
    const accounts = await probe.store.accounts<{ id: string; label: string | null; aliases?: unknown[]; receipts?: string }>();
    const folders = await probe.store.folders(id);
    return { account: accounts.find((a) => a.id === id) ?? null, keep: Object.fromEntries(folders.map((f) => [f.path, f.keep])) };
  }, id);
}

describe("the mailbox's settings", () => {
  it("stores edits by Save, keeps a folder at once, and removes the mailbox", async () => {
    const { page } = await openFixture();
    const id = await addErin(page);
    await page.getByRole("button", { name: "Settings" }).click();
    const dialog = page.getByRole("dialog", { name: "Settings" });
    await dialog.getByRole("button", { name: "erin@varnoke.test" }).waitFor();
    expect(await dialog.getByRole("button", { name: "erin@varnoke.test" }).getAttribute("aria-current")).toBe("page");
    await dialog.getByText(/^Mail on this computer: \d/).waitFor();

    // An edit undone by hand leaves nothing to save.
    const label = dialog.getByLabel("Called in the sidebar");
    await label.fill("Work");
    await dialog.getByRole("button", { name: "Save" }).waitFor();
    await label.fill("");
    await expect.poll(() => dialog.getByRole("button", { name: "Save" }).count()).toBe(0);

    await label.fill("Work");
    await dialog.getByLabel("Read receipts").selectOption("Never send one");
    await dialog.getByLabel("Another address").fill("Sales@Varnoke.test");
    await dialog.getByLabel("Name for that address").press("Enter");
    await dialog.getByText("sales@varnoke.test").waitFor();
    await dialog.getByLabel("Another address").fill("erin@varnoke.test");
    await dialog.getByRole("button", { name: "Add" }).click();
    await page.getByText("erin@varnoke.test is in this mailbox already.").waitFor();
    await dialog.getByRole("button", { name: "Save" }).click();
    await page.getByText("Saved", { exact: true }).waitFor();
    await expect.poll(() => dialog.getByRole("button", { name: "Save" }).count()).toBe(0);
    expect(await dialog.getByRole("button", { name: "Work" }).count()).toBe(1);
    const saved = await storedRecord(page, id);
    expect(saved.account).toMatchObject({ label: "Work", receipts: "never", aliases: [{ name: null, address: "sales@varnoke.test" }] });

    const inbox = dialog.getByRole("checkbox", { name: "INBOX", exact: true });
    const before = await inbox.isChecked();
    // The box shows the stored choice: it turns once the store has it.
    await inbox.click();
    await expect.poll(async () => (await storedRecord(page, id)).keep.INBOX).toBe(before ? 0 : 1);
    await expect.poll(() => inbox.isChecked()).toBe(!before);
    expect(await dialog.getByText(`${ca.imap.host}:${ca.imap.tlsPort} · ${ca.smtp.host}:${ca.smtp.port}`).count()).toBe(1);

    await dialog.getByRole("button", { name: "Remove this mailbox" }).click();
    await dialog.getByText("This removes erin@varnoke.test and its mail from this computer").waitFor();
    await dialog.getByRole("button", { name: "Remove", exact: true }).click();
    await page.getByText("Removed", { exact: true }).waitFor();
    await dialog.getByText("No mailboxes yet.").waitFor();
    expect((await storedRecord(page, id)).account).toBeNull();
  });
});

/** The flags of every message in a user's INBOX, read from Dovecot over IMAP. */
function inboxFlags(servers: MailServers, user: string, password: string): Promise<string[][]> {
  return new Promise((resolve, reject) => {
    const socket = connectTls({ host: "127.0.0.1", port: servers.imap.tlsPort, rejectUnauthorized: false });
    let text = "";
    const steps = [`a LOGIN ${user} ${password}`, "b SELECT INBOX", "c FETCH 1:* (FLAGS)", "d LOGOUT"];
    let next = 0;
    socket.on("data", (d) => {
      text += d.toString("utf8");
      const tag = "abcd"[next - 1];
      if (next === 0 ? text.includes("* OK") : new RegExp(`^${tag} (OK|NO|BAD)`, "m").test(text)) {
        if (next < steps.length) socket.write(`${steps[next++]}\r\n`);
      }
    });
    socket.on("error", reject);
    socket.on("close", () => resolve([...text.matchAll(/^\* \d+ FETCH \(FLAGS \(([^)]*)\)\)/gm)].map((m) => m[1]!.split(" ").filter(Boolean))));
  });
}

describe("tags", () => {
  it("are made, renamed and ordered in the pane, and one put on from the tag menu reaches Dovecot", async () => {
    const { page } = await openFixture();
    await addErin(page);
    await page.getByRole("button", { name: "Settings" }).click();
    const dialog = page.getByRole("dialog", { name: "Settings" });
    await dialog.getByRole("button", { name: "Tags" }).click();
    const list = dialog.getByRole("list", { name: "Tags" });
    await list.getByText("Important").waitFor();
    expect(await dialog.getByRole("button", { name: "Use Thunderbird’s five" }).count()).toBe(0);

    await dialog.getByLabel("New tag", { exact: true }).fill("Work");
    await dialog.getByLabel("New tag", { exact: true }).press("Enter");
    await page.getByText("There is a tag called Work already.").waitFor();
    await dialog.getByLabel("New tag", { exact: true }).fill(" Project (Q3) ");
    await dialog.getByRole("radiogroup", { name: "New tag colour" }).getByRole("radio", { name: "#795548" }).click();
    await dialog.getByRole("button", { name: "Add", exact: true }).click();
    await page.getByText("Added the tag Project (Q3)").waitFor();
    await list.getByText("Project (Q3)").waitFor();
    expect(await dialog.getByLabel("New tag", { exact: true }).inputValue()).toBe("");

    await list.getByRole("listitem").filter({ hasText: "Later" }).getByRole("button", { name: "Edit" }).click();
    await dialog.getByLabel("Tag name").fill("Someday");
    await dialog.getByRole("button", { name: "Save" }).click();
    await page.getByText("Tag saved").waitFor();
    await list.getByText("Someday").waitFor();

    await dialog.getByRole("button", { name: "Move Project (Q3) up" }).click();
    await page.getByText("Order saved").waitFor();
    await expect.poll(() => list.getByRole("listitem").allTextContents()).toEqual([
      expect.stringContaining("Important"),
      expect.stringContaining("Work"),
      expect.stringContaining("Personal"),
      expect.stringContaining("To Do"),
      expect.stringContaining("Project (Q3)"),
      expect.stringContaining("Someday"),
    ]);
    await dialog.getByRole("button", { name: "Use Thunderbird’s five" }).waitFor();
    await page.getByRole("button", { name: "Close" }).click();

    await expect.poll(async () => (await stored(page, "erin@varnoke.test")).messages, { timeout: 15000 }).toBe(1);
    await page.getByRole("button", { name: "Tag the Inbox" }).click();
    const project = page.getByRole("menuitemcheckbox", { name: /Project \(Q3\)/ });
    expect(await project.getAttribute("aria-checked")).toBe("false");
    await project.click();
    await page.getByText("Tagged Project (Q3)").waitFor();
    await expect.poll(async () => (await inboxFlags(ca, "erin", "erin-secret-1"))[0], { timeout: 15000 }).toContain("project__q3_");

    await page.getByRole("button", { name: "Tag the Inbox" }).click();
    // The menu reads the message's tags again once the window has the change.
    await expect.poll(() => page.getByRole("menuitemcheckbox", { name: /Project \(Q3\)/ }).getAttribute("aria-checked")).toBe("true");
    await page.getByRole("menuitem", { name: /Take every tag off/ }).click();
    await page.getByText("Tags taken off").waitFor();
    await expect.poll(async () => (await inboxFlags(ca, "erin", "erin-secret-1"))[0], { timeout: 15000 }).not.toContain("project__q3_");
  });
});

/** Clicks a box that shows the stored choice, and waits until the store has it. */
async function click(box: ReturnType<Page["getByRole"]>, checked: boolean) {
  await box.click();
  await expect.poll(() => box.isChecked()).toBe(checked);
}

describe("the settings panes", () => {
  it("store each choice at once, refuse bad entries, and show them all again after a reload", async () => {
    const { page } = await openFixture();
    const openPane = async (name: string) => {
      await page.getByRole("button", { name: "Settings" }).click();
      const dialog = page.getByRole("dialog", { name: "Settings" });
      await dialog.getByRole("navigation", { name: "Settings" }).getByRole("button", { name }).click();
      return dialog;
    };

    let dialog = await openPane("VIPs and notifications");
    await click(dialog.getByRole("radio", { name: "From VIPs only" }), true);
    await dialog.getByLabel("Add a VIP").fill("nobody");
    await dialog.getByLabel("Add a VIP").press("Enter");
    await page.getByText("That is not an email address.").waitFor();
    await dialog.getByLabel("Add a VIP").fill(" Boss@Example.com ");
    await dialog.getByLabel("Add a VIP").press("Enter");
    await dialog.getByRole("list", { name: "Your VIPs" }).getByText("boss@example.com").waitFor();
    expect(await dialog.getByLabel("Add a VIP").inputValue()).toBe("");
    await dialog.getByLabel("New mail in a muted conversation").selectOption("Archived");
    await dialog.getByText("No conversation is muted. Mute one from a message: More → Mute this conversation.").waitFor();
    await dialog.getByLabel("Days without an answer").selectOption("5 days");
    await click(dialog.getByRole("checkbox", { name: "Bring back what you sent when nobody has answered after" }), false);
    await expect.poll(() => dialog.getByLabel("Days without an answer").isDisabled()).toBe(true);
    await click(dialog.getByRole("checkbox", { name: "Take tracking codes out of links" }), false);
    await dialog.getByLabel("Sender whose pictures always load").fill("example.org");
    await dialog.getByRole("button", { name: "Add" }).last().click();
    await page.getByText("That is not an address or a domain.").waitFor();
    await dialog.getByLabel("Sender whose pictures always load").fill("@Example.org");
    await dialog.getByRole("button", { name: "Add" }).last().click();
    await dialog.getByText("Everyone at example.org").waitFor();

    await dialog.getByRole("button", { name: "Blocked senders" }).click();
    await dialog.getByText("Nobody is blocked.").waitFor();
    await dialog.getByLabel("Block an address").fill("spam");
    await dialog.getByRole("button", { name: "Block", exact: true }).click();
    await dialog.getByText("That is not an address or @domain.").waitFor();
    await dialog.getByLabel("Block an address").fill("<@Spam.Example>");
    await expect.poll(() => dialog.getByText("That is not an address or @domain.").count()).toBe(0);
    await dialog.getByLabel("Block an address").press("Enter");
    await dialog.getByRole("list", { name: "Blocked senders" }).getByText("@spam.example").waitFor();
    await dialog.getByLabel("Block an address").fill("pest@example.net");
    await dialog.getByLabel("Block an address").press("Enter");
    await dialog.getByRole("button", { name: "Unblock pest@example.net" }).click();
    await expect.poll(() => dialog.getByRole("list", { name: "Blocked senders" }).getByRole("listitem").allTextContents()).toEqual([
      expect.stringContaining("@spam.example"),
    ]);

    await dialog.getByRole("button", { name: "Sending" }).click();
    await dialog.getByLabel("Undo Send").selectOption("30 seconds");
    await expect
      .poll(() => page.evaluate(() => (window as unknown as { __accounts: AccountsProbe }).__accounts.store.sql.query("select value from kv where key = 'send:prefs'")))
      .toEqual([{ value: JSON.stringify({ undoSeconds: 30 }) }]);

    await page.reload();
    await page.getByRole("button", { name: "Settings" }).waitFor();
    dialog = await openPane("VIPs and notifications");
    await dialog.getByRole("list", { name: "Your VIPs" }).getByText("boss@example.com").waitFor();
    expect(await dialog.getByRole("radio", { name: "From VIPs only" }).isChecked()).toBe(true);
    expect(await dialog.getByLabel("New mail in a muted conversation").inputValue()).toBe("archive");
    expect(await dialog.getByRole("checkbox", { name: "Bring back what you sent when nobody has answered after" }).isChecked()).toBe(false);
    expect(await dialog.getByLabel("Days without an answer").inputValue()).toBe("5");
    expect(await dialog.getByRole("checkbox", { name: "Take tracking codes out of links" }).isChecked()).toBe(false);
    await dialog.getByText("Everyone at example.org").waitFor();
    await dialog.getByRole("button", { name: "Blocked senders" }).click();
    await dialog.getByText("@spam.example").waitFor();
    await dialog.getByRole("button", { name: "Sending" }).click();
    expect(await dialog.getByLabel("Undo Send").inputValue()).toBe("30");
  });
});

/** The subjects in one of a user's folders, read from Dovecot over IMAP. */
function folderSubjects(servers: MailServers, user: string, password: string, folder: string): Promise<string[]> {
  return new Promise((resolve, reject) => {
    const socket = connectTls({ host: "127.0.0.1", port: servers.imap.tlsPort, rejectUnauthorized: false });
    let text = "";
    const steps = [`a LOGIN ${user} ${password}`, `b EXAMINE ${folder}`, "c FETCH 1:* (BODY.PEEK[HEADER.FIELDS (SUBJECT)])", "d LOGOUT"];
    let next = 0;
    socket.on("data", (d) => {
      text += d.toString("utf8");
      const tag = "abcd"[next - 1];
      if (next === 0 ? text.includes("* OK") : new RegExp(`^${tag} (OK|NO|BAD)`, "m").test(text)) {
        if (next < steps.length) socket.write(`${steps[next++]}\r\n`);
      }
    });
    socket.on("error", reject);
    socket.on("close", () => resolve([...text.matchAll(/^Subject: (.*)\r$/gm)].map((m) => m[1]!)));
  });
}

describe("rules", () => {
  it("a rule made in the editor files the Inbox's matching message on Dovecot when applied", async () => {
    // Fred's mailbox on these servers is this case's own.
    await ca.deliver("From: Ann <ann@example.com>\r\nTo: fred@varnoke.test\r\nSubject: Hello Fred\r\n\r\nHi.\r\n", "fred@varnoke.test");
    await ca.deliver("From: Billing <billing@shop.example>\r\nTo: fred@varnoke.test\r\nSubject: Invoice 42\r\n\r\nPay.\r\n", "fred@varnoke.test");
    const { page } = await openFixture();
    const id = await addErin(page, "fred", "fred-secret-2");
    await page.evaluate((id) => (window as unknown as { __accounts: AccountsProbe }).__accounts.createFolder(id, "Invoices"), id);
    await page.getByRole("button", { name: "Settings" }).click();
    const dialog = page.getByRole("dialog", { name: "Settings" });
    await dialog.getByRole("button", { name: "Rules" }).click();
    await dialog.getByText("No rules yet. A rule can file, star, mark as read or forward mail as it arrives.").waitFor();
    expect(await dialog.getByRole("button", { name: "Apply to the Inbox now" }).isDisabled()).toBe(true);
    await dialog.getByRole("button", { name: "New rule" }).click();

    const editor = page.getByRole("dialog", { name: "New rule" });
    await editor.getByLabel("Rule name").fill("Invoices");
    await editor.getByLabel("Condition 1 words").fill("billing@shop");
    await editor.getByRole("button", { name: "Add an action" }).click();
    await editor.getByLabel("Action 2", { exact: true }).selectOption("Move to the Trash");
    await editor.getByRole("button", { name: "Make it" }).click();
    await editor.getByText("A message can only go to one place: keep one of Move, Archive, Junk and Trash.").waitFor();
    await editor.getByRole("button", { name: "Remove action 2" }).click();
    expect(await editor.getByRole("alert").count()).toBe(0);
    expect(await editor.getByLabel("Action 1 folder").inputValue()).toContain("Invoices");
    await editor.getByRole("button", { name: "Add an action" }).click();
    expect(await editor.getByLabel("Action 2", { exact: true }).inputValue()).toBe("read");
    await editor.getByRole("button", { name: "Make it" }).click();
    await page.getByText("Made the rule Invoices").waitFor();

    const rules = dialog.getByRole("list", { name: "Rules" });
    await rules.getByText("If from contains “billing@shop”: move to Invoices, mark as read").waitFor();
    expect(await dialog.getByRole("button", { name: "Move Invoices up" }).isDisabled()).toBe(true);
    await dialog.getByRole("button", { name: "Apply to the Inbox now" }).click();
    await page.getByText("The rules matched 1 message in the Inbox; 1 moved").waitFor();
    await expect.poll(() => folderSubjects(ca, "fred", "fred-secret-2", "Invoices"), { timeout: 15000 }).toEqual(["Invoice 42"]);
    expect(await folderSubjects(ca, "fred", "fred-secret-2", "INBOX")).toEqual(["Hello Fred"]);

    await dialog.getByRole("checkbox", { name: "Invoices is on" }).click();
    await expect.poll(() => dialog.getByRole("button", { name: "Apply to the Inbox now" }).isDisabled()).toBe(true);
  });
});

describe("smart mailboxes", () => {
  it("are refused without a complete condition and stored with the conditions that are", async () => {
    const { page } = await openFixture();
    await page.getByRole("button", { name: "New Smart Mailbox" }).click();
    const editor = page.getByRole("dialog", { name: "New Smart Mailbox" });
    expect(await editor.getByRole("button", { name: "Make it" }).isDisabled()).toBe(true);
    await editor.getByLabel("Smart Mailbox name").fill(" From the shop ");
    await editor.getByRole("button", { name: "Make it" }).click();
    await editor.getByText("Add at least one condition.").waitFor();
    await editor.getByLabel("Condition 1 words").fill("shop");
    expect(await editor.getByRole("alert").count()).toBe(0);
    await editor.getByRole("button", { name: "Add a condition" }).click();
    await editor.getByLabel("Condition 2", { exact: true }).selectOption("Arrived in the last … days");
    expect(await editor.getByLabel("Condition 2 days").inputValue()).toBe("7");
    await editor.getByLabel("Condition 2 days").fill("0");
    await editor.getByRole("button", { name: "Add a condition" }).click();
    await editor.getByLabel("Condition 3", { exact: true }).selectOption("Is starred");
    await editor.getByLabel("Condition 3 colour").selectOption("Green");
    await editor.getByRole("button", { name: "Make it" }).click();
    await page.getByText("Made the Smart Mailbox From the shop").waitFor();
    const stored = await page.evaluate(() =>
      (window as unknown as { __accounts: AccountsProbe }).__accounts.store.sql.query("select value from kv where key = 'smart:list'"),
    );
    const [box] = JSON.parse(String(stored[0]!.value)) as { name: string; rule: unknown }[];
    expect(box).toMatchObject({
      name: "From the shop",
      rule: { match: "all", withTrash: false, conditions: [{ field: "from", value: "shop" }, { field: "flagged", value: 3 }] },
    });
  });
});

describe("the junk filter pane", () => {
  it("shows what was learned and what is missing, forgets it on request, and edits the Not junk list", async () => {
    const { page } = await openFixture();
    await page.evaluate(async () => {
      const sql = (window as unknown as { __accounts: AccountsProbe }).__accounts.store.sql;
      await sql.exec("insert into kv (key, value) values ('junk:counts', ?), ('junk:safe', ?)", [
        JSON.stringify({ spam: 25, ham: 3 }),
        JSON.stringify(["friend@example.org", "news@example.com"]),
      ]);
      await sql.exec("insert into junk_clues (token, spam, ham) values ('s:offer', 5, 0)");
    });
    await page.getByRole("button", { name: "Settings" }).click();
    const dialog = page.getByRole("dialog", { name: "Settings" });
    await dialog.getByRole("button", { name: "Junk filter" }).click();
    await dialog
      .getByText("Learned from 25 junk and 3 good messages. It starts moving mail once it has seen 20 of each: 17 more good.")
      .waitFor();

    await click(dialog.getByRole("checkbox", { name: /Only people I know reach the Inbox/ }), true);
    await click(dialog.getByRole("checkbox", { name: /The junk filter on this computer/ }), false);
    await dialog.getByText("Learned from 25 junk and 3 good messages.", { exact: true }).waitFor();

    await dialog.getByRole("button", { name: "Remove friend@example.org" }).click();
    await expect.poll(() => dialog.getByRole("list", { name: "Senders you marked Not junk" }).getByRole("listitem").allTextContents()).toEqual([
      "news@example.com",
    ]);

    await dialog.getByRole("button", { name: "Forget what it learned" }).click();
    const question = page.getByRole("dialog", { name: "Forget what the junk filter learned?" });
    await question.getByRole("button", { name: "Forget it" }).click();
    await dialog.getByText("It has not learned anything yet.").waitFor();
    expect(await dialog.getByRole("button", { name: "Forget what it learned" }).isDisabled()).toBe(true);
    const left = await page.evaluate(async () => {
      const sql = (window as unknown as { __accounts: AccountsProbe }).__accounts.store.sql;
      return {
        clues: await sql.query("select count(*) as n from junk_clues"),
        prefs: await sql.query("select value from kv where key = 'junk:prefs'"),
      };
    });
    expect(left.clues).toEqual([{ n: 0 }]);
    expect(JSON.parse(String(left.prefs[0]!.value))).toEqual({ server: true, learn: false, warn: true, lookalike: true, knownOnly: true });

    // Mail kept on this computer: one read message in the Inbox, one in Junk, one unread that is not learned.
    await page.evaluate(async () => {
      const store = (window as unknown as { __accounts: AccountsProbe }).__accounts.store;
      const mail = (subject: string) => new TextEncoder().encode(`From: a@example.org\r\nSubject: ${subject}\r\n\r\nAbout ${subject}.\r\n`);
      await store.ensureFolder("local", "Inbox", "/", "inbox");
      await store.ensureFolder("local", "Junk", "/", "junk");
      const ids = [
        await store.putLocal("local", "Inbox", mail("Agenda"), { seen: true }),
        await store.putLocal("local", "Inbox", mail("Unread"), { seen: false }),
        await store.putLocal("local", "Junk", mail("Cheap pills"), { seen: true }),
      ];
      (window as unknown as { __putHere: number[] }).__putHere = ids;
    });
    try {
      // Other tests' mailboxes share this store, so the counts may be larger: what is learned is read per message.
      await dialog.getByRole("button", { name: "Learn from the mail already here" }).click();
      await page.getByRole("region", { name: "Notifications" }).getByText(/^Learned from [1-9]\d* junk and [1-9]\d* good messages$/).waitFor();
      await dialog.getByText(/^Learned from [1-9]\d* junk and [1-9]\d* good messages\.$/).waitFor();
      const trained = await page.evaluate(async () => {
        const store = (window as unknown as { __accounts: AccountsProbe }).__accounts.store;
        const ids = (window as unknown as { __putHere: number[] }).__putHere;
        return store.sql.query(`select subject, trained from messages where id in (${ids.map(() => "?").join(",")}) order by id`, ids);
      });
      expect(trained).toEqual([
        { subject: "Agenda", trained: 1 },
        { subject: "Unread", trained: null },
        { subject: "Cheap pills", trained: 2 },
      ]);
    } finally {
      await page.evaluate(async () => {
        const store = (window as unknown as { __accounts: AccountsProbe }).__accounts.store;
        await store.erase((window as unknown as { __putHere: number[] }).__putHere);
        await store.sql.exec("delete from junk_clues");
      });
    }
  });
});
