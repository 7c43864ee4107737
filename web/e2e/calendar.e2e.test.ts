/**
 * The Calendar tab in Chromium over the page's own calendar database: an
 * event made in the editor shows on its day and, repeating weekly, on the
 * weeks after; it is still there after a reload, and its card deletes it.
 */
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { inject } from "vitest";
import { launchBrowser, shellGlobalScript, type Browser, type Page } from "./browser";
import { buildFixture, type Fixture } from "./fixtures/kit/build";

let browser: Browser;
let fixture: Fixture;
beforeAll(async () => {
  [browser, fixture] = await Promise.all([launchBrowser(), buildFixture(`${import.meta.dirname}/fixtures/calendar`)]);
}, 120000);
afterAll(async () => {
  await browser?.close();
  fixture?.remove();
});

async function openTab(opts: { width?: number; height?: number; dark?: boolean } = {}) {
  const host = inject("host");
  const context = await browser.newContext({
    viewport: { width: opts.width ?? 1184, height: opts.height ?? 820 },
    extraHTTPHeaders: { "x-varnoke-token": host.token },
    colorScheme: opts.dark ? "dark" : "light",
    timezoneId: "Europe/Athens",
    locale: "en-GB",
  });
  await context.addInitScript({ content: shellGlobalScript() });
  const page = await context.newPage();
  page.setDefaultTimeout(10000);
  // Wednesday 4 March 2026, 10:00 in Athens: the week has a daylight-saving change after it.
  await page.clock.setFixedTime(new Date("2026-03-04T08:00:00Z"));
  const errors: string[] = [];
  page.on("pageerror", (e) => errors.push(e.message));
  await fixture.serve(page, host.base);
  const open = async () => {
    await page.goto(`${host.base}/__fixture/index.html${opts.dark ? "?dark=1" : ""}`);
    await page.waitForFunction(() => (window as unknown as { __calendar?: { ready: boolean } }).__calendar?.ready === true);
  };
  await open();
  return { page, errors, reload: open, close: () => context.close() };
}

const day = (page: Page, name: string) => page.getByRole("group", { name });

