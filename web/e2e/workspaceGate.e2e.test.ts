import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser, openApp, type Browser } from "./browser";

// The settings keep their address and carry a placeholder key; every shell
// command the page sends is recorded and refused.
const PLACEHOLDER_KEY_AND_RECORDER = `
  (() => {
    let config;
    Object.defineProperty(window, "__VARNOKE_CONFIG__", {
      configurable: true,
      get: () => config,
      set: (value) => { config = { ...value, supabaseAnonKey: "PASTE_YOUR_ANON_KEY" }; },
    });
    window.__shellCalls = [];
    Object.defineProperty(window, "__VARNOKE_SHELL__", {
      value: Object.freeze({
        invoke: async (command) => { window.__shellCalls.push(command); throw "refused"; },
      }),
    });
  })();
`;

describe("workspace settings gate", () => {
  let browser: Browser;
  beforeAll(async () => {
    browser = await launchBrowser();
  });
  afterAll(async () => {
    await browser?.close();
  });

  it("a placeholder key shows the settings text and nothing of the application starts", async () => {
    const app = await openApp(browser, { script: PLACEHOLDER_KEY_AND_RECORDER });
    try {
      const text = app.page.getByText("Supabase is not configured yet.", { exact: false });
      await expect.poll(() => text.count()).toBe(1);
      expect(await text.textContent()).toBe(
        "Supabase is not configured yet.\n\nOpen config.js (next to index.html) and paste your Project URL and anon key\nfrom Supabase → Project Settings → API. Then reload this page.",
      );
      await app.page.waitForTimeout(300);
      expect(await app.page.getByRole("button").count()).toBe(0);
      expect(await app.page.evaluate(() => (window as unknown as { __shellCalls: string[] }).__shellCalls)).toEqual([]);
      expect(app.errors).toEqual([expect.stringContaining("Supabase is not configured yet.")]);
    } finally {
      await app.close();
    }
  });
});
