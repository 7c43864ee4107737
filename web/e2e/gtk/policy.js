// Runs in the page of the real GTK shell (through shell/tests/smoke/run-in-page):
// the page's own scripts and its theme script ran under the security policy,
// while an inline script added to the page and a remote picture are blocked.
const checks = [];
const check = (name, ok, detail) => checks.push({ name, ok: !!ok, detail: detail === undefined ? null : detail });

const violations = [];
document.addEventListener("securitypolicyviolation", (e) =>
  violations.push({ directive: e.violatedDirective, blocked: e.blockedURI }),
);

const wait = (ms) => new Promise((r) => setTimeout(r, ms));
for (let i = 0; i < 100 && !document.querySelector("#main-window[data-ready]"); i++) await wait(50);
check("the page's own module scripts ran", document.querySelector('#main-window[data-ready="true"]') !== null);
check("config.js ran first", typeof window.__VARNOKE_CONFIG__?.supabaseUrl === "string");
check(
  "the entry page's theme script ran",
  ["light", "dark"].includes(document.documentElement.style.colorScheme),
  document.documentElement.style.colorScheme,
);
check(
  "the stylesheet applies",
  getComputedStyle(document.body).backgroundColor !== "rgba(0, 0, 0, 0)",
  getComputedStyle(document.body).backgroundColor,
);

const script = document.createElement("script");
script.textContent = "window.__addedInline = true;";
document.head.append(script);

const img = document.createElement("img");
const loaded = new Promise((resolve) => {
  img.onload = () => resolve("loaded");
  img.onerror = () => resolve("error");
  setTimeout(() => resolve("timeout"), 5000);
});
img.src = "http://127.0.0.2:9/remote.png";
document.body.append(img);
const picture = await loaded;
await wait(200);

check("an added inline script does not run", window.__addedInline !== true);
check(
  "the policy reports the inline script",
  violations.some((v) => v.directive.startsWith("script-src") && v.blocked === "inline"),
  violations,
);
check("a remote picture does not load", picture !== "loaded", picture);
check(
  "the policy reports the remote picture",
  violations.some((v) => v.directive.startsWith("img-src") && v.blocked.startsWith("http://127.0.0.2")),
  violations,
);
return { checks };
