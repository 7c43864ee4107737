/**
 * An invitation as a new user meets it, in Chromium over the test host and
 * the loopback Dovecot and SMTP servers: it arrives, its card adds it to the
 * calendar, it shows in the week view, Accept sends the organiser a REPLY
 * that ical.js and python3-icalendar read alike, and the organiser's update,
 * the cancel of one occurrence and the cancel apply, while the same change
 * from someone else changes nothing.
 */
import { execFileSync } from "node:child_process";
import ICAL from "ical.js";
import PostalMime from "postal-mime";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser, openApp, type Browser, type Page } from "./browser";
import { startTestBed, type TestBed } from "./support/testBed";

let bed: TestBed;
let browser: Browser;
const DAY = 86_400_000;
/** Tomorrow at 10:00 UTC, the first of four weekly meetings. */
const first = new Date(Math.floor(Date.now() / DAY) * DAY + DAY + 10 * 3_600_000);
const ics = (d: Date) => d.toISOString().replace(/[-:]/g, "").slice(0, 15) + "Z";

function invitation(subject: string, opts: { from?: string; method?: string; sequence?: number; start?: Date; recurrenceId?: Date } = {}): string {
  const start = opts.start ?? first;
  const calendar = [
    "BEGIN:VCALENDAR",
    "VERSION:2.0",
    "PRODID:-//Example//Meetings//EN",
    `METHOD:${opts.method ?? "REQUEST"}`,
    "BEGIN:VEVENT",
    "UID:weekly-plan@example.com",
    `SEQUENCE:${opts.sequence ?? 0}`,
    `DTSTAMP:${ics(new Date())}`,
    ...(opts.recurrenceId ? [`RECURRENCE-ID:${ics(opts.recurrenceId)}`] : ["RRULE:FREQ=WEEKLY;COUNT=4"]),
    `DTSTART:${ics(start)}`,
    `DTEND:${ics(new Date(start.getTime() + 3_600_000))}`,
    "SUMMARY:Weekly plan",
    `ORGANIZER;CN=Boss:mailto:${boss()}`,
    `ATTENDEE;CN=Alice;ROLE=REQ-PARTICIPANT;RSVP=TRUE;PARTSTAT=NEEDS-ACTION:mailto:${bed.servers.users[0]!.address}`,
    "ATTENDEE;PARTSTAT=ACCEPTED:mailto:carol@example.com",
    "END:VEVENT",
    "END:VCALENDAR",
    "",
  ].join("\r\n");
  const id = `<${subject.replace(/\W+/g, "-")}@example.com>`;
  return [
    `From: ${opts.from ?? `Boss <${boss()}>`}`,
    `To: ${bed.servers.users[0]!.address}`,
    `Subject: ${subject}`,
    `Message-ID: ${id}`,
    `Date: ${new Date().toUTCString()}`,
    "MIME-Version: 1.0",
    'Content-Type: multipart/alternative; boundary="b1"',
    "",
    "--b1",
    "Content-Type: text/plain; charset=utf-8",
    "",
    "You are invited.",
    "--b1",
    `Content-Type: text/calendar; charset=utf-8; method=${opts.method ?? "REQUEST"}`,
    "",
    calendar,
    "--b1--",
    "",
  ].join("\r\n");
}

/** The organiser: the test bed's second user, so the answer is delivered. */
const boss = () => bed.servers.users[1]!.address;
const SECOND = new Date(first.getTime() + 7 * DAY);

beforeAll(async () => {
  bed = await startTestBed();
  browser = await launchBrowser();
  const later = new Date(first.getTime() + 2 * 3_600_000);
  await bed.servers.deliver(invitation("Invitation: Weekly plan"));
  await bed.servers.deliver(invitation("Moved by Mallory", { from: "Mallory <mallory@example.net>", sequence: 3, start: later }));
  await bed.servers.deliver(invitation("Updated: Weekly plan", { sequence: 1, start: later }));
  await bed.servers.deliver(invitation("Cancelled: one Weekly plan", { method: "CANCEL", sequence: 2, recurrenceId: new Date(SECOND.getTime() + 2 * 3_600_000), start: new Date(SECOND.getTime() + 2 * 3_600_000) }));
  await bed.servers.deliver(invitation("Cancelled: Weekly plan", { method: "CANCEL", sequence: 3, start: later }));
  await bed.addMailbox(bed.servers.users[0]!, "Alice");
}, 120000);

afterAll(async () => {
  await browser?.close();
  await bed?.stop();
});

const row = (page: Page, subject: string) => page.getByRole("listbox").getByRole("option", { name: new RegExp(`, ${subject}(,|$)`) });
const card = (page: Page) => page.getByRole("region", { name: "Invitation" });
const notice = (page: Page, text: string) => page.getByRole("region", { name: "Notifications" }).getByText(text, { exact: true });

