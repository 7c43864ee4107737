// Started with a file the suite swaps for a named pipe once the page says it
// is ready, beside a pipe the suite plants in the mail folder: reading either
// is refused at once, other commands go on answering, and the program then
// quits without waiting on a read.
const within = (call, ms) =>
  Promise.race([
    call.then((v) => ({ v: v instanceof Uint8Array ? v.length : v }), (e) => ({ e: String(e) })),
    sleep(ms).then(() => ({ hung: true })),
  ]);
const taken = await shell.invoke("handoff_take", null);
check("the launch's file is queued", taken.files.length === 1 && taken.files[0].name === "handed.txt", taken);
await shell.invoke("file_put", new TextEncoder().encode("ready"), { headers: { "x-path": "pipe-test%2Fready" } });
let swapped = false;
for (let i = 0; i < 300 && !swapped; i++) {
  swapped = (await within(shell.invoke("file_get", { path: "pipe-test/swapped" }), 2000)).v !== undefined;
  if (!swapped) await sleep(100);
}
check("the suite swapped the handed file for a pipe", swapped, null);
const read = await within(shell.invoke("handoff_read", { id: taken.files[0]?.id ?? 1 }), 3000);
check("a handed file replaced by a pipe is refused at once", !read.hung && /not a regular file/.test(read.e ?? ""), read);
const got = await within(shell.invoke("file_get", { path: "pipe-test/pipe" }), 3000);
check("file_get of a pipe in the mail folder is refused at once", !got.hung && /not a regular file/.test(got.e ?? ""), got);
const usage = await within(shell.invoke("file_usage", null), 3000);
check("file commands still answer after the refusals", !usage.hung && usage.e === undefined, usage);
return { checks };
