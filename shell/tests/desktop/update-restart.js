// update_restart while the page has hooked the quit: the page hears of the
// quit once, runs its quit steps (a note the suite reads) and ends with
// quit_now; the program then starts again, which the test build shows by
// stopping at its usage line.
let events = 0;
window.addEventListener("varnoke-quit", async (e) => {
  e.stopImmediatePropagation();
  events++;
  await shell.invoke("file_put", new TextEncoder().encode(`events=${events}`), { headers: { "x-path": "update-test%2Fevents.txt" } });
  setTimeout(() => shell.invoke("quit_now", null), 1500);
}, { capture: true });
await shell.invoke("quit_hook", { on: true });
const checked = await shell.invoke("update_check", null).then((v) => ({ v }), (e) => ({ e: String(e) }));
check("update_check in a build without a key says so", /updates are not set up in this build/.test(checked.e ?? ""), checked);
const restarted = await shell.invoke("update_restart", null).then((v) => v, (e) => String(e));
check("update_restart with the quit hooked answers null and waits for the page", restarted === null, restarted);
return { checks };
