// First run of the GTK smoke suite: the page's calls through the real
// varnoke:// channel. Returns { checks: [{ name, ok, detail }] }.
const shell = window.__VARNOKE_SHELL__;
const checks = [];
const check = (name, ok, detail) => checks.push({ name, ok: !!ok, detail: detail === undefined ? null : detail });
const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
const settle = (p) => p.then((v) => ({ value: v }), (e) => ({ error: String(e) }));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The page and its start gate: the root renders something, and it is not
// the text shown outside the shell.
const root = document.getElementById("root");
for (let i = 0; i < 100 && !root?.firstElementChild; i++) await sleep(50);
check("bridge global is installed in the top frame", typeof shell?.invoke === "function");
check("page lives on the app origin as a secure context",
  location.href === "varnoke://localhost/index.html" && window.isSecureContext && typeof crypto.randomUUID === "function",
  location.href);
check("the page rendered inside the shell",
  root?.firstElementChild !== null && root?.firstElementChild !== undefined &&
  !document.body.innerText.includes("Download it from the Varnoke website"),
  document.body.innerText.slice(0, 200));
check("the entry page's inline theme script ran under the security policy",
  ["light", "dark"].includes(document.documentElement.style.colorScheme), document.documentElement.style.colorScheme);

// SQL through the real executor, with non-ASCII text both ways.
const text = "Grüße, Ἀθῆναι ✉ \u{1F600}";
const created = await settle(shell.invoke("db_exec", {
  sql: "CREATE TABLE smoke (id INTEGER PRIMARY KEY, t TEXT NOT NULL)", params: [] }));
check("db_exec creates a table", !created.error, created);
const inserted = await settle(shell.invoke("db_exec", { sql: "INSERT INTO smoke (t) VALUES (?)", params: [text] }));
check("db_exec inserts a row", same(inserted.value, { changes: 1, lastId: 1 }), inserted);
const rows = await settle(shell.invoke("db_query", { sql: "SELECT t, id, 1 + ? AS n FROM smoke", params: [41] }));
check("db_query answers row objects", same(rows.value, [{ id: 1, n: 42, t: text }]), rows);
const bad = await settle(shell.invoke("db_query", { sql: "SELEC 1", params: [] }));
check("a SQL error is the call's rejection text", typeof bad.error === "string" && bad.error.length > 0, bad);

// A message file with bytes that are not text, on a path that needs encoding.
const path = "smoke/Bücher #1 100%.eml";
const bytes = new Uint8Array([...new TextEncoder().encode("Subject: Grüße\r\n\r\n"), 0, 0xff, 0xfe, 0x80, 0xc3]);
const put = await settle(shell.invoke("file_put", bytes, { headers: { "x-path": encodeURIComponent(path) } }));
check("file_put stores raw bytes", !put.error && put.value === null, put);
const got = await settle(shell.invoke("file_get", { path }));
check("file_get gives the same bytes back",
  got.value instanceof Uint8Array && same(Array.from(got.value), Array.from(bytes)),
  got.error ?? Array.from(got.value ?? []));
const big = new Uint8Array(3 * 1024 * 1024).map((_, i) => (i * 7919) % 251);
await settle(shell.invoke("file_put", big, { headers: { "x-path": "smoke%2Fbig.bin" } }));
const bigBack = await settle(shell.invoke("file_get", { path: "smoke/big.bin" }));
check("a 3 MiB body makes the round trip intact",
  bigBack.value instanceof Uint8Array && bigBack.value.length === big.length &&
  bigBack.value.every((b, i) => b === big[i]), bigBack.error ?? bigBack.value?.length);

// Errors keep their texts; the shell keeps running.
const unknown = await settle(shell.invoke("Db_query", {}));
check("an unknown command is 'Command X not found'", unknown.error === "Command Db_query not found", unknown);
const missing = await settle(shell.invoke("file_get", {}));
check("a missing argument names the key", missing.error === "command file_get missing required key path", missing);
const notRaw = await settle(shell.invoke("file_put", { path }, { headers: { "x-path": "a" } }));
check("JSON to a raw-body command is refused", notRaw.error === "expected raw bytes", notRaw);
const together = await Promise.all([1, 2, 3, 4, 5, 6, 7, 8].map((n) =>
  settle(shell.invoke("db_query", { sql: "SELECT ? AS n", params: [n] }))));
check("calls sent together all get their own answer",
  together.every((r, i) => same(r.value, [{ n: i + 1 }])), together);

// A read sent right after a write, without waiting for its answer, sees it.
const order = [];
await shell.invoke("db_exec", { sql: "CREATE TABLE smoke_order (n INTEGER)", params: [] });
for (let n = 1; n <= 200; n++) {
  const write = shell.invoke("db_exec", { sql: "INSERT INTO smoke_order VALUES (?)", params: [n] });
  const read = shell.invoke("db_query", { sql: "SELECT count(*) AS n FROM smoke_order", params: [] });
  const [, seen] = await Promise.all([write, read]);
  if (seen[0].n !== n) order.push({ n, seen: seen[0].n });
}
check("a read sent after a write sees it", order.length === 0, order.slice(0, 5));

