// Second run of the compose suite: the composer opened with Write, real key
// presses from the suite (xdotool) in To, Subject and the editor, English and
// Greek misspellings underlined by the built-in checker (its worker and
// dictionaries over varnoke://), Ctrl+Enter queueing the message; then the
// worker's first answers and one autosave with 20 MiB attached, timed.
// The suite types when a file compose-test/<step> appears in the mail folder.
const shell = window.__VARNOKE_SHELL__;
const checks = [];
const check = (name, ok, detail) => checks.push({ name, ok: !!ok, detail: detail === undefined ? null : detail });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(fn, ms = 20000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v || Date.now() > end) return v;
    await sleep(50);
  }
}
const ready = (step) =>
  shell.invoke("file_put", new TextEncoder().encode(step), { headers: { "x-path": encodeURIComponent(`compose-test/${step}`) } });
const buttonNamed = (name, within = document) => [...within.querySelectorAll("button")].find((b) => b.textContent.trim() === name);
const composer = () => [...document.querySelectorAll('[role="dialog"]')].find((d) => d.querySelector('iframe[title="Message"]'));
const frameBody = () => composer()?.querySelector('iframe[title="Message"]')?.contentDocument?.body ?? null;
const queued = async () => (await shell.invoke("db_query", { sql: "select count(*) as n from outbox", params: [] }))[0].n;

async function openComposer() {
  // Write offers "Add a mailbox" until the window has read the mailboxes.
  await until(() => document.body.innerText.includes("dora@example.org"), 30000);
  const write = await until(() => buttonNamed("Write"), 30000);
  write?.click();
  return until(() => frameBody()?.isContentEditable && frameBody());
}

const body = await openComposer();
check("Write opens the composer with its editor", !!body, document.body.innerText.slice(0, 200));
if (body) {
  const dialog = composer();
  const to = dialog.querySelector('input[aria-label="To"]');
  to.focus();
  await ready("to");
  check("typed keys reach the To field", await until(() => to.value === "bob@example.org"), to.value);
  const subject = dialog.querySelector("#composer-subject");
  subject.focus();
  await ready("subject");
  check("typed keys reach the Subject field", await until(() => subject.value === "Typed in GTK"), subject.value);
  body.focus();
  body.ownerDocument.getSelection().collapse(body, 0);
  await ready("body");
  check("typed keys reach the editor", await until(() => body.innerText.includes("I recieve the σπιτι today")), body.innerText);
  const view = body.ownerDocument.defaultView;
  const highlights = view.CSS && view.CSS.highlights;
  const marked = () => {
    const h = highlights && highlights.get("varnoke-spell");
    return h ? [...h].map((r) => r.toString()).sort() : [];
  };
  check("the web view offers custom highlights", !!highlights, typeof view.CSS);
  const words = await until(() => {
    const m = marked();
    return m.includes("recieve") && m.includes("σπιτι") ? m : null;
  });
  check("an English and a Greek misspelling are underlined", words && words.length === 2, words ?? marked());
  check("the web view's own spelling stays off with the built-in checker", body.spellcheck === false, body.spellcheck);
  const rule = [...body.ownerDocument.styleSheets].flatMap((s) => [...s.cssRules]).map((r) => r.cssText).find((t) => t.includes("varnoke-spell"));
  check("the web view keeps the wavy underline of the spelling highlight", /wavy/.test(rule ?? "") && /underline/.test(rule ?? ""), rule ?? null);
  const before = await queued();
  await ready("send");
  const after = await until(async () => ((await queued()) > before ? await queued() : 0));
  check("Ctrl+Enter queues the message in the outbox", after === before + 1, { before, after });
  check("the composer closes once it is queued", await until(() => !composer()), null);
}

// The worker's first answers, from a fresh worker of the page's own script.
const figures = {};
// The entry bundle names the worker's script; the page made its worker from that address.
const entry = document.querySelector('script[type="module"][src]')?.src;
const entryText = entry ? await (await fetch(entry)).text() : "";
const workerName = /spellWorker-[A-Za-z0-9_-]+\.js/.exec(entryText)?.[0];
const workerUrl = workerName ? new URL(workerName, entry).href : null;
check("the spell worker's script was loaded over varnoke://", workerUrl?.startsWith("varnoke://"), workerUrl ?? null);
if (workerUrl) {
  const worker = new Worker(workerUrl, { type: "module" });
  let next = 1;
  const ask = (m) =>
    new Promise((resolve) => {
      const id = next++;
      const on = (e) => {
        if (e.data.id !== id) return;
        worker.removeEventListener("message", on);
        resolve(e.data.answer);
      };
      worker.addEventListener("message", on);
      worker.postMessage({ ...m, id });
    });
  const timed = async (m) => {
    const t = performance.now();
    const answer = await ask(m);
    return { ms: Math.round(performance.now() - t), answer };
  };
  const files = { en: new URL("dict/en-gb", location.href).href, el: new URL("dict/el", location.href).href };
  await ask({ type: "config", files, mine: [] });
  const en = await timed({ type: "check", words: [{ word: "colour", lang: "en" }, { word: "colr", lang: "en" }] });
  const el = await timed({ type: "check", words: [{ word: "σπίτι", lang: "el" }, { word: "σπιτι", lang: "el" }] });
  const sen = await timed({ type: "suggest", word: "recieve", lang: "en" });
  const sel = await timed({ type: "suggest", word: "σπιτι", lang: "el" });
  check("the worker fetched the dictionaries over varnoke:// and answers", JSON.stringify([en.answer, el.answer]) === "[[true,false],[true,false]]", [en.answer, el.answer]);
  check("the worker suggests in both languages", sen.answer?.includes("receive") && sel.answer?.includes("σπίτι"), [sen.answer, sel.answer]);
  Object.assign(figures, { firstEnglish: en.ms, firstGreek: el.ms, suggestEnglish: sen.ms, suggestGreek: sel.ms });
  worker.terminate();
}

