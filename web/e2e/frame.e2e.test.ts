/**
 * The page's frame in Chromium, served by the test host with the shell's
 * security policy: theme before paint, token colours, the outside-the-shell
 * text, refused drops, rejection notices, the dictionaries and the policy's
 * treatment of inline scripts and remote pictures.
 */
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser, openApp, type Browser, type Page } from "./browser";

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

const OUTSIDE_TEXT = "This is the Varnoke Mail & Calendar app. Download it from the Varnoke website to use it.";

/** Records the root element's theme at the moment <body> is inserted, i.e. before anything can be painted. */
const RECORD_THEME_AT_BODY = `
  new MutationObserver((_, observer) => {
    if (!document.body) return;
    const root = document.documentElement;
    window.__themeAtBody = { dark: root.classList.contains("dark"), scheme: root.style.colorScheme };
    observer.disconnect();
  }).observe(document, { childList: true, subtree: true });
`;

type ThemeProbe = { dark: boolean; scheme: string };

async function themeAtBody(page: Page): Promise<ThemeProbe> {
  return page.evaluate(() => (window as unknown as { __themeAtBody: ThemeProbe }).__themeAtBody);
}

async function ready(page: Page) {
  await page.locator('#main-window[data-ready="true"]').waitFor({ timeout: 10000 });
}

describe("theme", () => {
  it.each([
    ["no preference, dark system", null, "dark", { dark: true, scheme: "dark" }],
    ["no preference, light system", null, "light", { dark: false, scheme: "light" }],
    ['"light" over a dark system', "light", "dark", { dark: false, scheme: "light" }],
    ['"dark" over a light system', "dark", "light", { dark: true, scheme: "dark" }],
    ["an unknown value follows the system", "sepia", "dark", { dark: true, scheme: "dark" }],
  ] as const)("%s", async (_name, stored, system, want) => {
    const app = await openApp(browser);
    try {
      await app.context.addInitScript({ content: RECORD_THEME_AT_BODY });
      await app.page.emulateMedia({ colorScheme: system });
      await app.page.evaluate((v) => {
        if (v === null) localStorage.removeItem("varnoke.theme");
        else localStorage.setItem("varnoke.theme", v);
      }, stored);
      await app.page.reload();
      await ready(app.page);
      expect(await themeAtBody(app.page)).toEqual(want);
      expect(app.errors).toEqual([]);
    } finally {
      await app.close();
    }
  });

  it("colours the tokens and component classes of both themes", async () => {
    const app = await openApp(browser);
    try {
      await ready(app.page);
      const sample = () =>
        app.page.evaluate(() => {
          const probe = (cls: string) => {
            const el = document.createElement("div");
            el.className = cls;
            document.body.append(el);
            const s = getComputedStyle(el);
            const out = { bg: s.backgroundColor, fg: s.color };
            el.remove();
            return out;
          };
          return {
            body: getComputedStyle(document.body).backgroundColor,
            card: probe("card").bg,
            muted: probe("text-muted").fg,
            primary: probe("btn-primary").bg,
            meta: probe("t-meta").fg,
          };
        });
      await app.page.evaluate(() => document.documentElement.classList.remove("dark"));
      expect(await sample()).toEqual({
        body: "rgb(246, 249, 251)",
        card: "rgb(255, 255, 255)",
        muted: "rgb(90, 113, 133)",
        primary: "rgb(31, 127, 184)",
        meta: "rgb(90, 113, 133)",
      });
      await app.page.evaluate(() => document.documentElement.classList.add("dark"));
      expect(await sample()).toEqual({
        body: "rgb(14, 36, 56)",
        card: "rgb(20, 40, 58)",
        muted: "rgb(168, 188, 205)",
        primary: "rgb(31, 127, 184)",
        meta: "rgb(168, 188, 205)",
      });
    } finally {
      await app.close();
    }
  });

  it("shows a disabled primary button in its colours at half opacity, deaf to the pointer", async () => {
    const app = await openApp(browser);
    try {
      await ready(app.page);
      const out = await app.page.evaluate(() => {
        const b = document.createElement("button");
        b.className = "btn-primary";
        b.disabled = true;
        document.body.append(b);
        const s = getComputedStyle(b);
        return { bg: s.backgroundColor, fg: s.color, opacity: s.opacity, pointer: s.pointerEvents };
      });
      expect(out).toEqual({ bg: "rgb(31, 127, 184)", fg: "rgb(255, 255, 255)", opacity: "0.5", pointer: "none" });
    } finally {
      await app.close();
    }
  });

  it("stops the loading pulse when reduced motion is asked for", async () => {
    const app = await openApp(browser);
    try {
      await ready(app.page);
      const animation = () =>
        app.page.evaluate(() => {
          const el = document.createElement("div");
          el.className = "skeleton-pulse";
          document.body.append(el);
          const name = getComputedStyle(el).animationName;
          el.remove();
          return name;
        });
      expect(await animation()).toBe("varnoke-pulse");
      await app.page.emulateMedia({ reducedMotion: "reduce" });
      expect(await animation()).toBe("none");
    } finally {
      await app.close();
    }
  });
});

