// The first instance: it tells the suite it is ready (a message file), then
// waits for what a second launch of the program hands over.
const shell = window.__VARNOKE_SHELL__;
const checks = [];
const check = (name, ok, detail) => checks.push({ name, ok: !!ok, detail: detail === undefined ? null : detail });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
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
const first = await shell.invoke("handoff_take", null);
check("the first launch hands nothing over", JSON.stringify(first) === JSON.stringify({ files: [], urls: [] }), first);
await shell.invoke("file_put", new TextEncoder().encode("ready"), { headers: { "x-path": "handoff-test%2Fready" } });
for (let i = 0; i < 400 && events === 0; i++) await sleep(50);
await sleep(1000);
check("a second launch raises one varnoke-handoff event", events === 1, events);
const taken = await shell.invoke("handoff_take", null);
check("the second launch's mailto: link is queued", JSON.stringify(taken.urls) === JSON.stringify(["mailto:bob@example.org?subject=Hi"]), taken);
const file = taken.files[0];
check("the second launch's relative file is queued by name and size",
  taken.files.length === 1 && file.name === "notes.txt" && file.size === 11 && file.id === 1, taken.files);
const bytes = file ? await shell.invoke("handoff_read", { id: file.id }).then((v) => v, (e) => String(e)) : null;
check("the handed file reads back", bytes instanceof Uint8Array && new TextDecoder().decode(bytes) === "hello notes", String(bytes));
const again = file ? await shell.invoke("handoff_read", { id: file.id }).then((v) => v, (e) => String(e)) : null;
check("a handed file is read only once", again === "Error: that file was not handed to the app" || again === "that file was not handed to the app", again);
return { checks };
