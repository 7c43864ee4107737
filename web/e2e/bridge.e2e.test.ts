/** The page in Chromium, served by the test host, reaching the shell through its bridge global. */
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser, openApp, type Browser } from "./browser";

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

const OUTSIDE_TEXT = "This is the Varnoke Mail & Calendar app. Download it from the Varnoke website to use it.";

describe("the page in the browser", () => {
  it("round-trips SQL and a file with non-ASCII bytes through the shell global", async () => {
    const app = await openApp(browser);
    try {
      await app.page.locator('#main-window[data-ready="true"]').waitFor({ state: "attached" });
      const table = `browser_${Date.now()}`;
      const path = `Posteingang/Grüße 日本 #1 100%.eml`;
      const text = "Grüße, Ελλάδα, 日本語 😀";
      const bytes = [
        ...Array.from({ length: 256 }, (_, i) => i),
        ...new TextEncoder().encode(text),
      ];
      const out = await app.page.evaluate(
        async ({ table, path, text, bytes }) => {
          const shell = window.__VARNOKE_SHELL__!;
          await shell.invoke("db_exec", { sql: `CREATE TABLE ${table} (name TEXT)`, params: [] });
          const inserted = await shell.invoke("db_batch", {
            statements: [{ sql: `INSERT INTO ${table} (name) VALUES (?)`, params: [text] }],
          });
          const rows = await shell.invoke("db_query", { sql: `SELECT name FROM ${table}`, params: [] });
          await shell.invoke("file_put", new Uint8Array(bytes), { headers: { "x-path": encodeURIComponent(path) } });
          const back = await shell.invoke("file_get", { path });
          const refused = await shell.invoke("file_get", { path: "../x" }).catch((e: unknown) => e);
          return { inserted, rows, isBytes: back instanceof Uint8Array, back: Array.from(back as Uint8Array), refused };
        },
        { table, path, text, bytes },
      );
      expect(out.inserted).toEqual([{ changes: 1, lastId: 1 }]);
      expect(out.rows).toEqual([{ name: text }]);
      expect(out.isBytes).toBe(true);
      expect(out.back).toEqual(bytes);
      expect(out.refused).toBe("not a usable path: ../x");
      expect(Array.from(readFileSync(join(app.host.data, "mail", path)))).toEqual(bytes);
      expect(app.errors).toEqual([]);
    } finally {
      await app.close();
    }
  });

  it("shows the outside-the-shell text when no shell global is injected", async () => {
    const app = await openApp(browser, { shell: false });
    try {
      await expect
        .poll(() => app.page.getByRole("status").textContent(), { timeout: 10000 })
        .toBe(OUTSIDE_TEXT);
      expect(await app.page.evaluate(() => "__VARNOKE_SHELL__" in window)).toBe(false);
      expect(await app.page.locator("#main-window").count()).toBe(0);
    } finally {
      await app.close();
    }
  });
});
