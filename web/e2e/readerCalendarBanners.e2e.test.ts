/**
 * The calendar's banners of the reader in Chromium over the real store:
 * dates found in a message become events on a click, and an invitation's
 * card adds, updates and removes its event, taking changes only from the
 * organiser.
 */
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser, type Browser, type Page } from "./browser";
import { buildFixture, type Fixture } from "./fixtures/kit/build";
import { message, openReader } from "./readerPage";

let browser: Browser;
let fixture: Fixture;
beforeAll(async () => {
  [browser, fixture] = await Promise.all([launchBrowser(), buildFixture(`${import.meta.dirname}/fixtures/reader`)]);
}, 120000);
afterAll(async () => {
  await browser?.close();
  fixture?.remove();
});

/** The events of the page's calendar database. */
function calendarEvents(page: Page): Promise<{ id: string; title: string; start: string; end: string; allDay: boolean; reminder: number | null; notes: string | null }[]> {
  return page.evaluate(
    () =>
      new Promise((resolve, reject) => {
        const req = indexedDB.open("varnoke-calendar");
        req.onsuccess = () => {
          const db = req.result;
          if (!db.objectStoreNames.contains("events")) return resolve([]);
          const all = db.transaction("events").objectStore("events").getAll();
          all.onsuccess = () => resolve(all.result);
          all.onerror = () => reject(all.error);
        };
        req.onerror = () => reject(req.error);
      }),
  );
}

function invitation(opts: { from: string; method?: string; sequence?: number; start?: string; extra?: string[] }): string {
  const ics = [
    "BEGIN:VCALENDAR",
    "VERSION:2.0",
    `METHOD:${opts.method ?? "REQUEST"}`,
    "BEGIN:VEVENT",
    "UID:plan-42@example.com",
    `SEQUENCE:${opts.sequence ?? 0}`,
    `DTSTART:${opts.start ?? "20260610T090000Z"}`,
    "DURATION:PT1H",
    "SUMMARY:Planning",
    "LOCATION:Room 4",
    "ORGANIZER;CN=Boss:mailto:boss@example.com",
    "ATTENDEE;RSVP=TRUE:mailto:local@example.com",
    ...(opts.extra ?? []),
    "END:VEVENT",
    "END:VCALENDAR",
  ].join("\r\n");
  return message(
    { From: opts.from, To: "me@example.org", Subject: "Invitation: Planning", "MIME-Version": "1.0", "Content-Type": 'text/calendar; charset=utf-8; method=REQUEST' },
    ics,
  );
}

describe("the calendar banners of the reader", () => {
  it("offers the dates of a message as chips, and a click saves each as an event", async () => {
    const reader = await openReader(browser, fixture);
    try {
      const id = await reader.put(
        message({ From: "Ann Lee <ann@example.com>", To: "me@example.org", Subject: "Next steps", Date: "Tue, 02 Jun 2026 09:30:00 +0000" }, "Can we talk tomorrow at 3pm?\nThe trip is 5-7 June."),
      );
      await reader.show(id);
      const dates = reader.page.getByRole("region", { name: "Dates in this message" });
      const chips = dates.getByRole("button");
      await expect.poll(() => chips.count()).toBe(2);
      const [timed, days] = await chips.allTextContents();
      await chips.first().click();
      await reader.page.getByText(`Added to your calendar: ${timed}`, { exact: true }).waitFor();
      await dates.getByRole("button", { name: days }).click();
      await reader.page.getByText(`Added to your calendar: ${days}`, { exact: true }).waitFor();
      await expect.poll(() => chips.count()).toBe(0);
      expect(await dates.getByText(timed, { exact: true }).count()).toBe(1);
      const events = (await calendarEvents(reader.page)).sort((a, b) => a.start.localeCompare(b.start));
      expect(events).toMatchObject([
        { title: "Next steps", start: "2026-06-03T15:00", end: "2026-06-03T16:00", allDay: false, reminder: 15, notes: "From the email “Next steps” from Ann Lee: “tomorrow at 3pm”" },
        { title: "Next steps", start: "2026-06-05", end: "2026-06-08", allDay: true, reminder: null },
      ]);
      expect(reader.errors).toEqual([]);
    } finally {
      await reader.close();
    }
  });

  it("adds an invitation, refuses a change from someone else, and takes the organiser's update and cancel", async () => {
    const reader = await openReader(browser, fixture);
    try {
      const page = reader.page;
      const card = page.getByRole("region", { name: "Invitation" });
      await reader.show(await reader.put(invitation({ from: "Boss <boss@example.com>" })));
      await card.getByRole("heading", { name: "Planning" }).waitFor();
      expect(await page.getByRole("region", { name: "Dates in this message" }).count()).toBe(0);
      await card.getByRole("button", { name: "Add to calendar" }).click();
      await page.getByText("Added to your calendar", { exact: true }).waitFor();
      await card.getByText("In your calendar").waitFor();
      expect(await calendarEvents(page)).toMatchObject([{ id: "mail:plan-42@example.com", title: "Planning" }]);

      await reader.show(await reader.put(invitation({ from: "Mallory <mallory@example.net>", sequence: 1, start: "20260611T090000Z" })));
      await card.getByText("This change is not from the organiser, boss@example.com.").waitFor();
      expect(await card.getByRole("button").count()).toBe(0);

      await reader.show(await reader.put(invitation({ from: "Boss <boss@example.com>", sequence: 1, start: "20260612T090000Z" })));
      await card.getByRole("button", { name: "Update in calendar" }).click();
      await card.getByText("In your calendar").waitFor();
      expect((await calendarEvents(page))[0]!.start.slice(0, 10)).toBe("2026-06-12");

      await reader.show(await reader.put(invitation({ from: "Boss <boss@example.com>", method: "CANCEL", sequence: 2, start: "20260612T090000Z" })));
      await card.getByRole("heading", { name: "Cancelled: Planning" }).waitFor();
      await card.getByRole("button", { name: "Remove from calendar" }).click();
      await page.getByText("Removed from your calendar", { exact: true }).waitFor();
      await expect.poll(() => calendarEvents(page)).toEqual([]);
      expect(reader.errors).toEqual([]);
    } finally {
      await reader.close();
    }
  });
});
