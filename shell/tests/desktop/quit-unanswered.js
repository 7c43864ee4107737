// The page asks to hear of a quit and then never answers.
// Kept from the app's own listener, which would answer.
window.addEventListener("varnoke-quit", (e) => e.stopImmediatePropagation(), { capture: true });
const hooked = await shell.invoke("quit_hook", { on: true }).then((v) => v, (e) => String(e));
return { checks: [{ name: "quit_hook on answers null", ok: hooked === null, detail: hooked }] };