describe("the Calendar tab", () => {
  it("makes a weekly event, shows it on its day and the weeks after, keeps it over a reload, and deletes it from its card", async () => {
    const { page, errors, reload, close } = await openTab();
    try {
      await page.getByRole("heading", { name: "March 2026" }).waitFor();
      await page.getByRole("radio", { name: "Week" }).click();
      await page.getByRole("heading", { name: "2 – 8 March 2026" }).waitFor();

      await page.getByRole("button", { name: "New event" }).first().click();
      const editor = page.getByRole("dialog", { name: "New event" });
      await editor.getByRole("textbox", { name: "Title" }).fill("Team sync");
      await editor.getByLabel("Starts at").fill("14:00");
      await editor.getByLabel("Ends at").fill("15:00");
      await editor.getByRole("combobox", { name: "Repeat" }).selectOption({ label: "Every week" });
      await editor.getByRole("button", { name: "Save" }).click();
      await page.getByText("Added to your calendar: Wed 4 Mar, 14:00", { exact: true }).waitFor();

      await day(page, "Wednesday 4 March 2026").getByRole("button", { name: /Team sync/ }).waitFor();
      expect(await day(page, "Tuesday 3 March 2026").getByRole("button", { name: /Team sync/ }).count()).toBe(0);

      await reload();
      for (const [next, wednesday] of [
        ["9 – 15 March 2026", "Wednesday 11 March 2026"],
        ["16 – 22 March 2026", "Wednesday 18 March 2026"],
        // After the clocks go forward it stays at 14:00 local time.
        ["30 Mar – 5 Apr 2026", "Wednesday 1 April 2026"],
      ]) {
        if (next.startsWith("30")) await page.getByRole("button", { name: "Next week" }).click();
        await page.getByRole("button", { name: "Next week" }).click();
        await page.getByRole("heading", { name: next }).waitFor();
        await day(page, wednesday).getByRole("button", { name: "Team sync, 14:00–15:00" }).waitFor();
      }

      await day(page, "Wednesday 1 April 2026").getByRole("button", { name: /Team sync/ }).click();
      const card = page.getByRole("dialog", { name: "Team sync" });
      await card.getByText("Wednesday 1 April · 14:00–15:00").waitFor();
      await card.getByRole("button", { name: "Delete" }).click();
      await card.getByRole("button", { name: "Delete it" }).click();
      await page.getByText("Team sync deleted", { exact: true }).waitFor();
      await expect.poll(() => page.getByRole("button", { name: /Team sync/ }).count()).toBe(0);
      await page.getByRole("radio", { name: "Month" }).click();
      await page.getByRole("heading", { name: "April 2026" }).waitFor();
      expect(await page.getByRole("button", { name: /Team sync/ }).count()).toBe(0);
      expect(errors).toEqual([]);
    } finally {
      await close();
    }
  });

  it("imports a calendar file, shows its events, hides them when unticked, refuses another file, and removes it", async () => {
    const { page, errors, close } = await openTab();
    try {
      const ics = ["BEGIN:VCALENDAR", "VERSION:2.0", "BEGIN:VEVENT", "UID:club-1", "DTSTART;VALUE=DATE:20260306", "SUMMARY:Club day", "END:VEVENT", "END:VCALENDAR"].join("\r\n");
      await page.getByRole("button", { name: "Add a calendar" }).click();
      const dialog = page.getByRole("dialog", { name: "Add a calendar" });
      await dialog.getByLabel("Import a .ics file").setInputFiles({ name: "notes.txt", mimeType: "text/plain", buffer: Buffer.from("hello") });
      await dialog.getByRole("alert").getByText("notes.txt is not a calendar file (.ics).").waitFor();
      await dialog.getByLabel("Import a .ics file").setInputFiles({ name: "Club.ics", mimeType: "text/calendar", buffer: Buffer.from(ics) });
      await page.getByText("Club imported", { exact: true }).waitFor();
      const chip = page.getByRole("gridcell", { name: "Friday 6 March 2026" }).getByRole("button", { name: "Club day" });
      await chip.waitFor();
      await page.getByRole("checkbox", { name: "Show Club" }).uncheck();
      await expect.poll(() => chip.count()).toBe(0);
      await page.getByRole("checkbox", { name: "Show Club" }).check();
      await chip.waitFor();
      await page.getByRole("button", { name: "Remove Club" }).click();
      await page.getByRole("button", { name: "Remove", exact: true }).click();
      await page.getByText("Club removed from this device", { exact: true }).waitFor();
      await expect.poll(() => chip.count()).toBe(0);
      expect(errors).toEqual([]);
    } finally {
      await close();
    }
  });

  it("shows the people of an imported event, organiser first, and its HTML notes as text with links", async () => {
    const { page, errors, close } = await openTab();
    try {
      const attendees = Array.from({ length: 7 }, (_, i) => `ATTENDEE;CN=Guest ${i + 1};PARTSTAT=${i < 2 ? "DECLINED" : "ACCEPTED"}:mailto:guest${i + 1}@example.com`);
      const ics = [
        "BEGIN:VCALENDAR", "VERSION:2.0", "BEGIN:VEVENT", "UID:board-1", "DTSTART:20260305T090000Z", "DTEND:20260305T100000Z", "SUMMARY:Board meeting",
        "ORGANIZER;CN=Chair:mailto:chair@example.com", ...attendees,
        'DESCRIPTION:<p>Read <a href="https://example.com/pack">the pack</a> first.</p><script>window.__ran=1</script>',
        "END:VEVENT", "END:VCALENDAR",
      ].join("\r\n");
      await page.getByRole("button", { name: "Add a calendar" }).click();
      await page.getByRole("dialog", { name: "Add a calendar" }).getByLabel("Import a .ics file").setInputFiles({ name: "Board.ics", mimeType: "text/calendar", buffer: Buffer.from(ics) });
      await page.getByText("Board imported", { exact: true }).waitFor();
      await page.getByRole("gridcell", { name: "Thursday 5 March 2026" }).getByRole("button", { name: /Board meeting/ }).click();
      const card = page.getByRole("dialog", { name: "Board meeting" });
      await card.getByText("8 people · 6 accepted · 2 declined").waitFor();
      const people = card.getByRole("list", { name: "People" }).getByRole("listitem");
      expect(await people.allInnerTexts()).toHaveLength(6);
      expect((await people.first().innerText()).startsWith("✓\nChair (organiser)")).toBe(true);
      await card.getByRole("button", { name: "Show all 8" }).click();
      await expect.poll(() => people.count()).toBe(8);
      expect(await people.last().innerText()).toContain("Guest 2");
      await card.getByText("Read the pack (https://example.com/pack) first.").waitFor();
      expect(await card.getByRole("link", { name: "https://example.com/pack" }).getAttribute("href")).toBe("https://example.com/pack");
      expect(await page.evaluate(() => (window as unknown as { __ran?: number }).__ran)).toBeUndefined();
      expect(errors).toEqual([]);
    } finally {
      await close();
    }
  });

  it("refuses an event that ends before it starts and keeps the editor open", async () => {
    const { page, errors, close } = await openTab();
    try {
      await page.getByRole("button", { name: "New event" }).first().click();
      const editor = page.getByRole("dialog", { name: "New event" });
      await editor.getByLabel("Starts at").fill("16:00");
      await editor.getByLabel("Ends at").fill("15:00");
      await editor.getByRole("textbox", { name: "Title" }).press("Enter");
      await editor.getByRole("alert").getByText("It has to end after it starts.").waitFor();
      await editor.getByRole("button", { name: "Cancel" }).click();
      expect(errors).toEqual([]);
    } finally {
      await close();
    }
  });
});
