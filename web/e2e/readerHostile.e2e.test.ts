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

const MARK = "Hostile body marker text";
const ran = (name: string) => `top.__pwned.push('${name}')`;

/** The hostile body; every remote item names both servers. */
function hostile(): string {
  const H = `https://127.0.0.1:${secure.port}`;
  const P = `http://127.0.0.1:${plain.port}`;
  const both = (path: string, f: (url: string) => string) => f(`${H}${path}`) + f(`${P}${path}`);
  return [
    `<p id="mark">${MARK}</p>`,
    `<script>${ran("script")}</script>`,
    both("/s.js", (u) => `<script src="${u}"></script>`),
    `<script src="/assets/index.js"></script><script src="./main.js"></script>`,
    `<img src="x:" onerror="${ran("img onerror")}">`,
    `<body onload="${ran("body onload")}">`,
    `<svg onload="${ran("svg onload")}"><circle r="5"/></svg>`,
    `<a id="js" href="javascript:${ran("javascript link")}">a javascript link</a>`,
    both("/submit", (u) => `<form action="${u}" method="post"><input name="q" value="1"><button type="submit">Send ${u.slice(0, 5)}</button></form>`),
    `<a id="self" href="/index.html" target="_self">the app</a>`,
    `<base href="${H}/">`,
    `<img src="relative.png">`,
    `<iframe srcdoc="<script>${ran("iframe srcdoc")}</script><img src='${H}/nested.png'>"></iframe>`,
    both("/frame", (u) => `<iframe src="${u}"></iframe>`),
    both("/object", (u) => `<object data="${u}"></object><embed src="${u}">`),
    both("/sheet.css", (u) => `<link rel="stylesheet" href="${u}">`),
    `<style>@import url("${H}/import.css"); @import "${P}/import.css";`,
    `@font-face { font-family: remote; src: url(${H}/f.woff) } @font-face { font-family: remote2; src: url(${P}/f.woff) }`,
    `p { font-family: remote, remote2 } .bg { background: url(${P}/bg.png) }</style>`,
    `<div class="bg" style="background: url('${H}/bg.png')">with a background</div>`,
    `<img srcset="${H}/s1.png 1x, ${P}/s2.png 2x">`,
    both("/direct.png", (u) => `<img src="${u}">`),
  ].join("\n");
}

/** Meta refreshes, one per document: to a remote page, to the app's own page, to a data: page. */
function refreshes(): [string, string][] {
  return [
    ["a remote page", `https://127.0.0.1:${secure.port}/refresh`],
    ["a plain remote page", `http://127.0.0.1:${plain.port}/refresh`],
    ["the app's page", "/index.html"],
    ["a data: page", `data:text/html,<script>${ran("data refresh")}</script>`],
  ];
}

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

  it.each([0, 1, 2, 3])("a meta refresh to %s leaves the message in the frame", async (n) => {
    const [, to] = refreshes()[n]!;
    await reader.body(`<meta http-equiv="refresh" content="0;url=${to}"><p>${MARK}</p>`);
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
