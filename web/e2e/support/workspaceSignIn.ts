/** Steps of the workspace browser tests that every one takes the same way. */
import type { Page } from "playwright-core";

/** From a first start to the Calendar tab: the offer to add a mailbox is put aside, since the workspace needs none. */
export async function openCalendarTab(page: Page): Promise<void> {
  await page.getByRole("dialog", { name: "Add a mailbox" }).waitFor({ timeout: 60_000 });
  await page.keyboard.press("Escape");
  await page.getByRole("tab", { name: "Calendar" }).click();
}

/** Signs in to the workspace from the Calendar tab with a password. */
export async function signInFromCalendar(page: Page, email: string, password: string): Promise<void> {
  await page.getByRole("button", { name: "Sign in to Varnoke" }).click();
  await page.getByRole("textbox", { name: "Work email" }).fill(email);
  await page.getByRole("button", { name: "Use a password instead" }).click();
  await page.getByLabel("Password").fill(password);
  await page.getByRole("button", { name: "Sign in" }).click();
}
