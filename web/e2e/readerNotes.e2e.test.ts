/**
 * The reading pane's notes that come from what is stored here, in Chromium
 * over the real store of the test host: the conversation list, Remind Me,
 * a muted conversation, Follow Up, and the rules run on the open message.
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
const sql = (text: string, params: unknown[] = []) =>
  reader.page.evaluate(([t, p]) => (window as unknown as Probe).__reader.sql(t, p), [text, params] as const);
const DAY_MS = 86400000;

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

describe("Follow Up", () => {
  it("shows a sent question without an answer, opens Reply all, and Dismiss keeps it from coming back", async () => {
    // Older than the longest wait the settings offer (7 days).
    const sent = new Date(Date.now() - 8 * DAY_MS - 3600000).toUTCString();
    const id = await reader.put(message({ From: "Me <me@example.com>", To: "Ann <ann@example.com>", Subject: "Budget?", Date: sent }, "Can you send the numbers?"), {
      folder: "Sent",
      role: "sent",
    });
    await sql("update messages set asks = 1 where id = ?", [id]);
    // The store is the test host's, shared with other tests: Follow Up is switched on for this one.
    const before = await sql("select value from kv where key = 'extras:prefs'");
    await sql("insert into kv (key, value) values ('extras:prefs', ?) on conflict(key) do update set value = excluded.value", [JSON.stringify({ followUp: true })]);
    try {
      await reader.show(id);
      const note = article(reader.page).getByRole("note", { name: "Follow Up" });
      await note.getByText("No answer in 8 days.").waitFor();
      await note.getByRole("button", { name: "Follow up" }).click();
      expect((await reader.calls()).find((c) => c.what === "reply")?.args[0]).toBe("all");
      await note.getByRole("button", { name: "Dismiss" }).click();
      await reader.page.getByText("It will not be brought back again").waitFor();
      await expect.poll(() => note.count()).toBe(0);
      expect(await sql("select follow_done from messages where id = ?", [id])).toEqual([{ follow_done: 1 }]);
    } finally {
      const value = (before[0] as { value?: string } | undefined)?.value;
      if (value === undefined) await sql("delete from kv where key = 'extras:prefs'");
      else await sql("update kv set value = ? where key = 'extras:prefs'", [value]);
    }
  });
});

describe("rules on the open message", () => {
  it("says whether a rule matched and moved it", async () => {
    const word = `zz${unique()}`;
    const id = await reader.put(message({ From: "Shop <shop@example.com>", Subject: `Order ${word}` }, "Thanks for your order."));
    const other = await reader.put(message({ From: "Shop <shop@example.com>", Subject: "Nothing to see" }, "Hello."));
    await reader.put(message({ From: "x@example.com", Subject: "seed" }, "."), { folder: "Orders", role: null });
    const rule = { id: "orders", name: "Orders", on: true, match: "all", conditions: [{ field: "subject", value: word }], actions: [{ kind: "move", account: "local", folder: "Orders" }], stop: false };
    await sql("insert or replace into kv (key, value) values ('rules', ?)", [JSON.stringify([rule])]);
    try {
      for (const [shown, text] of [
        [other, "No rule matches this message"],
        [id, "Rules applied: the message was moved"],
      ] as const) {
        await reader.show(shown);
        const page = article(reader.page);
        await page.getByRole("button", { name: "More" }).click();
        await reader.page.getByRole("menuitem", { name: "Apply rules to this message" }).click();
        await reader.page.getByText(text, { exact: true }).waitFor();
      }
      expect(await reader.page.evaluate((i) => (window as unknown as Probe).__reader.folderOf(i), id)).toBe("Orders");
    } finally {
      await sql("delete from kv where key = 'rules'");
    }
  });
});
