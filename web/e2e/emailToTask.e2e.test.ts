/**
 * A message of a real Dovecot account turned into a workspace task, as a new
 * user does it in Chromium, against the loopback stand-in of the workspace
 * service over PostgreSQL: nothing of the message leaves before "Create
 * task"; then the task and its text are in the database, the ticked
 * attachment in storage, and the attachment over the limit (and so the whole
 * message holding it) nowhere. A second message goes onto that task as a
 * comment with its .eml. Then the calendar: the deadlines on the grid, and a
 * click on one opens the task drawer.
 */
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { format } from "date-fns";
import { launchBrowser, openApp, type Browser, type OpenApp, type Page } from "./browser";
import { plainMessage, startTestBed, type TestBed } from "./support/testBed";
import { startWorkspaceStandIn, TEST_BUILD_PORT, type WorkspaceStandIn } from "../test/workspace/standIn";

const SECRET = "numbers-only-for-the-board-7731";
const LIMIT = 26_214_400;
const PDF = "%PDF-1.4 a small report";

let browser: Browser;
let bed: TestBed;
let standIn: WorkspaceStandIn;
let listId: string;
let orgId: string;

function base64Lines(bytes: Buffer): string {
  return bytes.toString("base64").replace(/.{76}/g, "$&\r\n");
}

/** A message with a meeting link, a small attachment and one a byte over the limit. */
function message(to: string): string {
  return [
    "From: Ann Lee <ann@example.org>",
    `To: ${to}`,
    "Subject: RE: Q3 budget",
    "Message-ID: <q3-budget@example.org>",
    `Date: ${new Date().toUTCString()}`,
    "MIME-Version: 1.0",
    'Content-Type: multipart/mixed; boundary="b"',
    "",
    "--b",
    "Content-Type: text/plain; charset=utf-8",
    "",
    `The figures: ${SECRET}.`,
    "Call in: https://us02web.zoom.us/j/5551234",
    "",
    "On Mon, Bob <bob@example.org> wrote:",
    "> the old question",
    "--b",
    'Content-Type: application/pdf; name="report.pdf"',
    'Content-Disposition: attachment; filename="report.pdf"',
    "Content-Transfer-Encoding: base64",
    "",
    base64Lines(Buffer.from(PDF)),
    "--b",
    'Content-Type: application/octet-stream; name="huge.bin"',
    'Content-Disposition: attachment; filename="huge.bin"',
    "Content-Transfer-Encoding: base64",
    "",
    base64Lines(Buffer.alloc(LIMIT + 1, 7)),
    "--b--",
    "",
  ].join("\r\n");
}

beforeAll(async () => {
  [bed, standIn, browser] = await Promise.all([startTestBed(), startWorkspaceStandIn({ port: TEST_BUILD_PORT }), launchBrowser()]);
  const ada = await standIn.addUser({ email: "ada@example.com", password: "ada-secret-1", fullName: "Ada Lovelace" });
  orgId = await standIn.addWorkspace("Acme", [ada]);
  const list = await standIn.addList(orgId, "Finance");
  listId = list.listId;
  await standIn.db.query("insert into space_members (org_id, space_id, user_id) values ($1, $2, $3)", [orgId, list.spaceId, ada]);
  await standIn.db.query("insert into tasks (org_id, list_id, name, due_date, status_id) values ($1, $2, 'Ship the report', now(), $3)", [orgId, listId, list.statusIds[0]]);
  const alice = bed.servers.users[0]!;
  await bed.servers.deliver(message(alice.address));
  await bed.servers.deliver(plainMessage("Invoice 42", "Ann Lee <ann@example.org>", alice.address).replace("Body of Invoice 42.", `Invoice text ${SECRET}-2.`));
  await bed.addMailbox(alice, "Alice");
}, 180_000);

afterAll(async () => {
  await browser?.close();
  await standIn?.stop();
  await bed?.stop();
});

/** The addresses the page asked the desktop to open. */
async function opened(): Promise<string[]> {
  const answer = await fetch(`${bed.host.base}/__test/opened`, { headers: { "x-varnoke-token": bed.host.token } });
  return (await answer.json()) as string[];
}

/** Every request the page made to the workspace service, with its body as text. */
function serviceRequests(page: Page): { url: string; body: string }[] {
  const seen: { url: string; body: string }[] = [];
  page.on("request", (r) => {
    if (r.url().startsWith(standIn.url)) seen.push({ url: r.url(), body: r.postData() ?? "" });
  });
  return seen;
}

