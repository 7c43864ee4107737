/**
 * The message editor in Chromium, on a fixture page of the test host's
 * origin with the real spell-check worker and the shipped dictionaries:
 * real typing and clicks, underlines and the spelling menu, pastes and drops
 * (hostile HTML runs nothing), pictures, links, the format switch and
 * mentions.
 */
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { inject } from "vitest";
import { launchBrowser, shellGlobalScript, type Browser, type Page } from "./browser";
import { buildFixture, type Fixture } from "./fixtures/kit/build";
import type { EditorProbe } from "./fixtures/composer/main";

let browser: Browser;
let fixture: Fixture;
beforeAll(async () => {
  [browser, fixture] = await Promise.all([launchBrowser(), buildFixture(`${import.meta.dirname}/fixtures/composer`)]);
}, 120000);
afterAll(async () => {
  await browser?.close();
  fixture?.remove();
});

type Probe = { __editor: EditorProbe; __pwned?: number };

async function openEditor(query: string): Promise<{ page: Page; errors: string[]; close: () => Promise<void> }> {
  const host = inject("host");
  const context = await browser.newContext({
    viewport: { width: 1000, height: 700 },
    extraHTTPHeaders: { "x-varnoke-token": host.token },
  });
  await context.addInitScript({ content: shellGlobalScript() });
  const page = await context.newPage();
  page.setDefaultTimeout(10000);
  const errors: string[] = [];
  page.on("pageerror", (e) => errors.push(e.message));
  await fixture.serve(page, host.base);
  await page.goto(`${host.base}/__fixture/index.html?${query}`);
  await page.waitForFunction(() => (window as unknown as Probe).__editor?.ready === true);
  return { page, errors, close: () => context.close() };
}

const frame = (page: Page) => page.frameLocator('iframe[title="Message"]');

async function bodyHtml(page: Page): Promise<string> {
  return frame(page).locator("body").evaluate((b) => b.innerHTML);
}

async function marked(page: Page): Promise<string[]> {
  return frame(page)
    .locator("body")
    .evaluate((b) => {
      const h = (b.ownerDocument.defaultView as unknown as { CSS: { highlights: Map<string, Set<Range>> } }).CSS.highlights.get("varnoke-spell");
      return h ? [...h].map((r) => r.toString()) : [];
    });
}

async function waitMarked(page: Page, want: string[]): Promise<void> {
  await expect.poll(() => marked(page), { timeout: 20000 }).toEqual(want);
}

/** The page coordinates of the first occurrence of a word in the frame. */
async function wordPoint(page: Page, word: string): Promise<{ x: number; y: number }> {
  const box = (await page.locator('iframe[title="Message"]').boundingBox())!;
  const r = await frame(page)
    .locator("body")
    .evaluate((b, w) => {
      const walker = b.ownerDocument.createTreeWalker(b, NodeFilter.SHOW_TEXT);
      for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        const i = (n as Text).data.indexOf(w);
        if (i < 0) continue;
        const range = b.ownerDocument.createRange();
        range.setStart(n, i);
        range.setEnd(n, i + w.length);
        const rect = range.getBoundingClientRect();
        return { x: rect.left + rect.width / 2, y: rect.top + rect.height / 2 };
      }
      throw new Error(`${w} is not in the editor`);
    }, word);
  return { x: box.x + r.x, y: box.y + r.y };
}

