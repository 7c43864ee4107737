// Started with a relative file and a mailto: link: the first window takes
// them itself, with no varnoke-handoff event. With no mailbox that can send,
// the app's hand-off receiver says so (and the window offers to add one).
let events = 0;
window.addEventListener("varnoke-handoff", () => events++);
const notice = "Add a mailbox to send from first, then try again.";
let said = false;
for (let i = 0; i < 200 && !said; i++) {
  said = document.body.innerText.includes(notice);
  if (!said) await new Promise((r) => setTimeout(r, 50));
}
const taken = await shell.invoke("handoff_take", null);
return {
  checks: [
    { name: "the first window's receiver takes the start arguments and asks for a mailbox that can send", ok: said,
      detail: document.body.innerText.slice(0, 300) },
    { name: "nothing is left in the queue once the first window took it",
      ok: JSON.stringify(taken) === JSON.stringify({ files: [], urls: [] }), detail: taken },
    { name: "the start arguments raise no event", ok: events === 0, detail: events },
  ],
};