describe("making a task from a message", () => {
  it("signs in, creates the task with the message and the attachment within the limit, and opens its deadline in the drawer", async () => {
    const app: OpenApp = await openApp(browser, { host: bed.host });
    try {
      const page = app.page;
      const sent = serviceRequests(page);
      await page.setViewportSize({ width: 1240, height: 820 });
      await page.getByRole("listbox").getByRole("option", { name: /RE: Q3 budget/ }).click({ timeout: 60_000 });
      await page.getByText(`The figures: ${SECRET}.`).waitFor({ timeout: 30_000 });
      await page.getByRole("button", { name: "Make a task" }).click();

      const dialog = page.getByRole("dialog", { name: "Make an Varnoke task" });
      await dialog.getByRole("button", { name: "Use a password instead" }).click();
      await dialog.getByRole("textbox", { name: "Work email" }).fill("ada@example.com");
      await dialog.getByLabel("Password").fill("ada-secret-1");
      await dialog.getByRole("button", { name: "Sign in" }).click();
      await dialog.getByText("ada@example.com").waitFor();
      await dialog.getByText("Zoom meeting link").waitFor();
      const list = dialog.getByRole("combobox", { name: "List" });
      await list.locator("option", { hasText: "Finance" }).waitFor({ state: "attached" });
      await list.selectOption(listId);
      expect(await dialog.getByRole("textbox", { name: "Task" }).inputValue()).toBe("Q3 budget");
      await dialog.getByLabel(/Due/).fill(format(new Date(), "yyyy-MM-dd"));
      const huge = dialog.getByRole("checkbox", { name: /huge\.bin/ });
      expect(await huge.isDisabled()).toBe(true);
      expect(await huge.isChecked()).toBe(false);
      // The whole message carries that attachment, so it is over the limit too.
      expect(await dialog.getByRole("checkbox", { name: /The email itself/ }).isDisabled()).toBe(true);
      expect(await dialog.getByRole("checkbox", { name: /report\.pdf/ }).isChecked()).toBe(true);
      // Signing in and reading the lists carried nothing of the message.
      expect(sent.length).toBeGreaterThan(0);
      expect(sent.filter((r) => r.url.includes(SECRET) || r.body.includes(SECRET) || r.body.includes("Q3 budget"))).toEqual([]);

      await dialog.getByRole("button", { name: "Create task" }).click();
      await dialog.getByText(/^#\d+ Q3 budget$/).waitFor({ timeout: 30_000 });
      await dialog.getByText("Attached report.pdf").waitFor();
      expect(await dialog.getByText("Space › Finance").count()).toBe(1);

      const task = await standIn.db.query<{ id: string; name: string; description: string; due_date: Date }>(
        "select id, name, description, due_date from tasks where list_id = $1 and name = 'Q3 budget'",
        [listId],
      );
      expect(task.rows).toHaveLength(1);
      const made = task.rows[0]!;
      expect(made.description).toContain("From: Ann Lee <ann@example.org>");
      expect(made.description).toContain(SECRET);
      expect(made.description).not.toContain("the old question");
      const files = await standIn.db.query<{ name: string; path: string; size_bytes: number }>(
        "select name, path, size_bytes from attachments where task_id = $1",
        [made.id],
      );
      expect(files.rows.map((f) => f.name)).toEqual(["report.pdf"]);
      expect(standIn.storedObject("attachments", files.rows[0]!.path)?.toString()).toBe(PDF);
      const objects = await standIn.db.query<{ name: string }>("select name from storage.objects");
      expect(objects.rows.map((o) => o.name)).toEqual([files.rows[0]!.path]);
      expect(sent.filter((r) => r.url.includes("huge") || r.url.includes(".eml"))).toEqual([]);
      await dialog.getByRole("button", { name: "Open in Varnoke" }).click();
      await expect.poll(() => opened()).toEqual([`${bed.host.base}/task/${made.id}`]);
      await dialog.getByRole("status").getByRole("button", { name: "Close" }).click();

      // The second message goes onto the task: a comment and the message itself.
      await page.getByRole("listbox").getByRole("option", { name: /Invoice 42/ }).click();
      await page.getByText(`Invoice text ${SECRET}-2.`).waitFor();
      await page.getByRole("button", { name: "Make a task" }).click();
      await dialog.getByRole("tab", { name: "Add to a task" }).click();
      await dialog.getByRole("searchbox", { name: "Find a task by name or number" }).fill("Q3");
      await dialog.getByRole("button", { name: /Q3 budget/ }).click();
      await dialog.getByRole("button", { name: /^Add to #\d+$/ }).click();
      await dialog.getByText(/^Comment added: Email from Ann Lee, .*: Invoice 42$/).waitFor({ timeout: 30_000 });
      await dialog.getByText("Attached Invoice 42.eml").waitFor();
      const comment = await standIn.db.query<{ body: string }>("select body from comments where task_id = $1", [made.id]);
      expect(comment.rows.map((c) => c.body)).toEqual([expect.stringContaining(`Invoice text ${SECRET}-2.`)]);
      const eml = await standIn.db.query<{ path: string; mime_type: string }>("select path, mime_type from attachments where task_id = $1 and name = 'Invoice 42.eml'", [made.id]);
      expect(eml.rows[0]?.mime_type).toBe("message/rfc822");
      expect(standIn.storedObject("attachments", eml.rows[0]!.path)?.toString()).toContain("Subject: Invoice 42");
      await dialog.getByRole("status").getByRole("button", { name: "Close" }).click();
      await page.getByRole("tab", { name: "Calendar" }).click();
      const today = page.getByRole("gridcell", { name: format(new Date(), "EEEE d MMMM yyyy") });
      await today.getByRole("button", { name: "Ship the report" }).waitFor({ timeout: 30_000 });
      await today.getByRole("button", { name: "Q3 budget" }).waitFor();
      await today.getByRole("button", { name: "Ship the report" }).click();
      await page.getByRole("dialog", { name: "Task Ship the report" }).waitFor({ timeout: 30_000 });
      expect(app.errors).toEqual([]);
    } catch (e) {
      if (process.env.VARNOKE_E2E_SHOTS) await app.page.screenshot({ path: `${process.env.VARNOKE_E2E_SHOTS}/email-to-task-failed.png` });
      throw e;
    } finally {
      await app.close();
    }
  }, 240_000);
});
