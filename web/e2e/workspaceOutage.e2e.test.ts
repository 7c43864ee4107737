/**
 * The Calendar tab when the workspace service cannot be reached: a signed-in
 * user starts the app while the stand-in answers 503 or is gone, sees that
 * Varnoke could not be reached, and gets the deadlines back with Try again
 * once the service answers.
 */
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { format } from "date-fns";
import { launchBrowser, openApp, type Browser } from "./browser";
import { openCalendarTab, signInFromCalendar } from "./support/workspaceSignIn";
import { startHostWithKeyring, type RunningHost } from "../test/host";
import { startWorkspaceStandIn, TEST_BUILD_PORT, type WorkspaceStandIn } from "../test/workspace/standIn";

let browser: Browser;
let standIn: WorkspaceStandIn;
let host: RunningHost;

beforeAll(async () => {
  [standIn, browser, host] = await Promise.all([startWorkspaceStandIn({ port: TEST_BUILD_PORT }), launchBrowser(), startHostWithKeyring()]);
  const ada = await standIn.addUser({ email: "ada@example.com", password: "ada-secret-1", fullName: "Ada Lovelace" });
  const org = await standIn.addWorkspace("Acme", [ada]);
  const { listId, statusIds } = await standIn.addList(org, "Launches");
  await standIn.db.query("insert into tasks (org_id, list_id, name, due_date, status_id, created_by) values ($1, $2, 'Spring launch', now(), $3, $4)", [
    org,
    listId,
    statusIds[0],
    ada,
  ]);
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await standIn?.stop();
  await host?.stop();
});

describe("the Calendar tab without the workspace service", () => {
  it.each([
    ["answers 503", 503],
    ["is gone", "down"],
  ] as const)("says so when the service %s, and Try again brings the deadlines back", async (_name, mode) => {
    const app = await openApp(browser, { host });
    try {
      const page = app.page;
      await page.setViewportSize({ width: 1240, height: 820 });
      await openCalendarTab(page);
      const deadline = page.getByRole("gridcell", { name: format(new Date(), "EEEE d MMMM yyyy") }).getByRole("button", { name: "Spring launch" });
      // The sign-in is kept in the secret store, so a later start is signed in already.
      const signIn = page.getByRole("button", { name: "Sign in to Varnoke" });
      await signIn.or(deadline).waitFor({ timeout: 30_000 });
      if (await signIn.isVisible()) await signInFromCalendar(page, "ada@example.com", "ada-secret-1");
      await deadline.waitFor({ timeout: 30_000 });

      standIn.outage(mode);
      await page.reload();
      await openCalendarTab(page);
      const alert = page.getByRole("alert").filter({ hasText: "Could not reach Varnoke" });
      await alert.waitFor({ timeout: 30_000 });
      expect(await alert.textContent()).toBe("Could not reach VarnokeYour own calendar is fine. Varnoke's deadlines come back when the connection does.Try again");

      standIn.outage(null);
      await alert.getByRole("button", { name: "Try again" }).click();
      await deadline.waitFor({ timeout: 30_000 });
      expect(await page.getByText("Could not reach Varnoke").count()).toBe(0);
    } catch (e) {
      if (process.env.VARNOKE_E2E_SHOTS) await app.page.screenshot({ path: `${process.env.VARNOKE_E2E_SHOTS}/workspace-outage-failed.png` });
      throw e;
    } finally {
      standIn.outage(null);
      await app.close();
    }
  }, 180_000);
});
