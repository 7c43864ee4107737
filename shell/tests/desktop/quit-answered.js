// The page asks to hear of a quit; on the varnoke-quit event it notes the
// event (as a message file the suite reads) and ends the program a moment
// later with quit_now. The shell's test hook then quits the way Ctrl+Q does.
let events = 0;
// A capturing listener runs before the app's own (which would answer with
// its quit steps) and keeps the event from it: this script alone answers.
window.addEventListener("varnoke-quit", async (e) => {
  e.stopImmediatePropagation();
  events++;
  await shell.invoke("file_put", new TextEncoder().encode(`events=${events} at=${Date.now()}`),
    { headers: { "x-path": "quit-test%2Fevents.txt" } });
  setTimeout(() => shell.invoke("quit_now", null), 2000);
}, { capture: true });
const hooked = await shell.invoke("quit_hook", { on: true }).then((v) => v, (e) => String(e));
check("quit_hook on answers null", hooked === null, hooked);
return { checks, started: Date.now() };
