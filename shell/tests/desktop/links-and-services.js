// In the page of the real GTK shell: links, the desktop-service commands and
// the page's own notification permission. The suite checks afterwards what
// reached the recording browser, the notification daemon, the file manager
// and the printer.
const start = location.href;
const handoffs = captureHandoffs();
await windowShown();

const click = (href, target) => {
  const a = document.createElement("a");
  a.href = href;
  if (target) a.target = target;
  document.body.append(a);
  a.click();
  a.remove();
};

click("https://example.org/blank-target", "_blank");
await sleep(500);
check("a blank-target https link leaves the page where it was", location.href === start, location.href);

location.href = "https://example.org/navigated";
await sleep(500);
check("a navigation to another host is refused", location.href === start, location.href);

const opened = window.open("https://example.org/window-open");
check("window.open gives no window", opened === null, String(opened));
check("window.open of about:blank gives no window", window.open("about:blank") === null);
check("window.open of nothing gives no window", window.open("") === null);

click("mailto:ann@example.org?subject=From%20the%20page");
for (let i = 0; i < 40 && handoffs.events === 0; i++) await sleep(50);
check("a mailto: link in the same window stays on the page", location.href === start, location.href);
check("a mailto: link raises one varnoke-handoff event", handoffs.events === 1, handoffs.events);
const taken = await settle(shell.invoke("handoff_take", null));
check("the mailto: link waits in the hand-off queue",
  JSON.stringify(taken.value) === JSON.stringify({ files: [], urls: ["mailto:ann@example.org?subject=From%20the%20page"] }),
  taken);

click("mailto:carl@example.org", "_blank");
for (let i = 0; i < 40 && handoffs.events < 2; i++) await sleep(50);
const takenNew = await settle(shell.invoke("handoff_take", null));
check("a blank-target mailto: link reaches the hand-off too",
  handoffs.events === 2 && JSON.stringify(takenNew.value?.urls) === JSON.stringify(["mailto:carl@example.org"]), [handoffs.events, takenNew]);

const perm = await settle(Notification.requestPermission());
check("the page's own Notification permission is denied, never granted",
  perm.value === "denied" && Notification.permission !== "granted", [perm, Notification.permission]);
try { new Notification("The page's own notice"); } catch { /* refused either way */ }
const notified = await settle(shell.invoke("notify", { title: "New mail", body: "From Ann: Grüße" }));
check("notify answers null", notified.value === null, notified);

const enc = (s) => encodeURIComponent(s);
const pdf = new TextEncoder().encode("%PDF-1.4 invoice");
const openPdf = await settle(shell.invoke("open_file", pdf, { headers: { "x-name": enc("invoice.pdf") } }));
check("open_file of a PDF answers null", openPdf.value === null, openPdf);
const exe = await settle(shell.invoke("open_file", pdf, { headers: { "x-name": enc("setup.exe") } }));
check("open_file of a program is refused with its text",
  exe.error === "Programs and scripts can't be opened from an email. Save it first if you trust it.", exe);
const ftp = await settle(shell.invoke("open_url", { url: "ftp://example.org/x" }));
check("open_url of an ftp: link is refused", ftp.error === "only web and mail links open from here", ftp);
const upper = await settle(shell.invoke("open_url", { url: "HTTPS://EXAMPLE.ORG/Upper" }));
check("open_url of an upper-case https link answers null", upper.value === null, upper);

const revealed = await settle(shell.invoke("reveal_data", null));
check("reveal_data answers null", revealed.value === null, revealed);
const folder = await settle(shell.invoke("data_folder", null));
check("data_folder is the app's folder under the data home",
  typeof folder.value === "string" && folder.value.endsWith("/com.helmardtronix.varnokemail"), folder);

const saved = await settle(shell.invoke("save_file", pdf, { headers: { "x-name": enc("invoice.pdf") } }));
check("a cancelled save answers null", saved.value === null, saved);
const picked = await settle(shell.invoke("import_pick", { kind: "archive" }));
check("a cancelled import dialog answers null", picked.value === null, picked);
const exportFolder = await settle(shell.invoke("export_begin", { kind: "folder", name: "mail" }));
check("a cancelled export folder dialog answers null", exportFolder.value === null, exportFolder);

document.body.insertAdjacentHTML("beforeend", "<h1 id='printed'>Printed by the desktop suite</h1>");
const printed = await settle(shell.invoke("print_page", null));
check("print_page answers null", printed.value === null, printed);

return { checks, dataFolder: folder.value ?? null };
