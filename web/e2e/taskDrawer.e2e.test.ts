/**
 * The task drawer in Chromium against the loopback stand-in of the workspace
 * service over PostgreSQL, as a signed-in user reaches it from the Calendar
 * tab: edits are kept by the service, closing a task with an open subtask
 * asks and "Close them too" closes both, a comment with a mention posts, and
 * a breadcrumb goes to the browser through `open_url`.
 */
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { format } from "date-fns";
import { launchBrowser, openApp, type Browser, type OpenApp } from "./browser";
import { openCalendarTab, signInFromCalendar } from "./support/workspaceSignIn";
import { startHostWithKeyring, type RunningHost } from "../test/host";
import { startWorkspaceStandIn, TEST_BUILD_PORT, type WorkspaceStandIn } from "../test/workspace/standIn";

let browser: Browser;
let standIn: WorkspaceStandIn;
let host: RunningHost;
let ada: string;
let bob: string;
let listId: string;
let statusIds: string[];
let parentId: string;
let childId: string;
let spaceId: string;

beforeAll(async () => {
  // A host of this file's own: a first start, whatever other files did to the shared one.
  [standIn, browser, host] = await Promise.all([startWorkspaceStandIn({ port: TEST_BUILD_PORT }), launchBrowser(), startHostWithKeyring()]);
  ada = await standIn.addUser({ email: "ada@example.com", password: "ada-secret-1", fullName: "Ada Lovelace" });
  bob = await standIn.addUser({ email: "bob@example.com", password: "bob-secret-1", fullName: "Bob Byte" });
  const org = await standIn.addWorkspace("Acme", [ada, bob]);
  const list = await standIn.addList(org, "Launches");
  ({ listId, statusIds, spaceId } = list);
  await standIn.db.query("update spaces set name = 'Marketing' where id = $1", [list.spaceId]);
  await standIn.db.query("insert into space_members (org_id, space_id, user_id) values ($1, $2, $3)", [org, list.spaceId, ada]);
  const parent = await standIn.db.query<{ id: string }>(
    "insert into tasks (org_id, list_id, name, due_date, status_id, created_by) values ($1, $2, 'Spring launch', now(), $3, $4) returning id",
    [org, listId, statusIds[1], ada],
  );
  parentId = parent.rows[0]!.id;
  const child = await standIn.db.query<{ id: string }>(
    "insert into tasks (org_id, list_id, parent_id, name, status_id, created_by) values ($1, $2, $3, 'Book the stand', $4, $5) returning id",
    [org, listId, parentId, statusIds[1], ada],
  );
  childId = child.rows[0]!.id;
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await standIn?.stop();
  await host?.stop();
});

const row = async (id: string) => (await standIn.db.query("select name, priority, status_id from tasks where id = $1", [id])).rows[0];

describe("the task drawer", () => {
  it("opens from a deadline, keeps edits, closes an open subtask too when asked, posts a mention and opens breadcrumbs in the browser", async () => {
    const app: OpenApp = await openApp(browser, { host });
    try {
      const page = app.page;
      await page.setViewportSize({ width: 1240, height: 820 });
      await openCalendarTab(page);
      await signInFromCalendar(page, "ada@example.com", "ada-secret-1");
      const today = page.getByRole("gridcell", { name: format(new Date(), "EEEE d MMMM yyyy") });
      await today.getByRole("button", { name: "Spring launch" }).click({ timeout: 30_000 });
      const drawer = page.getByRole("dialog", { name: "Task Spring launch" });
      await drawer.waitFor({ timeout: 30_000 });

      // Edits are kept by the service.
      const title = drawer.getByRole("textbox", { name: "Task name" });
      await title.fill("Spring launch plan");
      await title.press("Enter");
      await expect.poll(async () => (await row(parentId)).name).toBe("Spring launch plan");
      await drawer.getByRole("combobox", { name: "Priority" }).selectOption({ label: "High" });
      await expect.poll(async () => (await row(parentId)).priority).toBe(2);

      // Closing with an open subtask asks; "Close them too" closes both.
      await drawer.getByRole("combobox", { name: "Status" }).selectOption({ label: "Done" });
      const ask = page.getByRole("dialog", { name: "One subtask is not finished" });
      await ask.getByText("Book the stand").waitFor();
      await ask.getByRole("button", { name: "Close it too" }).click();
      await expect.poll(async () => [(await row(parentId)).status_id, (await row(childId)).status_id]).toEqual([statusIds[2], statusIds[2]]);

      // A comment with a mention posts with the person's id.
      const input = drawer.getByRole("textbox", { name: "Write a comment" });
      await input.click();
      await input.pressSequentially("Stand booked, thanks @bo");
      await page.getByRole("listbox", { name: "People to mention" }).getByRole("option", { name: "Bob Byte" }).waitFor();
      await input.press("Enter");
      await input.pressSequentially("<b>!</b>");
      await drawer.getByRole("button", { name: "Comment" }).click();
      await expect
        .poll(async () => (await standIn.db.query("select body, mentions, user_id from comments where task_id = $1", [parentId])).rows)
        .toEqual([{ body: `Stand booked, thanks @[Bob Byte](${bob}) <b>!</b>`, mentions: [bob], user_id: ada }]);
      await drawer.getByText("@Bob Byte").waitFor();
      await drawer.getByText("<b>!</b>", { exact: false }).waitFor();

      // A breadcrumb goes to the browser through the shell's open_url.
      await drawer.getByRole("navigation", { name: "Where this task lives" }).getByRole("link", { name: "Marketing" }).click();
      await expect
        .poll(async () => {
          const got = await fetch(`${host.base}/__test/opened`, { headers: { "x-varnoke-token": host.token } });
          return ((await got.json()) as string[]).filter((u) => u.endsWith(`/space/${spaceId}`));
        })
        .toHaveLength(1);
      expect(app.errors).toEqual([]);
    } catch (e) {
      if (process.env.VARNOKE_E2E_SHOTS) await app.page.screenshot({ path: `${process.env.VARNOKE_E2E_SHOTS}/task-drawer-failed.png` });
      throw e;
    } finally {
      await app.close();
    }
  }, 180_000);
});
