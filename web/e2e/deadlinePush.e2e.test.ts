/**
 * The deadline push on the signed-in calendar page of the real build, in
 * Chromium against the workspace service's loopback stand-in: the shipped
 * settings name no calendar provider, so the page says so, offers nothing
 * to press, reads nothing for the push and loads no script from elsewhere.
 */
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser, openApp, type Browser } from "./browser";
import { startHostWithKeyring, type RunningHost } from "../test/host";
import { startWorkspaceStandIn, TEST_BUILD_PORT, type WorkspaceStandIn } from "../test/workspace/standIn";

let browser: Browser;
let standIn: WorkspaceStandIn;
let host: RunningHost;

beforeAll(async () => {
  // A host and Secret Service of this file's own: the sign-in it keeps is no other test's.
  [standIn, browser, host] = await Promise.all([startWorkspaceStandIn({ port: TEST_BUILD_PORT }), launchBrowser(), startHostWithKeyring()]);
  const grace = await standIn.addUser({ email: "grace@example.com", password: "grace-secret-1", fullName: "Grace Hopper" });
  const orgId = await standIn.addWorkspace("Navy", [grace]);
  const list = await standIn.addList(orgId, "Compilers");
  await standIn.db.query("insert into space_members (org_id, space_id, user_id) values ($1, $2, $3)", [orgId, list.spaceId, grace]);
  const task = await standIn.db.query<{ id: string }>(
    "insert into tasks (org_id, list_id, name, due_date, status_id) values ($1, $2, 'Ship the compiler', now(), $3) returning id",
    [orgId, list.listId, list.statusIds[0]],
  );
  await standIn.db.query("insert into task_assignees (org_id, task_id, user_id) values ($1, $2, $3)", [orgId, task.rows[0]!.id, grace]);
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await standIn?.stop();
  await host?.stop();
});

describe("the deadline push with the shipped settings", () => {
  it("says no provider is set up, reads nothing for it and loads no outside script", async () => {
    const app = await openApp(browser, { host });
    const shots = process.env.VARNOKE_E2E_SHOTS;
    try {
      const page = app.page;
      const asked: string[] = [];
      page.on("request", (r) => asked.push(r.url()));
      await page.setViewportSize({ width: 1240, height: 820 });
      // Without a mailbox the window asks for one at each load; the calendar needs none.
      const addMailbox = page.getByRole("dialog", { name: "Add a mailbox" });
      const noMailbox = () => addMailbox.waitFor({ timeout: 5000 }).then(() => addMailbox.getByRole("button", { name: "Cancel" }).click(), () => {});
      await noMailbox();
      await page.getByRole("tab", { name: "Calendar" }).click();
      await page.getByRole("button", { name: "Sign in to Varnoke" }).click({ timeout: 30_000 });
      await page.getByRole("textbox", { name: "Work email" }).fill("grace@example.com");
      await page.getByRole("button", { name: "Use a password instead" }).click();
      await page.getByLabel("Password").fill("grace-secret-1");
      await page.getByRole("button", { name: "Sign in", exact: true }).click();
      await page.getByText("No calendar provider is set up for this installation").waitFor({ timeout: 30_000 });
      await page.getByRole("button", { name: "Ship the compiler" }).first().waitFor({ timeout: 30_000 });

      expect(await page.getByRole("button", { name: /^Connect / }).count()).toBe(0);
      expect(await page.getByRole("button", { name: "Sync now" }).count()).toBe(0);
      // The links and the user's deadlines are the push's own reads.
      const paths = asked.map((u) => new URL(u).pathname);
      expect(paths.filter((p) => p === "/rest/v1/calendar_links" || p === "/rest/v1/task_assignees")).toEqual([]);
      const outside = await page.evaluate(() =>
        [...document.querySelectorAll("script[src]")].map((s) => (s as HTMLScriptElement).src).filter((src) => !src.startsWith(location.origin)),
      );
      expect(outside).toEqual([]);
      expect(asked.filter((u) => !u.startsWith(app.host.base) && !u.startsWith(standIn.url))).toEqual([]);

      if (shots) {
        for (const scheme of ["light", "dark"] as const) {
          await page.emulateMedia({ colorScheme: scheme });
          await page.reload();
          await noMailbox();
          await page.getByRole("tab", { name: "Calendar" }).click();
          await page.getByText("No calendar provider is set up for this installation").waitFor({ timeout: 30_000 });
          for (const [name, size] of [["default", { width: 1240, height: 820 }], ["min", { width: 380, height: 560 }]] as const) {
            await page.setViewportSize(size);
            await page.screenshot({ path: `${shots}/deadline-push-${scheme}-${name}.png` });
          }
          await page.setViewportSize({ width: 1240, height: 820 });
        }
      }
      expect(app.errors).toEqual([]);
    } catch (e) {
      if (shots) await app.page.screenshot({ path: `${shots}/deadline-push-failed.png` });
      throw e;
    } finally {
      await app.close();
    }
  }, 180_000);
});
