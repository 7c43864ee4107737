// The mailto: handler, switched from the page of the real GTK shell. Between
// the steps the suite looks at the desktop's answers (xdg-mime, gio,
// desktop-file-validate) and sends a link the way other programs do;
// "ready-N" and "go-N" files pace the two sides.
const shell = window.__VARNOKE_SHELL__;
const checks = [];
const check = (name, ok, detail) => checks.push({ name, ok: !!ok, detail: detail === undefined ? null : detail });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const settle = (p) => p.then((v) => ({ value: v }), (e) => ({ error: String(e) }));
let events = 0;
// A capturing listener runs before the app's own hand-off receiver and keeps
// the event from it: this script alone takes what the shell queued.
window.addEventListener("varnoke-handoff", (e) => {
  e.stopImmediatePropagation();
  events++;
}, { capture: true });
// The app's own receiver also takes what is queued once, when its window
// first shows: wait for the window before anything is handed over.
for (let i = 0; i < 200 && !document.body.innerText.includes("Inbox"); i++) await new Promise((r) => setTimeout(r, 50));
const mark = (name) => shell.invoke("file_put", new TextEncoder().encode(name), { headers: { "x-path": `integration-test%2F${name}` } });
async function step(n) {
  await mark(`ready-${n}`);
  for (let i = 0; i < 600; i++) {
    if ((await settle(shell.invoke("file_get", { path: `integration-test/go-${n}` }))).value) return true;
    await sleep(50);
  }
  return false;
}
async function handed() {
  for (let i = 0; i < 200 && events === 0; i++) await sleep(50);
  events = 0;
  return shell.invoke("handoff_take", null);
}

const first = await settle(shell.invoke("integration", null));
check("integration answers the platform and both settings off at first",
  JSON.stringify(first.value) === JSON.stringify({ mailDefault: false, platform: "linux", sendMenu: false }), first);

const on = await settle(shell.invoke("integration_set", { what: "mail_default", on: true }));
check("mail_default on answers mailDefault true", on.value?.mailDefault === true, on);
check("the suite sent an email link", await step(1));
const link = await handed();
check("xdg-open of a mailto: link reaches the running app as a hand-off",
  JSON.stringify(link.urls) === JSON.stringify(["mailto:ann@example.org?subject=From%20xdg-open"]), link);

const off = await settle(shell.invoke("integration_set", { what: "mail_default", on: false }));
check("mail_default off answers mailDefault false", off.value?.mailDefault === false, off);
const unknown = await settle(shell.invoke("integration_set", { what: "dock", on: true }));
check("an unknown setting is refused by name", /no such setting: dock/.test(unknown.error ?? ""), unknown);
await step(2);
return { checks };
