// The first instance: it tells the suite it is ready (a message file), then
// waits for what a second launch of the program hands over.
const handoffs = captureHandoffs();
await windowShown();
const first = await shell.invoke("handoff_take", null);
check("the first launch hands nothing over", JSON.stringify(first) === JSON.stringify({ files: [], urls: [] }), first);
await shell.invoke("file_put", new TextEncoder().encode("ready"), { headers: { "x-path": "handoff-test%2Fready" } });
for (let i = 0; i < 400 && handoffs.events === 0; i++) await sleep(50);
await sleep(1000);
check("a second launch raises one varnoke-handoff event", handoffs.events === 1, handoffs.events);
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