/** The calendar database's events, read in the page. */
function events(page: Page): Promise<{ id: string; start: string; exdates?: string[] }[]> {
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

/** An instant as the page's wall clock, `yyyy-MM-ddTHH:mm`. */
function wall(page: Page, d: Date): Promise<string> {
  return page.evaluate((iso) => {
    const t = new Date(iso);
    const p = (n: number) => String(n).padStart(2, "0");
    return `${t.getFullYear()}-${p(t.getMonth() + 1)}-${p(t.getDate())}T${p(t.getHours())}:${p(t.getMinutes())}`;
  }, d.toISOString());
}

/** What python3-icalendar reads in a REPLY. */
function readWithPython(text: string): unknown {
  const script = [
    "import sys, json, icalendar",
    "cal = icalendar.Calendar.from_ical(sys.stdin.read())",
    "ev = [c for c in cal.walk('VEVENT')][0]",
    "att = ev.get('ATTENDEE')",
    "att = att if isinstance(att, list) else [att]",
    "print(json.dumps({'method': str(cal['METHOD']), 'uid': str(ev['UID']), 'sequence': int(ev.get('SEQUENCE', 0)), 'organizer': str(ev['ORGANIZER']), 'attendees': [[str(a), a.params.get('PARTSTAT')] for a in att]}))",
  ].join("\n");
  return JSON.parse(execFileSync("/usr/bin/python3", ["-c", script], { input: text, encoding: "utf8" }));
}

function readWithIcalJs(text: string): unknown {
  const cal = new ICAL.Component(ICAL.parse(text) as unknown[]);
  const ev = cal.getFirstSubcomponent("vevent")!;
  return {
    method: cal.getFirstPropertyValue("method"),
    uid: ev.getFirstPropertyValue("uid"),
    sequence: ev.getFirstPropertyValue("sequence") ?? 0,
    organizer: ev.getFirstPropertyValue("organizer"),
    attendees: ev.getAllProperties("attendee").map((a) => [a.getFirstValue(), a.getParameter("partstat")]),
  };
}

describe("an invitation from arrival to cancel", () => {
  it("is added, shown in the week, accepted with a REPLY, and changed only by its organiser", async () => {
    const app = await openApp(browser, { host: bed.host });
    const page = app.page;
    await page.setViewportSize({ width: 1240, height: 820 });
    try {
      const alice = bed.servers.users[0]!.address;
      await row(page, "Invitation: Weekly plan").click({ timeout: 30000 });
      await card(page).getByRole("heading", { name: "Weekly plan" }).waitFor();
      await card(page).getByText("Going? Boss will be told.").waitFor();
      await card(page).getByRole("button", { name: "Add to calendar" }).click();
      await notice(page, "Added to your calendar").waitFor();
      await card(page).getByText("In your calendar").waitFor();

      await page.getByRole("tab", { name: "Calendar" }).click();
      await page.getByRole("radio", { name: "Week" }).click();
      const dayName = await page.evaluate(
        (iso) => new Intl.DateTimeFormat("en-GB", { weekday: "long", day: "numeric", month: "long", year: "numeric" }).format(new Date(iso)).replace(/,/g, ""),
        first.toISOString(),
      );
      const day = page.getByRole("group", { name: dayName });
      if ((await day.count()) === 0) await page.getByRole("button", { name: "Next week" }).click();
      await day.getByRole("button", { name: /Weekly plan/ }).waitFor();

      await page.getByRole("tab", { name: "Mail" }).click();
      await row(page, "Invitation: Weekly plan").click();
      await card(page).getByRole("button", { name: "Accept" }).click();
      await notice(page, "Accepted — Boss has been told").waitFor({ timeout: 20000 });
      await card(page).getByText("You answered: Accepted.").waitFor();
      const envelope = bed.servers.envelopes().find((e) => e.to.includes(boss()))!;
      expect(envelope).toBeDefined();
      const sent = await PostalMime.parse(envelope.data);
      expect(sent.subject).toBe("Accepted: Weekly plan");
      const part = sent.attachments.find((a) => a.mimeType === "text/calendar")!;
      expect(part).toBeDefined();
      expect(new TextDecoder().decode(envelope.data)).toMatch(/Content-Type: text\/calendar; charset=utf-8; method=REPLY/i);
      const reply = typeof part.content === "string" ? part.content : new TextDecoder().decode(part.content as ArrayBuffer);
      const expected = { method: "REPLY", uid: "weekly-plan@example.com", sequence: 0, organizer: `mailto:${boss()}`, attendees: [[`mailto:${alice}`, "ACCEPTED"]] };
      expect(readWithPython(reply)).toEqual(expected);
      expect(readWithIcalJs(reply)).toEqual(expected);

      // Someone else's "update" changes nothing and offers nothing.
      await row(page, "Moved by Mallory").click();
      await card(page).getByText(`This change is not from the organiser, ${boss()}.`).waitFor();
      expect(await card(page).getByRole("button", { name: /calendar/ }).count()).toBe(0);
      const startOf = async () => (await events(page)).find((e) => e.id === "mail:weekly-plan@example.com")?.start;
      expect(await startOf()).toBe(await wall(page, first));

      await row(page, "Updated: Weekly plan").click();
      await card(page).getByRole("button", { name: "Update in calendar" }).click();
      await card(page).getByText("In your calendar").waitFor();
      expect(await startOf()).toBe(await wall(page, new Date(first.getTime() + 2 * 3_600_000)));

      await row(page, "Cancelled: one Weekly plan").click();
      await card(page).getByRole("button", { name: "Remove from calendar" }).click();
      await notice(page, "Removed from your calendar").waitFor();
      await expect.poll(async () => (await events(page)).find((e) => e.id === "mail:weekly-plan@example.com")?.exdates).toEqual([new Date(SECOND.getTime() + 2 * 3_600_000).toISOString()]);

      await row(page, "Cancelled: Weekly plan").click();
      await card(page).getByRole("heading", { name: "Cancelled: Weekly plan" }).waitFor();
      await card(page).getByRole("button", { name: "Remove from calendar" }).click();
      await expect.poll(() => events(page)).toEqual([]);
      expect(app.errors).toEqual([]);
    } finally {
      await app.close();
    }
  }, 120000);
});
