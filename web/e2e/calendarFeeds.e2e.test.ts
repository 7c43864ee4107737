/**
 * Calendars by link in Chromium, fetched through a loopback stand-in of the
 * feed proxy at the page's workspace address: webcal links, a country's
 * holidays (once), the proxy's own errors, a page that is not a calendar,
 * a failed refresh that keeps the last copy, and a removal made while a
 * refresh is under way.
 */
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { inject } from "vitest";
import { chromium } from "playwright-core";
import { chromiumPath, shellGlobalScript, type Browser } from "./browser";
import { buildFixture, type Fixture } from "./fixtures/kit/build";
import { calendarText, startFeedProxy, type FeedAnswer, type FeedProxy } from "./support/feedProxy";

let browser: Browser;
let fixture: Fixture;
let proxy: FeedProxy;
beforeAll(async () => {
  [browser, fixture, proxy] = await Promise.all([
    // The page (on the test host) fetches from another loopback port, which Chromium would ask the user about.
    chromium.launch({ executablePath: chromiumPath(), headless: true, args: ["--disable-gpu", "--no-first-run", "--disable-features=LocalNetworkAccessChecks"] }),
    buildFixture(`${import.meta.dirname}/fixtures/calendar`), startFeedProxy()]);
}, 120000);
afterAll(async () => {
  await browser?.close();
  fixture?.remove();
  await proxy?.stop();
});

async function openTab() {
  const host = inject("host");
  const context = await browser.newContext({
    viewport: { width: 1184, height: 820 },
    extraHTTPHeaders: { "x-varnoke-token": host.token },
    // The stand-in's certificate comes from the test authority, which Chromium does not know.
    ignoreHTTPSErrors: true,
    timezoneId: "Europe/Athens",
    locale: "en-GB",
  });
  await context.addInitScript({ content: `window.__VARNOKE_CONFIG__ = ${JSON.stringify({ supabaseUrl: proxy.base, supabaseAnonKey: "sb_publishable_testbuildkeytestbuildkeytestbui" })};` });
  await context.addInitScript({ content: shellGlobalScript() });
  const page = await context.newPage();
  page.setDefaultTimeout(10000);
  await page.clock.setFixedTime(new Date("2026-03-04T08:00:00Z"));
  const errors: string[] = [];
  page.on("pageerror", (e) => errors.push(e.message));
  await fixture.serve(page, host.base);
  await page.goto(`${host.base}/__fixture/index.html`);
  await page.waitForFunction(() => (window as unknown as { __calendar?: { ready: boolean } }).__calendar?.ready === true);
  await page.getByRole("heading", { name: "March 2026" }).waitFor();
  return { page, errors, close: () => context.close() };
}

const cell = (page: import("./browser").Page, day: string) => page.getByRole("gridcell", { name: day });

describe("the waiting list of the signed-out calendar", () => {
  it("refuses a short address, takes a good one, and takes it again as already there", async () => {
    for (const round of [1, 2]) {
      const { page, errors, close } = await openTab();
      try {
        const box = page.getByRole("region", { name: "Plan projects with your team" });
        const field = box.getByRole("textbox", { name: "Your email" });
        if (round === 1) {
          await field.fill("ann@example.c");
          await box.getByRole("button", { name: "Tell me" }).click();
          await box.getByRole("alert").getByText("That email did not go through. Check it and try again.").waitFor();
          await field.fill("ann@example.co");
          expect(await box.getByRole("alert").count()).toBe(0);
        } else await field.fill("ann@example.co");
        await box.getByRole("button", { name: "Tell me" }).click();
        await box.getByText("Thanks, we’ll be in touch.").waitFor();
        expect(proxy.waitlist).toEqual([{ email: "ann@example.co", source: "calendar-app", segment: "calendar" }]);
        expect(errors).toEqual([]);
      } finally {
        await close();
      }
    }
  });
});