describe("spelling", () => {
  it("underlines English and Greek misspellings as typed, but not the word being typed", async () => {
    const { page, errors, close } = await openEditor("case=editor");
    try {
      await frame(page).locator("body").click();
      await page.keyboard.type("I recieve teh σπιτι today wrod");
      await waitMarked(page, ["recieve", "teh", "σπιτι"]);
      await page.keyboard.type(" ");
      await waitMarked(page, ["recieve", "teh", "σπιτι", "wrod"]);
      expect(errors).toEqual([]);
    } finally {
      await close();
    }
  }, 60000);

  it("offers suggestions on right click, and learned or ignored words lose their underline", async () => {
    const { page, close } = await openEditor("case=editor");
    try {
      await frame(page).locator("body").click();
      await page.keyboard.type("I recieve zqxjv σπιτι blorpt ");
      await waitMarked(page, ["recieve", "zqxjv", "σπιτι", "blorpt"]);

      let at = await wordPoint(page, "recieve");
      await page.mouse.click(at.x, at.y, { button: "right" });
      const menu = page.getByRole("menu", { name: "Spelling of recieve" });
      await menu.getByRole("menuitem", { name: "receive", exact: true }).click({ timeout: 30000 });
      await expect.poll(() => frame(page).locator("body").innerText()).toContain("I receive zqxjv");

      at = await wordPoint(page, "σπιτι");
      await page.mouse.click(at.x, at.y, { button: "right" });
      await page.getByRole("menu", { name: "Spelling of σπιτι" }).getByRole("menuitem", { name: "σπίτι" }).click();
      await waitMarked(page, ["zqxjv", "blorpt"]);

      at = await wordPoint(page, "zqxjv");
      await page.mouse.click(at.x, at.y, { button: "right" });
      await page.getByRole("menuitem", { name: "Learn spelling" }).click();
      at = await wordPoint(page, "blorpt");
      await page.mouse.click(at.x, at.y, { button: "right" });
      await page.getByRole("menuitem", { name: "Ignore" }).click();
      await waitMarked(page, []);
      const learned = await page.evaluate(() => (window as unknown as Probe).__editor.spell.learnedWords());
      expect(learned).toContain("zqxjv");
    } finally {
      await close();
    }
  }, 60000);

  it("follows the Spelling pane: British or American, Greek off, checking off, and a learned word forgotten", async () => {
    let { page, close } = await openEditor("case=spelling");
    const saved = await page.evaluate(() => (window as unknown as Probe).__editor.spell.settings());
    try {
      const english = page.getByRole("combobox", { name: "English" });
      await english.selectOption({ label: "British (colour, organise)" });
      await frame(page).locator("body").click();
      await page.keyboard.type("colour color σπιτι plimbo ");
      await waitMarked(page, ["color", "σπιτι", "plimbo"]);
      await english.selectOption({ label: "American (color, organize)" });
      await waitMarked(page, ["colour", "σπιτι", "plimbo"]);
      await page.getByRole("combobox", { name: "Greek" }).selectOption({ label: "Don't check Greek" });
      await waitMarked(page, ["colour", "plimbo"]);
      await page.getByRole("checkbox", { name: "Check spelling as I type" }).uncheck();
      await waitMarked(page, []);
      await page.getByRole("checkbox", { name: "Check spelling as I type" }).check();
      await waitMarked(page, ["colour", "plimbo"]);

      const at = await wordPoint(page, "plimbo");
      await page.mouse.click(at.x, at.y, { button: "right" });
      await page.getByRole("menuitem", { name: "Learn spelling" }).click();
      await waitMarked(page, ["colour"]);
      // A new page reads the learned word back from the store.
      await close();
      ({ page, close } = await openEditor("case=spelling"));
      await page.getByRole("button", { name: "Forget plimbo" }).click();
      await expect.poll(() => page.getByRole("button", { name: "Forget plimbo" }).count()).toBe(0);
      await frame(page).locator("body").click();
      await page.keyboard.type("plimbo ");
      await waitMarked(page, ["plimbo"]);
    } finally {
      await page.evaluate((prefs) => (window as unknown as Probe).__editor.spell.setPrefs(prefs), saved).catch(() => undefined);
      await close();
    }
  }, 90000);
});

const HOSTILE =
  '<p>safe text</p><script>parent.__pwned = 1</script><img src="x" onerror="parent.__pwned = 2">' +
  '<a href="javascript:parent.__pwned = 3">link</a><meta http-equiv="refresh" content="0;url=https://example.com/">' +
  '<form action="https://example.com/"><input name="q"></form><svg onload="parent.__pwned = 4"></svg>' +
  '<iframe srcdoc="<script>parent.parent.__pwned = 5</script>"></iframe>';

