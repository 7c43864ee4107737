// The GTK reader suite's steps, run in the real shell's page after the
// reader fixture (build-script.mjs puts MARK, HOSTILE and REFRESHES first).
// Real input comes from the suite (xdotool) between the "ready" files this
// writes into the mail folder.
const probe = window.__reader;
const shell = window.__VARNOKE_SHELL__;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const checks = [];
const check = (name, ok, detail) => checks.push({ name, ok: !!ok, detail: detail === undefined ? null : detail });
for (let i = 0; i < 200 && !probe?.ready; i++) await sleep(50);
check("the reader fixture started in the shell's page", probe?.ready === true);
window.__pwned = [];

const frame = () => document.querySelector('#reader-fixture-root iframe[title="Message"]');
const frameText = () => {
  try {
    return frame()?.contentDocument?.body?.innerText ?? "";
  } catch {
    return "";
  }
};
const frameHref = () => {
  try {
    return frame()?.contentWindow?.location.href ?? "(none)";
  } catch {
    return "(another origin)";
  }
};
async function until(test, ms = 8000) {
  for (let t = 0; t < ms && !test(); t += 50) await sleep(50);
  return test();
}
async function poke() {
  const doc = frame()?.contentDocument;
  for (const el of doc ? [...doc.querySelectorAll("a, button")] : []) {
    try {
      el.click();
    } catch {
      // a click that throws changes nothing
    }
  }
  await sleep(1500);
}
function untouched(what) {
  check(`${what}: nothing in it ran`, window.__pwned.length === 0, window.__pwned.slice());
  check(`${what}: the frame keeps the message`, frameHref() === "about:srcdoc" && frameText().includes(MARK), {
    href: frameHref(),
  });
}
const ready = (n) =>
  shell.invoke("file_put", new TextEncoder().encode(String(n)), { headers: { "x-path": `reader-test%2Fready-${n}` } });

// The frame's own defence.
probe.body(HOSTILE);
await until(() => frameText().includes(MARK));
const f = frame();
check("the frame's sandbox", f?.getAttribute("sandbox") === "allow-same-origin allow-scripts allow-popups allow-popups-to-escape-sandbox", f?.getAttribute("sandbox"));
check("the frame's document carries its policy first", (f?.getAttribute("srcdoc") ?? "").includes("script-src 'none'"));
await poke();
untouched("a hostile body fed to the frame");
for (const [name, body] of REFRESHES) {
  probe.body(body);
  await until(() => frameText().includes(MARK));
  await sleep(1500);
  untouched(`a meta refresh to ${name}`);
}

// The normal road: the sanitiser, the frame and the print copy.
const crlf = (lines) => lines.join("\r\n");
const hostileId = await probe.put(
  crlf(["From: mallory@example.com", "To: ann@example.com", "Subject: Hostile", "MIME-Version: 1.0", "Content-Type: text/html; charset=utf-8", "", HOSTILE]),
);
probe.show(hostileId);
await until(() => frameText().includes(MARK));
await poke();
untouched("a hostile message through the sanitiser");
const copy = document.querySelector("#varnoke-print > div")?.shadowRoot?.innerHTML ?? "";
check("the print copy holds the message and nothing active", copy.includes(MARK) && !/<(script|iframe|object|embed|link|meta|base|form|svg)\b|\son\w+=|javascript:/i.test(copy), copy.slice(0, 300));

// Real keys and a real click inside the frame: Ctrl+P prints, a link goes to the browser, Backspace deletes.
const id = await probe.put(
  crlf([
    'From: "Ann Lee" <ann@example.com>',
    "To: Bob <bob@example.com>",
    "Subject: Printed in the shell",
    "MIME-Version: 1.0",
    "Content-Type: text/html; charset=utf-8",
    "",
    `<p>${MARK}</p><p>The body to print.</p><p><a href="https://example.org/from-frame" target="_self">a link out</a></p>`,
  ]),
);
probe.act = true;
probe.show(id);
await until(() => frameText().includes("The body to print."));
await sleep(300);
// The frame fills the window, so the suite's pointer lands in it wherever the window is.
frame().style.cssText = "position:fixed;inset:0;width:100vw;height:100vh;z-index:2147483647;background:#fff";
await ready(0);
await until(() => probe.keys.some((k) => k.key.toLowerCase() === "p" && k.ctrl), 15000);
check("Ctrl+P pressed in the frame reached the window", probe.keys.some((k) => k.key.toLowerCase() === "p" && k.ctrl), probe.keys);
await sleep(1500);

const link = frame().contentDocument.querySelector('a[href="https://example.org/from-frame"]');
link.style.cssText = "position:fixed;inset:0;display:block;background:#fff";
await ready(1);
await sleep(3000);
check("after a link click the frame keeps the message", frameHref() === "about:srcdoc" && frameText().includes(MARK), frameHref());
link.style.cssText = "";

await ready(2);
await until(() => probe.keys.some((k) => k.key === "Backspace"), 15000);
check("Backspace pressed in the frame reached the window", probe.keys.some((k) => k.key === "Backspace"), probe.keys);
let folder = "Inbox";
for (let t = 0; t < 8000 && folder === "Inbox"; t += 100) {
  folder = await probe.folderOf(id);
  await sleep(100);
}
check("Backspace in the frame deleted the message", folder !== "Inbox", { folder, errors: probe.calls.filter((c) => c.what === "error") });
// A message for the second run, where the app's own window shows it.
await probe.put(
  crlf([
    "From: Carol <carol@example.com>",
    "To: ann@example.com",
    "Subject: Printed from the window",
    "MIME-Version: 1.0",
    "Content-Type: text/html; charset=utf-8",
    "",
    "<p>The window printed this body.</p>",
  ]),
);

// The device calendar keeps its events in the web view's IndexedDB: the suite's second run reads this one back.
const inMemory = await probe.saveEvent("Kept across a restart").catch((e) => String(e));
check("the device calendar saves into IndexedDB in the shell", inMemory === false, inMemory);
return { checks };
