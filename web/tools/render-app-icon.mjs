// Renders public/mail-favicon.svg into public/mail-icon-192.png (192 by 192,
// RGBA, transparent outside the rounded square) with Debian's Chromium.
// Run by hand when the icon changes: node tools/render-app-icon.mjs
import { chromium } from "playwright-core";
import { readFileSync, writeFileSync } from "node:fs";

const svg = readFileSync(new URL("../public/mail-favicon.svg", import.meta.url), "utf8");
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--no-sandbox"] });
try {
  const page = await browser.newPage({ viewport: { width: 192, height: 192 } });
  const src = "data:image/svg+xml;base64," + Buffer.from(svg).toString("base64");
  await page.setContent(`<html><body style="margin:0;background:transparent"><img src="${src}" width="192" height="192" style="display:block"></body></html>`);
  await page.waitForFunction(() => document.images[0].complete);
  const png = await page.screenshot({ omitBackground: true, clip: { x: 0, y: 0, width: 192, height: 192 } });
  writeFileSync(new URL("../public/mail-icon-192.png", import.meta.url), png);
} finally {
  await browser.close();
}
