/**
 * Reminders of device events come from the whole application, not from the
 * Calendar tab: with the Mail tab showing, an event starting soon is notified
 * once through the desktop notice, and not again after a reload.
 */
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { inject } from "vitest";
import { launchBrowser, openApp, type Browser, type Page } from "./browser";

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
}, 60000);
afterAll(async () => {
  await browser?.close();
});

async function notices(title: string): Promise<unknown[]> {
  const host = inject("host");
  const response = await fetch(`${host.base}/__test/notifications`, { headers: { "x-varnoke-token": host.token } });
  return ((await response.json()) as { title: string }[]).filter((n) => n.title === title);
}

/** Puts one event straight into the page's calendar database. */
async function seed(page: Page, title: string, startsInMinutes: number) {
  await page.evaluate(
    async ({ title, minutes }) => {
      const pad = (n: number) => String(n).padStart(2, "0");
      const wall = (d: Date) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}`;
      const start = new Date(Date.now() + minutes * 60_000);
      const req = indexedDB.open("varnoke-calendar", 1);
      req.onupgradeneeded = () => {
        req.result.createObjectStore("events", { keyPath: "id" });
        req.result.createObjectStore("sources", { keyPath: "id" });
      };
      const db: IDBDatabase = await new Promise((resolve, reject) => {
        req.onsuccess = () => resolve(req.result);
        req.onerror = () => reject(req.error);
      });
      const tx = db.transaction("events", "readwrite");
      tx.objectStore("events").put({
        id: `reminder-${minutes}`,
        title,
        start: wall(start),
        end: wall(new Date(start.getTime() + 30 * 60_000)),
        allDay: false,
        tz: Intl.DateTimeFormat().resolvedOptions().timeZone,
        location: null,
        notes: null,
        rrule: null,
        reminder: 10,
        updated: new Date().toISOString(),
      });
      await new Promise((resolve) => (tx.oncomplete = resolve));
      db.close();
    },
    { title, minutes: startsInMinutes },
  );
}

describe("calendar reminders", () => {
  it("are notified once while the Mail tab shows, and not again after a reload", async () => {
    const app = await openApp(browser);
    try {
      const page = app.page;
      await page.getByRole("tab", { name: "Mail" }).or(page.getByRole("button", { name: "Mail" })).first().waitFor({ timeout: 20000 });
      await seed(page, "Dentist in five minutes", 5);
      await seed(page, "Review tomorrow", 24 * 60);
      await page.reload();
      await expect.poll(() => notices("Dentist in five minutes"), { timeout: 20000 }).toHaveLength(1);
      await page.reload();
      await page.getByRole("tab", { name: "Mail" }).or(page.getByRole("button", { name: "Mail" })).first().waitFor({ timeout: 20000 });
      // A round runs at start: give it the time it needs, then nothing more has come.
      await page.waitForTimeout(1500);
      expect(await notices("Dentist in five minutes")).toHaveLength(1);
      expect(await notices("Review tomorrow")).toHaveLength(0);
      expect(app.errors).toEqual([]);
    } finally {
      await app.close();
    }
  }, 60000);
});
