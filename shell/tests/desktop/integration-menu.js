// The file-manager item, switched from the page of the real GTK shell that
// runs from a path with a space and quotes. Between the steps the suite runs
// the script as GNOME Files does; "ready-N" and "go-N" files pace the sides.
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

const menu = await settle(shell.invoke("integration_set", { what: "send_menu", on: true }));
check("send_menu on answers sendMenu true", menu.value?.sendMenu === true, menu);
check("the suite ran the script as Files does", await step(3));
const files = await handed();
const names = (files.files ?? []).map((f) => f.name).sort();
check("the file-manager script hands both chosen files to the app, the one beginning with a dash too",
  JSON.stringify(names) === JSON.stringify(["-dash.txt", 'with space and "quotes".txt']), files);

const gone = await settle(shell.invoke("integration_set", { what: "send_menu", on: false }));
check("send_menu off answers sendMenu false", gone.value?.sendMenu === false, gone);
await step(4);
return { checks };
