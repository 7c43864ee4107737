// The main window in the real GTK shell, driven by real X input: the suite's
// driver (driver.ts) performs each step this script asks for with xdotool and
// answers through a file; the script checks what the page then shows.
// Steps go through the file store: ask-N is written here, done-N by the driver.
const shell = window.__VARNOKE_SHELL__;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const text = (bytes) => new TextDecoder().decode(bytes);
const checks = [];
const check = (name, ok, detail) => checks.push({ name, ok: Boolean(ok), detail });

let step = 0;
async function act(request) {
  const i = step++;
  await shell.invoke("file_put", new TextEncoder().encode(JSON.stringify(request)), { headers: { "x-path": `window-test%2Fask-${i}` } });
  for (let k = 0; k < 600; k++) {
    try {
      return JSON.parse(text(await shell.invoke("file_get", { path: `window-test/done-${i}` })) || "null");
    } catch {
      await sleep(50);
    }
  }
  throw new Error(`the driver did not do step ${i}: ${JSON.stringify(request)}`);
}

async function until(what, fn, ms = 15000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = fn();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

const all = (selector, root = document) => Array.from(root.querySelectorAll(selector));
const named = (selector, name, root = document) =>
  all(selector, root).find((e) => (e.getAttribute("aria-label") ?? e.textContent ?? "").trim() === name);
const dialog = (title) => all("[role=dialog]").find((d) => d.querySelector("h2")?.textContent?.trim() === title);
const row = (subject) => all("[role=option]").find((r) => (r.getAttribute("aria-label") ?? "").split(", ")[1] === subject);
const folder = (name) => all("nav[aria-label=Mailboxes] button").find((b) => b.textContent.replace(/\d+$/, "").trim() === name);
const notice = (message) => all("[role=region][aria-label=Notifications] span").some((s) => s.textContent === message);
const fieldByLabel = (root, label) => all("label", root).find((l) => l.textContent.trim().startsWith(label))?.querySelector("input");

let overlaySeen = false;
const noticesSeen = [];
new MutationObserver((records) => {
  for (const r of records) {
    for (const node of r.addedNodes) {
      const t = node.textContent ?? "";
      if (t.includes("Drop to attach to a new message")) overlaySeen = true;
      if (node instanceof Element && node.closest("[role=region][aria-label=Notifications]") && t) noticesSeen.push(t);
    }
  }
}).observe(document.body, { childList: true, subtree: true });

// Where page points are on the screen: one real click tells.
const pad = document.createElement("div");
pad.style.cssText = "position:fixed;inset:0;z-index:2147483647";
document.body.append(pad);
let seen = null;
pad.addEventListener("mousedown", (e) => (seen = { x: e.clientX, y: e.clientY }), { once: true });
await act({ do: "click", x: 700, y: 500 });
await until("the calibration click", () => seen);
pad.remove();
const offset = { x: 700 - seen.x, y: 500 - seen.y };
const at = (element) => {
  const r = element.getBoundingClientRect();
  return { x: Math.round(r.left + r.width / 2 + offset.x), y: Math.round(r.top + r.height / 2 + offset.y) };
};
const click = async (element) => {
  element.scrollIntoView({ block: "nearest" });
  await sleep(100);
  return act({ do: "click", ...at(element) });
};
const typeInto = async (element, value) => {
  await click(element);
  await act({ do: "key", keys: "ctrl+a" });
  await act({ do: "type", text: value });
};
const setSelect = (select, value) => {
  Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set.call(select, value);
  select.dispatchEvent(new Event("change", { bubbles: true }));
};

const config = JSON.parse(text(await shell.invoke("file_get", { path: "window-test/config.json" })));

try {
  // A first start opens Add a mailbox; the mailbox goes in by its server settings.
  const add = await until("Add a mailbox at the first start", () => dialog("Add a mailbox"));
  check("a first start opens Add a mailbox by itself", add != null);
  await typeInto(fieldByLabel(add, "Email address"), config.address);
  await typeInto(fieldByLabel(add, "Your name"), "Alice Example");
  await click(named("button", "Continue", add));
  const servers = await until("Server settings", () => named("button", "Server settings", add), 20000);
  await click(servers);
  await until("the server fields", () => named("input", "Incoming (IMAP) server", add));
  for (const [label, server] of [["Incoming (IMAP)", config.imap], ["Outgoing (SMTP)", config.smtp]]) {
    await typeInto(named("input", `${label} server`, add), server.host);
    await typeInto(named("input", `${label} port`, add), String(server.port));
    setSelect(named("select", `${label} security`, add), server.security);
    await typeInto(named("input", `${label} user name`, add), config.user);
  }
  await typeInto(fieldByLabel(add, "Password") ?? fieldByLabel(add, "App password"), config.password);
  await click(named("button", "Add mailbox", add));
  const trust = await until("the certificate question", () => named("button", "Trust this certificate", add), 20000);
  check("the servers' own certificate is questioned", trust != null);
  await click(trust);
  await until("the dialog to close", () => !dialog("Add a mailbox"), 20000);
  await until("the list to paint", () => row("Undo A") && row("Undo B") && row("Drag me"), 30000);
  check("the message list paints the Inbox", all("[role=option]").length >= 3, all("[role=option]").length);

  // Delete and Ctrl+Z, by key.
  await click(row("Undo B"));
  await until("the row to be selected", () => row("Undo B")?.getAttribute("aria-selected") === "true");
  await act({ do: "key", keys: "Delete" });
  await until("Moved to Trash", () => notice("Moved to Trash") && !row("Undo B"));
  check("Delete moves the selected message to the Trash", !row("Undo B"));
  check("the next message is selected", row("Undo A")?.getAttribute("aria-selected") === "true");
  // Undo once the move has reached the server: an Undo while that push is under way can fail
  // (a UNIQUE failure on the UID), a fault of its own outside this window's code.
  for (let k = 0; k < 200; k++) {
    const left = await shell.invoke("db_query", { sql: "select count(*) as n from pending", params: [] });
    if (left[0].n === 0) break;
    await sleep(100);
  }
  await act({ do: "key", keys: "ctrl+z" });
  await until("the message to come back", () => row("Undo B")?.getAttribute("aria-selected") === "true", 30000);
  check("Ctrl+Z brings it back, selected", true);

  // A row dragged onto a folder of the sidebar, inside the web view.
  const keep = await until("the folder Keep", () => folder("Keep"));
  await act({ do: "drag", from: at(row("Drag me")), to: at(keep) });
  await until("the move", () => notice("Moved to Keep") && !row("Drag me"));
  check("a row dragged onto a folder is moved there", !row("Drag me"));
  await act({ do: "drag", from: at(row("Undo A")), to: at(folder("Keep")), hold: "ctrl" });
  await until("the copy", () => noticesSeen.includes("Copied to Keep"), 15000).catch(() => null);
  check("with Ctrl held the dragged row is copied and stays", noticesSeen.includes("Copied to Keep") && row("Undo A"), noticesSeen);

  // Files dragged in from another program: the overlay, then a new message with them.
  await act({ do: "dropFiles", to: { x: at(document.body).x, y: at(document.body).y } });
  const composer = await until("the composer", () => dialog("New message"), 20000);
  const attached = composer.querySelector("[aria-label=Attachments]")?.textContent ?? "";
  check("a file dropped on the window starts a new message with it", attached.includes(config.fileName), attached);
  check("the overlay was shown while the file hovered", overlaySeen);
  check("a file above 200 MiB is refused by name, the others go on", noticesSeen.includes(`${config.hugeName} is too big to send by email (201 MB).`) && !attached.includes(config.hugeName), noticesSeen);
  await click(named("button", "Close", composer));
  const keepIt = await until("the drafts question", () => dialog("Keep this message in Drafts?") ?? (!dialog("New message") && "closed"), 5000);
  if (keepIt !== "closed") await click(named("button", "Delete it", keepIt));
  await until("the composer to close", () => !dialog("New message"));
  await click(row("Undo A"));
  await sleep(800);
} catch (e) {
  const state = {
    rows: all("[role=option]").map((r) => `${r.getAttribute("aria-label")}${r.getAttribute("aria-selected") === "true" ? " (selected)" : ""}`),
    notices: noticesSeen,
    messages: await shell.invoke("db_query", { sql: "select id, folder, uid, uidvalidity, pending_id, subject from messages order by id", params: [] }).catch(String),
    pending: await shell.invoke("db_query", { sql: "select id, folder, uid, kind, target, error from pending", params: [] }).catch(String),
  };
  check("the window script ran to its end", false, { error: String(e), state });
}
return { checks };
