// The page asks to hear of a quit, tells the suite it is ready and then
// waits; the suite sends SIGTERM. A varnoke-quit event would leave a mark.
window.addEventListener("varnoke-quit", (e) => {
  e.stopImmediatePropagation();
  shell.invoke("file_put", new TextEncoder().encode("told"), { headers: { "x-path": "sigterm-test%2Ftold" } });
}, { capture: true });
await shell.invoke("quit_hook", { on: true });
await shell.invoke("file_put", new TextEncoder().encode("ready"), { headers: { "x-path": "sigterm-test%2Fready" } });
await new Promise((r) => setTimeout(r, 60000));
return { checks: [] };
