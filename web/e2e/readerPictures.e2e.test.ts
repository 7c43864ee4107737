/**
 * "Load images" in Chromium: remote pictures come over the shell's sockets
 * from a loopback HTTPS server on a test name (the page's bridge global
 * sends that name to loopback; the guard against local addresses stays on).
 */
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { launchBrowser, type Browser, type Page } from "./browser";
import { buildFixture, type Fixture } from "./fixtures/kit/build";
import { message, openReader, watchedServer, type Probe, type ReaderPage, type WatchedServer } from "./readerPage";

const NAME = "pictures.example.test";
const MiB = 1024 * 1024;

let browser: Browser;
let fixture: Fixture;
let server: WatchedServer;
beforeAll(async () => {
  [browser, fixture, server] = await Promise.all([
    launchBrowser(),
    buildFixture(`${import.meta.dirname}/fixtures/reader`),
    watchedServer("https-ca"),
  ]);
  const png = (size: number) => {
    const bytes = Buffer.alloc(size);
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]).copy(bytes);
    return bytes;
  };
  server.answer = (path, res) => {
    if (path.startsWith("/never")) return; // holds the request open
    if (path === "/drawing.svg") {
      res.writeHead(200, { "content-type": "image/svg+xml" });
      return res.end('<svg xmlns="http://www.w3.org/2000/svg"/>');
    }
    const size = path === "/big.png" ? 5 * MiB + 1 : path === "/large.png" ? 4.5 * MiB : 200;
    res.writeHead(200, { "content-type": "image/png; charset=binary", "content-length": size });
    res.end(png(size));
  };
}, 120000);
afterAll(async () => {
  await browser?.close();
  fixture?.remove();
  await server?.stop();
});

const url = (path: string) => `https://${NAME}:${server.port}${path}`;

function htmlMessage(body: string): string {
  return message(
    { From: "news@example.com", To: "ann@example.com", Subject: "Pictures", "MIME-Version": "1.0", "Content-Type": "text/html; charset=utf-8" },
    body,
  );
}

/** The src of each picture of the frame by its alt text: "data:image/png…", "data:," or none. */
async function pictures(page: Page): Promise<Record<string, string>> {
  return page.locator('iframe[title="Message"]').evaluate((f: HTMLIFrameElement) => {
    const out: Record<string, string> = {};
    for (const img of f.contentDocument!.querySelectorAll("img")) {
      out[img.alt] = (img.getAttribute("src") ?? "none").slice(0, 14);
    }
    return out;
  });
}

let reader: ReaderPage;
beforeEach(async () => {
  server.connections = server.mostAtOnce = 0;
  server.paths.length = 0;
  reader = await openReader(browser, fixture, { names: { [NAME]: "127.0.0.1" } });
  return async () => {
    expect(reader.errors).toEqual([]);
    await reader.close();
  };
});

describe("loading remote pictures", () => {
  it("fetches the first 60 distinct addresses, at most 6 at once, and leaves the rest empty", async () => {
    const imgs = Array.from({ length: 61 }, (_, i) => `<img alt="p${i}" src="${url(`/p/${i}.png`)}">`);
    imgs.push(`<img alt="again" src="${url("/p/0.png")}">`);
    const id = await reader.put(htmlMessage(imgs.join("")));
    await reader.show(id);
    await reader.page.getByText("62 remote images not loaded.", { exact: false }).waitFor();
    expect(server.connections).toBe(0);
    await reader.page.getByRole("button", { name: "Load images" }).click();
    await reader.page.getByText("remote images not loaded", { exact: false }).waitFor({ state: "detached", timeout: 20000 });
    const shown = await pictures(reader.page);
    expect(server.paths.length).toBe(60);
    expect(server.mostAtOnce).toBeLessThanOrEqual(6);
    expect(shown.p0).toBe("data:image/png");
    expect(shown.again).toBe("data:image/png");
    expect(shown.p59).toBe("data:image/png");
    expect(shown.p60).toBe("data:,");
  });

  it("refuses an SVG and a picture over 5 MiB, keeps one of 4.5 MiB, and gives up on one that never answers", async () => {
    const body = [
      `<img alt="svg" src="${url("/drawing.svg")}">`,
      `<img alt="big" src="${url("/big.png")}">`,
      `<img alt="large" src="${url("/large.png")}">`,
      `<img alt="never" src="${url("/never.png")}">`,
      `<img alt="small" src="http://${NAME}:${server.port}/small.png">`,
      `<img alt="local" src="https://127.0.0.1:${server.port}/local.png">`,
    ].join("");
    const id = await reader.put(htmlMessage(body));
    await reader.show(id);
    const started = Date.now();
    await reader.page.getByRole("button", { name: "Load images" }).click();
    await expect.poll(() => reader.page.getByRole("button", { name: "Loading…" }).count()).toBe(1);
    await reader.page.getByRole("button", { name: "Loading…" }).waitFor({ state: "detached", timeout: 30000 });
    expect(Date.now() - started).toBeGreaterThanOrEqual(14000);
    expect(await pictures(reader.page)).toEqual({
      svg: "data:,",
      big: "data:,",
      large: "data:image/png",
      never: "data:,",
      small: "data:image/png",
      local: "data:,",
    });
    expect(server.paths.sort()).toEqual(["/big.png", "/drawing.svg", "/large.png", "/never.png", "/small.png"]);
  }, 60000);
});

describe("senders whose pictures load by themselves", () => {
  const body = (alt: string) => `<p>${alt}</p><img alt="${alt}" data-varnoke-remote-src="${url(`/${alt}.png`)}">`;

  it("loads a trusted sender's pictures by itself until the user stops it", async () => {
    const page = reader.page;
    await reader.body(body("first"), 1, "News@Shop.example.com", true);
    await page.getByRole("button", { name: "Always from this sender" }).click();
    await page.getByText("Pictures from news@shop.example.com load by themselves from now on").waitFor();
    await expect.poll(async () => (await pictures(page)).first).toBe("data:image/png");
    await reader.body(body("second"), 1, "news@shop.example.com", true);
    await expect.poll(async () => (await pictures(page)).second).toBe("data:image/png");
    await page.getByText("Pictures from news@shop.example.com load by themselves.").waitFor();
    await page.getByRole("button", { name: "Stop" }).click();
    await page.getByText("Their pictures are held back again from the next message").waitFor();
    await reader.body(body("third"), 1, "news@shop.example.com", true);
    await page.getByRole("button", { name: "Load images" }).waitFor();
    expect((await pictures(page)).third).toBe("none");
  });

  it("after a domain entry, loads pictures of anyone there, but never when automatic pictures are not allowed", async () => {
    const page = reader.page;
    await page.evaluate(() => (window as unknown as Probe).__reader.always("@deals.example.org"));
    await reader.body(body("domain"), 1, "anna@deals.example.org", true);
    await expect.poll(async () => (await pictures(page)).domain).toBe("data:image/png");
    await page.getByText("Pictures from everyone at deals.example.org load by themselves.").waitFor();
    await reader.body(body("junk"), 1, "anna@deals.example.org", false);
    await page.getByRole("button", { name: "Load images" }).waitFor();
    await page.waitForTimeout(500);
    expect((await pictures(page)).junk).toBe("none");
    expect(await page.getByRole("button", { name: "Always from this sender" }).count()).toBe(0);
    expect(server.paths).toEqual(["/domain.png"]);
  });
});
