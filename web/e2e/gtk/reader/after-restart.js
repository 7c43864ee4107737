// Second run of the GTK reader suite on the first run's data folder: the
// app's own window opens the message the first run stored, and the window's
// shortcuts act on keys pressed in its body frame (the suite presses Ctrl+P,
// then Backspace, after the "ready-3" file); the event the device calendar
// saved is still in the web view's IndexedDB.
const shell = window.__VARNOKE_SHELL__;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const checks = [];
const check = (name, ok, detail) => checks.push({ name, ok: !!ok, detail: detail === undefined ? null : detail });
async function until(test, ms = 8000) {
  for (let t = 0; t < ms && !test(); t += 50) await sleep(50);
  return test();
}
const folderOf = async () => {
  const rows = await shell.invoke("db_query", { sql: "select folder from messages where subject = ?", params: ["Printed from the window"] });
  return rows[0]?.folder ?? null;
};

const clickable = () => [...document.querySelectorAll("button, [role=button], [role=option], a")];
await until(() => clickable().some((b) => b.textContent.trim() === "On this computer" || b.textContent.includes("On this computer")), 10000);
clickable().filter((b) => b.textContent.trim() === "Inbox").pop()?.click();
await until(() => clickable().some((b) => b.textContent.includes("Printed from the window")), 10000);
clickable().find((b) => b.textContent.includes("Printed from the window"))?.click();
const frame = () => document.querySelector('article[data-message-id] iframe[title="Message"]');
const frameText = () => {
  try {
    return frame()?.contentDocument?.body?.innerText ?? "";
  } catch {
    return "";
  }
};
await until(() => frameText().includes("The window printed this body."), 10000);
check("the main window's reader shows the stored message in its frame", frameText().includes("The window printed this body."), {
  rows: clickable().map((b) => b.textContent.trim().slice(0, 30)).filter(Boolean).slice(0, 30),
});
await sleep(300);
// The frame fills the window, so the suite's pointer lands in it wherever the window is.
if (frame()) frame().style.cssText = "position:fixed;inset:0;width:100vw;height:100vh;z-index:2147483647;background:#fff";
await shell.invoke("file_put", new TextEncoder().encode("3"), { headers: { "x-path": "reader-test%2Fready-3" } });
let folder = await folderOf();
for (let t = 0; t < 15000 && folder === "Inbox"; t += 100) {
  await sleep(100);
  folder = await folderOf();
}
check("Backspace in the main window's body frame deleted the open message", folder !== "Inbox", folder);

const open = indexedDB.open("varnoke-calendar", 1);
const db = await new Promise((resolve, reject) => {
  open.onsuccess = () => resolve(open.result);
  open.onerror = () => reject(open.error);
  open.onupgradeneeded = () => open.result.createObjectStore("events", { keyPath: "id" });
});
const events = await new Promise((resolve, reject) => {
  const request = db.transaction("events", "readonly").objectStore("events").getAll();
  request.onsuccess = () => resolve(request.result);
  request.onerror = () => reject(request.error);
});
const titles = events.map((e) => e.title);
check("an event of the device calendar survives a restart", titles.includes("Kept across a restart"), titles);
return { checks };
