// What the desktop suite's page scripts share. The smoke build's --script
// runs one file as the body of an async function in the page, and the page
// reads no file of the suite, so the driver joins this file and the script
// into one before each run: what is declared here is in scope in every script.
const shell = window.__VARNOKE_SHELL__;
const checks = [];
const check = (name, ok, detail) => checks.push({ name, ok: !!ok, detail: detail === undefined ? null : detail });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const settle = (p) => p.then((v) => ({ value: v }), (e) => ({ error: String(e) }));

// Counts varnoke-handoff events with a capturing listener, which runs before
// the app's own hand-off receiver and keeps the event from it: the script
// alone takes what the shell queued.
function captureHandoffs() {
  const seen = { events: 0 };
  window.addEventListener("varnoke-handoff", (e) => {
    e.stopImmediatePropagation();
    seen.events++;
  }, { capture: true });
  return seen;
}

// The app's own receiver also takes what is queued once, when its window
// first shows: wait for the window before anything is handed over.
async function windowShown() {
  for (let i = 0; i < 200 && !document.body.innerText.includes("Inbox"); i++) await sleep(50);
}

// Leaves "<folder>/ready-N" for the suite and waits for its "<folder>/go-N".
async function step(folder, n) {
  await shell.invoke("file_put", new TextEncoder().encode(`ready-${n}`), { headers: { "x-path": `${folder}%2Fready-${n}` } });
  for (let i = 0; i < 600; i++) {
    if ((await settle(shell.invoke("file_get", { path: `${folder}/go-${n}` }))).value) return true;
    await sleep(50);
  }
  return false;
}

// Waits for a hand-off event counted by `seen`, then takes what the shell queued.
async function handed(seen) {
  for (let i = 0; i < 200 && seen.events === 0; i++) await sleep(50);
  seen.events = 0;
  return shell.invoke("handoff_take", null);
}