async function nothingRan(page: Page) {
  await page.waitForTimeout(300);
  expect(await page.evaluate(() => (window as unknown as Probe).__pwned)).toBeUndefined();
  const html = await bodyHtml(page);
  expect(html).toContain("safe text");
  expect(html).not.toMatch(/<script|onerror|onload|javascript:|<meta|<form|<iframe/i);
  await frame(page).locator("a", { hasText: "link" }).click({ modifiers: ["Control"] }).catch(() => {});
  expect(await page.evaluate(() => (window as unknown as Probe).__pwned)).toBeUndefined();
  expect(page.url()).toContain("/__fixture/");
}

describe("hostile HTML runs nothing", () => {
  it("pasted from the clipboard", async () => {
    const { page, close } = await openEditor("case=editor");
    try {
      await page.context().grantPermissions(["clipboard-read", "clipboard-write"]);
      await page.evaluate(async (html) => {
        await navigator.clipboard.write([
          new ClipboardItem({
            "text/html": new Blob([html], { type: "text/html" }),
            "text/plain": new Blob(["safe text"], { type: "text/plain" }),
          }),
        ]);
      }, HOSTILE);
      await frame(page).locator("body").click();
      await page.keyboard.press("Control+V");
      await expect.poll(() => bodyHtml(page)).toContain("safe text");
      await nothingRan(page);
    } finally {
      await close();
    }
  });

  it("dropped as dragged HTML without files", async () => {
    const { page, close } = await openEditor("case=editor");
    try {
      await frame(page)
        .locator("body")
        .evaluate((b, html) => {
          const data = new DataTransfer();
          data.setData("text/html", html);
          data.setData("text/plain", "safe text");
          const rect = b.getBoundingClientRect();
          const at = { clientX: rect.left + 20, clientY: rect.top + 15, dataTransfer: data, bubbles: true, cancelable: true };
          b.dispatchEvent(new DragEvent("dragover", at));
          b.dispatchEvent(new DragEvent("drop", at));
        }, HOSTILE);
      await expect.poll(() => bodyHtml(page)).toContain("safe text");
      await nothingRan(page);
    } finally {
      await close();
    }
  });

  it("given as the starting HTML, under the frame's policy", async () => {
    const { page, close } = await openEditor(`case=editor&html=${encodeURIComponent(HOSTILE)}`);
    try {
      await page.waitForTimeout(500);
      expect(await page.evaluate(() => (window as unknown as Probe).__pwned)).toBeUndefined();
      expect(page.url()).toContain("/__fixture/");
    } finally {
      await close();
    }
  });
});

/** Pastes or drops files made in the page into the frame's body. */
async function carryFiles(page: Page, kind: "paste" | "drop", files: { name: string; type: string; width?: number; bytes?: number }[]) {
  await frame(page)
    .locator("body")
    .evaluate(
      async (b, { kind, files }) => {
        const data = new DataTransfer();
        for (const f of files) {
          let blob: Blob;
          if (f.width) {
            const canvas = document.createElement("canvas");
            canvas.width = f.width;
            canvas.height = 20;
            canvas.getContext("2d")!.fillRect(0, 0, 10, 10);
            blob = await new Promise<Blob>((r) => canvas.toBlob((x) => r(x!), f.type));
          } else blob = new Blob([new Uint8Array(f.bytes ?? 10)]);
          data.items.add(new File([blob], f.name, { type: f.type }));
        }
        b.focus();
        if (kind === "paste") b.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
        else {
          const rect = b.getBoundingClientRect();
          b.dispatchEvent(new DragEvent("drop", { clientX: rect.left + 15, clientY: rect.top + 15, dataTransfer: data, bubbles: true, cancelable: true }));
        }
      },
      { kind, files },
    );
}