describe("start and safety nets", () => {
  it("outside the shell shows the app's message and calls no command", async () => {
    const app = await openApp(browser, { shell: false });
    try {
      const calls: string[] = [];
      app.page.on("request", (r) => {
        if (new URL(r.url()).pathname.startsWith("/ipc/")) calls.push(r.url());
      });
      await app.page.reload();
      await expect.poll(() => app.page.getByRole("status").textContent(), { timeout: 10000 }).toBe(OUTSIDE_TEXT);
      await app.page.waitForTimeout(300);
      expect(calls).toEqual([]);
    } finally {
      await app.close();
    }
  });

  it("refuses files dragged or dropped outside a drop target, and leaves a claimed one alone", async () => {
    const app = await openApp(browser);
    try {
      await ready(app.page);
      const out = await app.page.evaluate(() => {
        const send = (type: string, target: Element) => {
          const dt = new DataTransfer();
          dt.items.add(new File(["From: a@b.c\r\n\r\nhi"], "note.eml", { type: "message/rfc822" }));
          // Chromium ignores dropEffect on a script-made DataTransfer: keep what the listeners set.
          let effect = "copy";
          Object.defineProperty(dt, "dropEffect", { get: () => effect, set: (v: string) => (effect = v) });
          const ev = new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true });
          target.dispatchEvent(ev);
          return { prevented: ev.defaultPrevented, effect: dt.dropEffect };
        };
        const list = document.getElementById("main-window")!;
        const target = document.createElement("div");
        target.addEventListener("dragover", (e) => {
          e.preventDefault();
          e.dataTransfer!.dropEffect = "copy";
        });
        document.body.append(target);
        const text = new DataTransfer();
        text.setData("text/plain", "words");
        const plain = new DragEvent("dragover", { dataTransfer: text, bubbles: true, cancelable: true });
        list.dispatchEvent(plain);
        return {
          over: send("dragover", list),
          drop: send("drop", list),
          claimed: send("dragover", target),
          text: plain.defaultPrevented,
        };
      });
      expect(out.over).toEqual({ prevented: true, effect: "none" });
      expect(out.drop.prevented).toBe(true);
      expect(out.claimed).toEqual({ prevented: true, effect: "copy" });
      expect(out.text).toBe(false);
      expect(app.page.url()).toMatch(/\/index\.html$/);
    } finally {
      await app.close();
    }
  });

  it("turns an unhandled rejection into an error notice, cut after 157 characters; aborts stay silent", async () => {
    const app = await openApp(browser);
    try {
      await ready(app.page);
      await app.page.evaluate(() => {
        void Promise.reject(new DOMException("The operation was aborted.", "AbortError"));
        void Promise.reject(new Error("r".repeat(200)));
      });
      const notices = app.page.getByRole("region", { name: "Notifications" }).getByRole("alert");
      await expect.poll(() => notices.count()).toBe(1);
      expect(await notices.first().textContent()).toBe(`${"r".repeat(157)}…`);
    } finally {
      await app.close();
    }
  });
});

