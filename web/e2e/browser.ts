/**
 * Browser tests of the page: Debian's Chromium, driven by playwright-core,
 * loads the page from the test host that the global setup started.
 *
 * The page talks to the host with its own bridge script (the built
 * `dist-shell/shell-global.js`, injected before any page script as the
 * desktop shell does) and gets the host's token through a header that the
 * browser adds to every request. Needs `npm run build` first.
 *
 * Usage, one browser per test file:
 *
 *   let browser: Browser;
 *   beforeAll(async () => { browser = await launchBrowser(); });
 *   afterAll(async () => { await browser.close(); });
 *
 *   it("...", async () => {
 *     const app = await openApp(browser);          // or { shell: false }
 *     try {
 *       await app.page.getByRole("status")...;
 *       const n = await app.page.evaluate(() => window.__VARNOKE_SHELL__!.invoke("app_version", null));
 *     } finally {
 *       await app.close();
 *     }
 *   });
 *
 * `app.host` is the running host (base address, token, data folder);
 * `app.errors` collects uncaught page errors, so a test can assert there
 * were none.
 */
import { existsSync, readFileSync } from "node:fs";
import { resolve } from "node:path";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { inject } from "vitest";

export type { Browser, Page };

/** The browser binary; VARNOKE_CHROMIUM may name another one. */
export function chromiumPath(): string {
  return process.env.VARNOKE_CHROMIUM ?? "/usr/bin/chromium";
}

/** Starts headless Chromium. Close it when the test file ends. */
export function launchBrowser(): Promise<Browser> {
  return chromium.launch({
    executablePath: chromiumPath(),
    headless: true,
    args: [
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
    ],
  });
}

/** The shell's bridge script as the page bundle build wrote it. */
export function shellGlobalScript(): string {
  const path = resolve(import.meta.dirname, "../dist-shell/shell-global.js");
  if (!existsSync(path)) throw new Error(`${path} is missing: run \`npm run build\` in web/ first`);
  return readFileSync(path, "utf8");
}

export interface AppOptions {
  /** Inject the shell's bridge global (default true); false shows the page as a plain browser sees it. */
  shell?: boolean;
  /** Path under the host to open (default "/index.html"). */
  path?: string;
  /** An init script in place of the shell's bridge script (a test may wrap that one in its own). */
  script?: string;
  /** A host of the test file's own, in place of the run's shared one. */
  host?: { port: number; token: string; data: string; base: string };
}

export interface OpenApp {
  page: Page;
  context: BrowserContext;
  host: { port: number; token: string; data: string; base: string };
  /** Uncaught errors of the page so far. */
  errors: string[];
  /** Closes the page and its context. */
  close(): Promise<void>;
}

/** Opens the page of the running test host in a fresh browser context. */
export async function openApp(browser: Browser, options: AppOptions = {}): Promise<OpenApp> {
  const host = options.host ?? inject("host");
  const context = await browser.newContext({ extraHTTPHeaders: { "x-varnoke-token": host.token } });
  try {
    if (options.shell ?? true) await context.addInitScript({ content: options.script ?? shellGlobalScript() });
    const page = await context.newPage();
    const errors: string[] = [];
    page.on("pageerror", (error) => errors.push(error.message));
    await page.goto(`${host.base}${options.path ?? "/index.html"}`);
    return { page, context, host, errors, close: () => context.close() };
  } catch (e) {
    await context.close();
    throw e;
  }
}