describe("pictures and files", () => {
  it("puts small pictures inline (wide ones at 600 pixels) and hands big pictures and other files on", async () => {
    const { page, close } = await openEditor("case=editor");
    try {
      await carryFiles(page, "paste", [{ name: "wide.png", type: "image/png", width: 900 }]);
      await carryFiles(page, "paste", [{ name: "big.png", type: "image/png", bytes: 12 * 1024 * 1024 }]);
      await carryFiles(page, "drop", [
        { name: "narrow.png", type: "image/png", width: 100 },
        { name: "report.pdf", type: "application/pdf", bytes: 300 },
      ]);
      await expect.poll(() => frame(page).locator("img").count()).toBe(2);
      const widths = await frame(page).locator("img").evaluateAll((imgs) => imgs.map((i) => i.getAttribute("width")));
      expect(widths.sort()).toEqual(["600", null].sort());
      const files = await page.evaluate(() => (window as unknown as Probe).__editor.files.map((f) => f.name));
      expect(files).toEqual(["big.png", "report.pdf"]);
    } finally {
      await close();
    }
  });

  it("in plain mode hands every dropped file on and puts nothing inline", async () => {
    const { page, close } = await openEditor("case=plain&text=Hello");
    try {
      await carryFiles(page, "drop", [{ name: "p.png", type: "image/png", width: 50 }]);
      await expect.poll(() => page.evaluate(() => (window as unknown as Probe).__editor.files.map((f) => f.name))).toEqual(["p.png"]);
      expect(await frame(page).locator("img").count()).toBe(0);
    } finally {
      await close();
    }
  });
});

describe("toolbar, keys and format", () => {
  it("bolds a selection, makes links from Ctrl+K, and restores formatting after plain and back", async () => {
    const { page, close } = await openEditor("case=editor");
    try {
      await frame(page).locator("body").click();
      await page.keyboard.type("make this bold");
      await page.keyboard.press("Shift+ArrowLeft");
      await page.keyboard.press("Shift+ArrowLeft");
      await page.keyboard.press("Shift+ArrowLeft");
      await page.keyboard.press("Shift+ArrowLeft");
      await page.getByRole("button", { name: "Bold (Ctrl+B)" }).click();
      await expect.poll(() => bodyHtml(page)).toContain("<b>bold</b>");
      await expect(page.getByRole("button", { name: "Bold (Ctrl+B)" }).getAttribute("aria-pressed")).resolves.toBe("true");

      await page.keyboard.press("End");
      await page.keyboard.type(" see ");
      await page.keyboard.press("Control+K");
      await page.getByPlaceholder("https://… or an email address").fill("example.com/docs");
      await page.getByRole("button", { name: "Add" }).click();
      await expect.poll(() => bodyHtml(page)).toContain('<a href="https://example.com/docs">example.com/docs</a>');

      const before = await bodyHtml(page);
      await page.getByRole("combobox", { name: "Format" }).selectOption("Plain text");
      expect(await frame(page).locator("body").innerText()).toContain("make this bold see example.com/docs");
      await page.getByRole("combobox", { name: "Format" }).selectOption("Formatted");
      expect(await bodyHtml(page)).toBe(before);
      expect(await page.evaluate(() => (window as unknown as Probe).__editor.handle!.text())).toContain("make this bold see");
    } finally {
      await close();
    }
  });

  it("sends on Ctrl+Enter and hands Escape to the owner", async () => {
    const { page, close } = await openEditor("case=editor");
    try {
      await frame(page).locator("body").click();
      await page.keyboard.press("Control+Enter");
      await page.keyboard.press("Escape");
      const p = await page.evaluate(() => (window as unknown as Probe).__editor);
      expect([p.sent, p.escaped]).toEqual([1, 1]);
    } finally {
      await close();
    }
  });

  it("names a person from an at sign: the list, the arrows and Enter", async () => {
    const { page, close } = await openEditor("case=editor");
    try {
      await frame(page).locator("body").click();
      await page.keyboard.type("Thanks @An");
      const list = page.getByRole("listbox", { name: "People to name" });
      await expect.poll(() => list.getByRole("option").count()).toBe(2);
      await page.keyboard.press("ArrowDown");
      await page.keyboard.press("Enter");
      await expect.poll(() => frame(page).locator("body").innerText()).toContain("Thanks Anna Smith");
      expect(await page.evaluate(() => (window as unknown as Probe).__editor.mentioned)).toEqual(["anna@example.com"]);
      await page.keyboard.type("and mail me@An");
      await page.waitForTimeout(200);
      expect(await list.count()).toBe(0);
    } finally {
      await close();
    }
  });
});