describe("static files", () => {
  it("serves the dictionaries on request and loads none of them at start", async () => {
    const app = await openApp(browser);
    try {
      const requested: string[] = [];
      app.page.on("request", (r) => requested.push(new URL(r.url()).pathname));
      await app.page.reload();
      await ready(app.page);
      await app.page.waitForTimeout(300);
      expect(requested.filter((p) => p.startsWith("/dict/"))).toEqual([]);
      const got = await app.page.evaluate(async () => {
        const size = async (p: string) => (await (await fetch(p)).arrayBuffer()).byteLength;
        const dic = await (await fetch("./dict/en-gb.dic")).text();
        const licences = await (await fetch("./dict/LICENSES.txt")).text();
        return {
          sizes: await Promise.all(["en-us.aff", "en-gb.aff", "el.aff", "en-us.dic"].map((n) => size(`./dict/${n}`))),
          firstLine: Number(dic.slice(0, dic.indexOf("\n"))),
          lines: dic.split("\n").filter(Boolean).length,
          licences: ["British English", "American English", "Greek", "Mozilla Public License 1.1"].map((h) =>
            licences.includes(h),
          ),
        };
      });
      expect(got.sizes).toEqual([3086, 3086, 20058, 551762]);
      expect(got.firstLine).toBe(got.lines - 1);
      expect(got.licences).toEqual([true, true, true, true]);
    } finally {
      await app.close();
    }
  });

  it("writes the entry page in its order, with the theme script as the only inline script", () => {
    const html = readFileSync(resolve(import.meta.dirname, "../dist/index.html"), "utf8");
    const scripts = [...html.matchAll(/<script\b([^>]*)>/g)].map((m) => m[1].trim());
    expect(scripts).toHaveLength(3);
    expect(scripts[0]).toBe('src="./config.js"');
    expect(scripts[1]).toBe("");
    expect(scripts[2]).toMatch(/^type="module" crossorigin src="\.\/assets\/[^"]+\.js"$/);
    const order = [
      'class="h-full"',
      'charset="UTF-8"',
      "./mail-favicon.svg",
      "./config.js",
      "varnoke.theme",
      'type="module"',
      'rel="modulepreload"',
      'rel="stylesheet"',
      '<div id="root" class="h-full"></div>',
    ].map((s) => html.indexOf(s));
    expect(order.every((at) => at >= 0)).toBe(true);
    expect([...order].sort((a, b) => a - b)).toEqual(order);
  });
});

describe("security policy", () => {
  it("runs the page's own scripts and theme script but blocks an added inline script and a remote picture", async () => {
    const app = await openApp(browser);
    try {
      await app.page.route("**/index.html", async (route) => {
        const response = await route.fetch();
        const body = (await response.text()).replace(
          "</head>",
          '<script>window.__extraInline = true;</script></head>',
        );
        await route.fulfill({ response, body });
      });
      const violations: string[] = [];
      app.page.on("console", (m) => {
        if (/Content Security Policy/i.test(m.text())) violations.push(m.text());
      });
      await app.page.reload();
      await ready(app.page);
      const csp = (await app.page.evaluate(async () => (await fetch("./index.html")).headers.get("content-security-policy"))) ?? "";
      expect(csp).toContain("script-src 'self' 'sha256-");
      const out = await app.page.evaluate(async () => {
        const blocked = new Promise<string>((resolveBlocked) => {
          document.addEventListener("securitypolicyviolation", (e) => {
            if (e.violatedDirective.startsWith("img-src")) resolveBlocked(e.blockedURI);
          });
        });
        const img = document.createElement("img");
        img.src = "http://127.0.0.2:9/remote.png";
        document.body.append(img);
        return {
          extra: (window as unknown as { __extraInline?: boolean }).__extraInline ?? false,
          scheme: document.documentElement.style.colorScheme,
          config: typeof window.__VARNOKE_CONFIG__?.supabaseUrl,
          picture: await blocked,
        };
      });
      expect(out).toEqual({ extra: false, scheme: expect.stringMatching(/^(light|dark)$/), config: "string", picture: "http://127.0.0.2:9/remote.png" });
      expect(violations.some((v) => /inline script/i.test(v))).toBe(true);
      expect(app.errors).toEqual([]);
    } finally {
      await app.close();
    }
  });
});
