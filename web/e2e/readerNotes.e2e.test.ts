/**
 * The reading pane's notes that come from what is stored here, in Chromium
 * over the real store of the test host: the conversation list, Remind Me and
 * a muted conversation.
 */
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { launchBrowser, type Browser, type Page } from "./browser";
import { buildFixture, type Fixture } from "./fixtures/kit/build";
import { message, openReader, type Probe, type ReaderPage } from "./readerPage";

let browser: Browser;
let fixture: Fixture;
beforeAll(async () => {
  [browser, fixture] = await Promise.all([launchBrowser(), buildFixture(`${import.meta.dirname}/fixtures/reader`)]);
}, 120000);
afterAll(async () => {
  await browser?.close();
  fixture?.remove();
});

let reader: ReaderPage;
beforeEach(async () => {
  reader = await openReader(browser, fixture);
  return async () => {
    expect(reader.errors).toEqual([]);
    await reader.close();
  };
});

const article = (page: Page) => page.getByRole("article", { name: "Message" });
const unique = () => Math.random().toString(36).slice(2);

describe("the conversation list", () => {
  it("lists the conversation oldest first without its Trash copy, opens another member and deletes them all", async () => {
    const root = `<root-${unique()}@example.com>`;
    const reply = (from: string, date: string) =>
      message({ From: from, Subject: "Re: Picnic", Date: date, "In-Reply-To": root, References: root }, `${from} answers.`);
    const first = await reader.put(message({ From: "Ann <ann@example.com>", Subject: "Picnic", Date: "Mon, 01 Jun 2026 09:00:00 +0000", "Message-ID": root }, "Saturday?"));
    const second = await reader.put(reply("Bob <bob@example.com>", "Tue, 02 Jun 2026 09:00:00 +0000"));
    await reader.put(reply("Cy <cy@example.com>", "Wed, 03 Jun 2026 09:00:00 +0000"), { folder: "Trash", role: "trash" });
    await reader.show(second);
    const panel = article(reader.page).getByRole("region", { name: "This conversation" });
    await panel.getByRole("heading", { name: "This conversation · 2 messages" }).waitFor();
    const lines = panel.getByRole("listitem");
    expect(await lines.allInnerTexts()).toEqual([expect.stringMatching(/^Ann\s+Saturday\?/), expect.stringMatching(/^Bob\s+Bob <bob@example.com> answers\./)]);
    expect(await lines.nth(1).getByRole("button").getAttribute("aria-current")).toBe("true");
    await lines.nth(0).getByRole("button").click();
    await panel.getByRole("button", { name: "Delete conversation" }).click();
    expect((await reader.calls()).map((c) => [c.what, c.args])).toEqual([
      ["open", [first]],
      ["act", ["delete", [first, second]]],
    ]);
  });

  it("shows nothing when the other members are all in the Trash", async () => {
    const root = `<alone-${unique()}@example.com>`;
    const id = await reader.put(message({ From: "Ann <ann@example.com>", Subject: "Alone", "Message-ID": root }, "Only me here."));
    await reader.put(message({ From: "Bob <bob@example.com>", Subject: "Re: Alone", "In-Reply-To": root, References: root }, "Thrown away."), {
      folder: "Trash",
      role: "trash",
    });
    await reader.show(id);
    await article(reader.page).getByText("Only me here.").first().waitFor();
    expect(await article(reader.page).getByRole("region", { name: "This conversation" }).count()).toBe(0);
  });
});

describe("Remind Me and muted notes", () => {
  it("says when a reminder brings the message back and takes it off", async () => {
    const id = await reader.put(message({ From: "Ann <ann@example.com>", Subject: "Later" }, "Deal with this later."));
    const at = new Date(2031, 4, 6, 8, 30).getTime();
    await reader.page.evaluate(([i, t]) => (window as unknown as Probe).__reader.remind(i, t), [id, at] as const);
    await reader.show(id);
    const note = article(reader.page).getByRole("note", { name: "Remind Me" });
    const when = await reader.page.evaluate(
      (t) => new Intl.DateTimeFormat(undefined, { weekday: "short", day: "numeric", month: "short", hour: "2-digit", minute: "2-digit" }).format(new Date(t)),
      at,
    );
    await note.getByText(`Remind Me: it comes back ${when}. Until then it is only here and in Remind Me.`).waitFor();
    await note.getByRole("button", { name: "Take the reminder off" }).click();
    await reader.page.getByText("Reminder taken off").waitFor();
    await expect.poll(() => note.count()).toBe(0);
  });

  it("mutes the conversation from More, shows the note, and Unmute takes it away", async () => {
    const id = await reader.put(message({ From: "Ann <ann@example.com>", Subject: "Chatty" }, "So much to say."));
    await reader.show(id);
    const page = article(reader.page);
    await page.getByText("So much to say.").first().waitFor();
    await page.getByRole("button", { name: "More" }).click();
    await reader.page.getByRole("menuitem", { name: "Mute this conversation" }).click();
    await reader.page.getByText("Conversation muted: what comes in it gives no notification").waitFor();
    const note = page.getByRole("note", { name: "Muted" });
    await note.getByText("This conversation is muted: what comes in it gives no notification.").waitFor();
    await note.getByRole("button", { name: "Unmute" }).click();
    await reader.page.getByText("Conversation unmuted").waitFor();
    await expect.poll(() => note.count()).toBe(0);
    await page.getByRole("button", { name: "More" }).click();
    await reader.page.getByRole("menuitem", { name: "Mute this conversation" }).waitFor();
  });
});