// Small JSON calls take the message road, bytes the POST road: a bad call
// gets the same text on both.
const post = async (command, args) => {
  const r = await fetch(`/ipc/${encodeURIComponent(command)}`, {
    method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify(args) });
  return r.status === 200 ? { value: JSON.parse((await r.text()) || "null") } : { error: await r.text() };
};
const roads = [];
for (const [command, args] of [
  ["Db_query", {}],
  ["db_query ", { sql: "SELECT 1", params: [] }],
  ["file_delete", {}],
  ["db_query", { sql: 42, params: [] }],
  ["db_query", { sql: "SELEC 1", params: [] }],
  ["db_query", { sql: "SELECT ? AS n", params: ["x\u0000y Grüße"] }],
]) {
  const [viaMessage, viaPost] = [await settle(shell.invoke(command, args)), await post(command, args)];
  roads.push({ command, viaMessage, viaPost, same: same(viaMessage, viaPost) });
}
check("a call answers the same on the message road as by POST", roads.every((r) => r.same), roads);
check("the message channel's key is not left for page code", !("__VARNOKE_CHANNEL__" in globalThis));

// Only the top frame's bridge may call: another frame, or the page itself
// without the bridge's key, gets the refusal and nothing runs.
const refusal = "!commands are answered only for the app's own page";
const probe = (n) => `CREATE TABLE probe_${n} (x)`;
const message = (key, n) => `${key}\n${encodeURIComponent("db_exec")}\n${JSON.stringify({ sql: probe(n), params: [] })}`;
const frames = [];
for (const [name, setup] of [
  ["an empty frame", (f) => { f.src = "about:blank"; }],
  ["a message frame", (f) => { f.setAttribute("sandbox", "allow-same-origin"); f.srcdoc = "<p>mail</p>"; }],
]) {
  const frame = document.createElement("iframe");
  setup(frame);
  document.body.append(frame);
  await new Promise((r) => { frame.onload = r; setTimeout(r, 1000); });
  const handler = frame.contentWindow?.webkit?.messageHandlers?.varnoke;
  const answers = handler ? await Promise.all(["", "0".repeat(48), "guess"].map((key, i) =>
    settle(handler.postMessage(message(key, `${frames.length}_${i}`))))) : [];
  frames.push({ name, bridge: frame.contentWindow?.__VARNOKE_SHELL__ !== undefined, answers });
  frame.remove();
}
const top = window.webkit?.messageHandlers?.varnoke;
const topAnswers = top ? await Promise.all([message("", "top"), "not a call", `x\ny`].map((m) => settle(top.postMessage(m)))) : [];
check("frames have no bridge and their calls are refused",
  frames.every((f) => !f.bridge && f.answers.every((a) => a.value === refusal)), frames);
check("a call without the bridge's key is refused", topAnswers.length === 3 && topAnswers.every((a) => a.value === refusal), topAnswers);
const probes = await settle(shell.invoke("db_query", { sql: "SELECT name FROM sqlite_master WHERE name LIKE 'probe%'", params: [] }));
check("no refused call ran", same(probes.value, []), probes);

// A flood of calls slows down but every one gets its own answer, once.
const flood = await Promise.all(Array.from({ length: 10000 }, (_, n) =>
  settle(shell.invoke("db_query", { sql: "SELECT ? AS n", params: [n] }))));
check("10,000 calls in flight each get their own answer",
  flood.every((r, n) => r.value?.length === 1 && r.value[0].n === n), flood.find((r, n) => r.value?.[0]?.n !== n));

// Message ingest runs in module workers loaded from the app's own assets.
const entryScript = [...document.scripts].find((s) => s.src.includes("/assets/"))?.src;
const workerName = entryScript ? /ingestWorker-[\w-]+\.js/.exec(await (await fetch(entryScript)).text())?.[0] : undefined;
let ingested = null;
if (workerName) {
  const worker = new Worker(`/assets/${workerName}`, { type: "module", name: "ingest" });
  const raw = new TextEncoder().encode("From: Zoë <zoe@example.org>\r\nSubject: Worker check\r\nMessage-ID: <w1@example.org>\r\n\r\nHello from a worker.\r\n");
  ingested = await new Promise((resolve) => {
    worker.onmessage = (e) => resolve(e.data);
    worker.onerror = (e) => resolve({ error: String(e.message ?? e) });
    setTimeout(() => resolve({ error: "no answer in 5 s" }), 5000);
    worker.postMessage({ id: 7, raw, item: { uid: 3, flags: [], internalDate: null, size: raw.length, headersOnly: false } });
  });
  worker.terminate();
}
check("an ingest worker parses a message in the web view",
  ingested?.id === 7 && ingested.message?.row?.subject === "Worker check" && ingested.message.row.from_name === "Zoë",
  { workerName, ingested });

// The channel itself.
const get = await fetch("/ipc/app_version");
check("a command sent with GET is refused", get.status === 405, get.status);
const entry = await fetch("/index.html");
const csp = entry.headers.get("content-security-policy") ?? "";
check("the entry page carries its security policy",
  entry.status === 200 && (entry.headers.get("content-type") ?? "").startsWith("text/html") &&
  csp.includes("script-src 'self'") && csp.includes("object-src 'none'"), csp);
const absent = await fetch("/no/such/file.js");
check("a missing file is 404", absent.status === 404, absent.status);

// Navigation stays on the app's origin.
const link = document.createElement("a");
link.href = "http://127.0.0.1:9/elsewhere";
document.body.append(link);
link.click();
await sleep(500);
check("a link off the app's origin does not navigate", location.href === "varnoke://localhost/index.html", location.href);

// For the restart run: local storage must survive.
localStorage.setItem("varnoke.smoke", text);

// Something to see in the snapshot.
const badge = document.createElement("div");
const passed = checks.filter((c) => c.ok).length;
badge.textContent = `GTK smoke: ${passed} of ${checks.length} page checks passed`;
badge.style.cssText = "position:fixed;left:24px;top:24px;padding:16px 24px;font:600 22px sans-serif;" +
  "background:#1d4ed8;color:#fff;border-radius:8px";
document.body.append(badge);
await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
return { checks };