// One autosave with 20 MiB dropped on the composer; the main thread's
// longest stall is the largest gap between 10 ms ticks.
const big = await openComposer();
if (big) {
  const dialog = composer();
  const setValue = (input, value) => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  };
  setValue(dialog.querySelector('input[aria-label="To"]'), "bob@example.org");

  // A file dragged from another program (the suite's drag source) onto the composer.
  await ready("drag");
  const chipOf = (name) => [...dialog.querySelectorAll("li")].find((li) => li.querySelector(`button[aria-label="Remove ${name}"]`));
  const dragged = await until(() => chipOf("dragged notes.txt"), 30000);
  check("a file dragged from another program onto the composer is attached with its bytes", dragged?.textContent.includes("14 B"), dragged?.textContent ?? dialog.innerText.slice(-200));
  check("the drop leaves the page where it was", location.href === "varnoke://localhost/index.html", location.href);

  // Hostile HTML pasted and dropped into the editor runs nothing.
  const hostile =
    '<p>safe text</p><script>parent.__pwned = 1</script><img src="x" onerror="parent.__pwned = 2">' +
    '<a href="javascript:parent.__pwned = 3">link</a><meta http-equiv="refresh" content="0;url=https://example.com/">' +
    '<form action="https://example.com/"><input name="q"></form><svg onload="parent.__pwned = 4"></svg>';
  const carried = () => {
    const t = new DataTransfer();
    t.setData("text/html", hostile);
    t.setData("text/plain", "safe text");
    return t;
  };
  big.focus();
  const bodyView = big.ownerDocument.defaultView;
  big.dispatchEvent(new bodyView.ClipboardEvent("paste", { clipboardData: carried(), bubbles: true, cancelable: true }));
  const r = big.getBoundingClientRect();
  big.dispatchEvent(new bodyView.DragEvent("drop", { dataTransfer: carried(), clientX: r.left + 20, clientY: r.top + 15, bubbles: true, cancelable: true }));
  await sleep(500);
  const html = big.innerHTML;
  check("hostile HTML pasted and dropped into the editor runs nothing",
    window.__pwned === undefined && (html.match(/safe text/g) ?? []).length >= 2 && !/<script|onerror|onload|javascript:|<meta|<form/i.test(html),
    { pwned: window.__pwned ?? null, html: html.slice(0, 300) });
  const saved = () => /Draft saved/.test(dialog.innerText);
  await until(saved, 10000);
  const bytes = new Uint8Array(20 << 20);
  for (let i = 0; i < bytes.length; i += 4096) bytes[i] = i & 255;
  const data = new DataTransfer();
  data.items.add(new File([bytes], "big.bin", { type: "application/octet-stream" }));
  let last = performance.now();
  let stall = 0;
  const tick = setInterval(() => {
    const now = performance.now();
    stall = Math.max(stall, now - last);
    last = now;
  }, 10);
  const footer = () => [...dialog.querySelectorAll("p")].find((p) => /^Draft saved/.test(p.textContent))?.textContent;
  const shown = footer();
  // A new footer time can only be told from the old one a minute on, so the saved row is what is watched.
  const rowsBefore = (await shell.invoke("db_query", { sql: "select count(*) as n from messages where size > ?", params: [20 << 20] }))[0].n;
  const dropped = performance.now();
  window.dispatchEvent(new DragEvent("drop", { dataTransfer: data, bubbles: true, cancelable: true }));
  const chip = await until(() => buttonNamed("", dialog) && [...dialog.querySelectorAll("button")].find((b) => b.getAttribute("aria-label") === "Remove big.bin"));
  check("a dropped file becomes an attachment", !!chip, null);
  const rowsAfter = await until(async () => {
    const n = (await shell.invoke("db_query", { sql: "select count(*) as n from messages where size > ?", params: [20 << 20] }))[0].n;
    return n > rowsBefore ? n : 0;
  }, 60000);
  const savedAt = performance.now();
  clearInterval(tick);
  check("the draft with 20 MiB attached is saved by itself", rowsAfter > rowsBefore, { rowsBefore, rowsAfter, shown });
  Object.assign(figures, { autosave20MiB: Math.round(savedAt - dropped - 1500), longestStall: Math.round(stall) });
}
return { checks, figures };
