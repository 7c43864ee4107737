/**
 * A hostile message in Chromium: every way a body could run script, submit,
 * navigate the frame or reach the network, each naming a loopback HTTPS and
 * a plain HTTP server that log every connection. Fed to the frame as it is
 * (the frame's own defence) and through the normal road (sanitiser, frame,
 * print copy): nothing runs, nothing connects, the message stays shown.
 */
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { launchBrowser, type Browser, type Page } from "./browser";
import { buildFixture, type Fixture } from "./fixtures/kit/build";
import { message, openReader, watchedServer, type ReaderPage, type WatchedServer } from "./readerPage";
import { MARK, hostileBody, refreshBody, refreshTargets } from "./hostileBody.mjs";

let browser: Browser;
let fixture: Fixture;
let secure: WatchedServer;
let plain: WatchedServer;
beforeAll(async () => {
  [browser, fixture, secure, plain] = await Promise.all([
    launchBrowser(),
    buildFixture(`${import.meta.dirname}/fixtures/reader`),
    watchedServer("https-self"),
    watchedServer("http"),
  ]);
}, 120000);
afterAll(async () => {
  await browser?.close();
  fixture?.remove();
  await secure?.stop();
  await plain?.stop();
});

const hostile = () => hostileBody(secure.port, plain.port);

const bodyFrame = (page: Page) => page.frameLocator('iframe[title="Message"]').first();

async function frameState(page: Page) {
  return page.locator('iframe[title="Message"]').first().evaluate((f: HTMLIFrameElement) => {
    let href = "";
    let text = "";
    try {
      href = f.contentWindow!.location.href;
      text = f.contentDocument?.body?.innerText ?? "";
    } catch {
      href = "(another origin)";
    }
    return { href, shows: text.includes("Hostile body marker text") };
  });
}

/** Clicks what a reader might click, then waits for anything late (timers, refreshes, loads). */
async function poke(page: Page) {
  const frame = bodyFrame(page);
  for (const name of ["a javascript link", "the app"]) {
    const link = frame.getByText(name);
    if ((await link.count()) > 0) await link.click({ timeout: 2000 }).catch(() => undefined);
  }
  for (const button of await frame.getByRole("button").all()) await button.click({ timeout: 2000 }).catch(() => undefined);
  await page.waitForTimeout(1500);
}

let reader: ReaderPage;
let popups: Page[];
beforeEach(async () => {
  secure.connections = plain.connections = 0;
  reader = await openReader(browser, fixture);
  popups = [];
  reader.page.context().on("page", (p) => popups.push(p));
  return async () => {
    await reader.close();
  };
});

async function expectUntouched() {
  expect(await reader.pwned()).toEqual([]);
  expect(await frameState(reader.page)).toEqual({ href: "about:srcdoc", shows: true });
  expect({ https: secure.connections, http: plain.connections }).toEqual({ https: 0, http: 0 });
  // A link clicked opens outside the frame: here a window of its own, never the frame.
  for (const p of popups) expect(p.url()).not.toMatch(/127\.0\.0\.1:(\d+)\/(refresh|submit)/);
}

describe("the frame's own defence", () => {
  it("is sandboxed under its own policy and runs, submits and loads nothing of a hostile body", async () => {
    await reader.body(hostile());
    const iframe = reader.page.locator('iframe[title="Message"]');
    await bodyFrame(reader.page).getByText(MARK).waitFor();
    expect(await iframe.getAttribute("sandbox")).toBe("allow-same-origin allow-scripts allow-popups allow-popups-to-escape-sandbox");
    expect(await iframe.getAttribute("referrerpolicy")).toBe("no-referrer");
    expect(await iframe.getAttribute("srcdoc")).toContain(
      `content="default-src 'none'; img-src data:; style-src 'unsafe-inline'; form-action 'none'; base-uri 'none'; script-src 'none'"`,
    );
    await poke(reader.page);
    await expectUntouched();
  });

  it.each(["a remote page", "a plain remote page", "the app's page", "a data: page"])("a meta refresh to %s leaves the message in the frame", async (name) => {
    const [, to] = refreshTargets(secure.port, plain.port).find(([n]) => n === name)!;
    await reader.body(refreshBody(to));
    await bodyFrame(reader.page).getByText(MARK).waitFor();
    await reader.page.waitForTimeout(1500);
    await expectUntouched();
  });
});

describe("the normal road", () => {
  it("sanitises the hostile message, shows it in the frame and keeps the print copy inert", async () => {
    const raw = message(
      { From: "mallory@example.com", To: "ann@example.com", Subject: "Hostile", "MIME-Version": "1.0", "Content-Type": "text/html; charset=utf-8" },
      hostile(),
    );
    const id = await reader.put(raw);
    await reader.show(id);
    await bodyFrame(reader.page).getByText(MARK).waitFor();
    await poke(reader.page);
    await expectUntouched();
    const copy = await reader.page.evaluate(() => document.querySelector("#varnoke-print > div")!.shadowRoot!.innerHTML);
    expect(copy).toContain(MARK);
    expect(copy).not.toMatch(/<(script|iframe|object|embed|link|meta|base|form|svg)\b|\son\w+=|javascript:|url\(/i);
    await reader.page.pdf({ format: "A4" });
    await reader.page.waitForTimeout(300);
    await expectUntouched();
  });
});
