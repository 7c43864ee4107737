// Started with a relative file and a mailto: link: the first window takes
// them itself, with no varnoke-handoff event.
const shell = window.__VARNOKE_SHELL__;
let events = 0;
window.addEventListener("varnoke-handoff", () => events++);
await new Promise((r) => setTimeout(r, 500));
const taken = await shell.invoke("handoff_take", null);
return {
  checks: [
    { name: "the start arguments wait in the queue for the first window",
      ok: JSON.stringify(taken) === JSON.stringify({ files: [{ id: 1, name: "notes.txt", size: 11 }], urls: ["mailto:dan@example.org"] }),
      detail: taken },
    { name: "the start arguments raise no event", ok: events === 0, detail: events },
  ],
};