describe("calendars by link", () => {
  it("turns a webcal link into https, adds a country's holidays once, and shows the proxy's errors in the dialog", async () => {
    const { page, errors, close } = await openTab();
    try {
      proxy.links = [];
      proxy.answer = (link) =>
        link.includes("/calendar/ical/")
          ? { status: 200, body: calendarText("h1", "Bank holiday", "20260305") }
          : link.endsWith("/club.ics")
            ? { status: 200, body: calendarText("c1", "Club night", "20260306") }
            : link.endsWith("/down.ics")
              ? { status: 502, body: JSON.stringify({ error: "The calendar's server did not answer." }), type: "application/json" }
              : link.endsWith("/bare.ics")
                ? { status: 502, body: "" }
                : { status: 200, body: "<!doctype html><html><body>Sign in</body></html>", type: "text/html" };
      await page.getByRole("button", { name: "Add a calendar" }).click();
      const dialog = page.getByRole("dialog", { name: "Add a calendar" });
      const linkField = dialog.getByRole("textbox", { name: "Calendar link" });

      const attempts: [string, string][] = [
        ["webcal://club.example/down.ics", "The calendar's server did not answer."],
        ["webcal://club.example/bare.ics", "The calendar could not be fetched (502)."],
        ["https://club.example/page.ics", "That address did not answer with a calendar."],
      ];
      for (const [link, message] of attempts) {
        await linkField.fill(link);
        await dialog.getByRole("button", { name: "Add", exact: true }).click();
        await dialog.getByRole("alert").getByText(message, { exact: true }).waitFor();
      }
      expect(proxy.links).toEqual(["https://club.example/down.ics", "https://club.example/bare.ics", "https://club.example/page.ics"]);

      await linkField.fill("webcal://club.example/club.ics");
      await dialog.getByRole("textbox", { name: "Name" }).fill("Club");
      await dialog.getByRole("button", { name: "Add", exact: true }).click();
      await page.getByText("Club added", { exact: true }).waitFor();
      await cell(page, "Friday 6 March 2026").getByRole("button", { name: "Club night" }).waitFor();
      expect(proxy.links.at(-1)).toBe("https://club.example/club.ics");

      for (const round of [1, 2]) {
        await page.getByRole("button", { name: "Add a calendar" }).click();
        // The page's language is en-GB, so its country is chosen already.
        await expect.poll(() => dialog.getByRole("combobox", { name: "Country" }).inputValue()).toBe("GB");
        await dialog.getByRole("button", { name: "Add holidays" }).click();
        if (round === 1) await page.getByText("Holidays in United Kingdom added", { exact: true }).waitFor();
        else await dialog.getByRole("alert").getByText("Holidays in United Kingdom are already in your calendars.", { exact: true }).waitFor();
      }
      await dialog.getByRole("button", { name: "Cancel" }).click();
      expect(proxy.links.filter((l) => l.includes("/calendar/ical/"))).toEqual([
        "https://calendar.google.com/calendar/ical/en.uk%23holiday%40group.v.calendar.google.com/public/basic.ics",
      ]);
      await cell(page, "Thursday 5 March 2026").getByRole("button", { name: "Bank holiday" }).waitFor();
      expect(await page.getByRole("checkbox", { name: /^Show Holidays in/ }).count()).toBe(1);
      expect(errors).toEqual([]);
    } finally {
      await close();
    }
  });

  it("keeps the last copy when a refresh fails, and a removal made during a refresh holds", async () => {
    const { page, errors, close } = await openTab();
    try {
      proxy.answer = () => ({ status: 200, body: calendarText("s1", "Match day", "20260307") });
      await page.getByRole("button", { name: "Add a calendar" }).click();
      const dialog = page.getByRole("dialog", { name: "Add a calendar" });
      await dialog.getByRole("textbox", { name: "Calendar link" }).fill("https://sports.example/team.ics");
      await dialog.getByRole("textbox", { name: "Name" }).fill("Team");
      await dialog.getByRole("button", { name: "Add", exact: true }).click();
      await page.getByText("Team added", { exact: true }).waitFor();
      const chip = cell(page, "Saturday 7 March 2026").getByRole("button", { name: "Match day" });
      await chip.waitFor();

      proxy.answer = () => ({ status: 502, body: JSON.stringify({ error: "Upstream is down." }), type: "application/json" });
      await page.getByRole("button", { name: "Refresh Team" }).click();
      await page.getByText("Upstream is down.", { exact: true }).waitFor();
      await chip.waitFor();

      let release: (a: FeedAnswer) => void = () => {};
      const asked = proxy.links.length;
      proxy.answer = () => new Promise<FeedAnswer>((r) => (release = r));
      await page.getByRole("button", { name: "Refresh Team" }).click();
      await expect.poll(() => proxy.links.length).toBe(asked + 1);
      await page.getByRole("button", { name: "Remove Team" }).click();
      await page.getByRole("button", { name: "Remove", exact: true }).click();
      await page.getByText("Team removed from this device", { exact: true }).waitFor();
      release({ status: 200, body: calendarText("s2", "Cup final", "20260307") });
      // The answer has come and gone; the calendar stays removed.
      await expect.poll(() => page.getByRole("button", { name: "Refresh Team" }).count()).toBe(0);
      await page.waitForTimeout(500);
      expect(await page.getByRole("checkbox", { name: "Show Team" }).count()).toBe(0);
      expect(await page.getByRole("button", { name: /Cup final|Match day/ }).count()).toBe(0);
      expect(errors).toEqual([]);
    } finally {
      await close();
    }
  });
});
