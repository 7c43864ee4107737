// The file-manager item, switched from the page of the real GTK shell that
// runs from a path with a space and quotes. Between the steps the suite runs
// the script as GNOME Files does; "ready-N" and "go-N" files pace the sides.
const handoffs = captureHandoffs();
await windowShown();

const menu = await settle(shell.invoke("integration_set", { what: "send_menu", on: true }));
check("send_menu on answers sendMenu true", menu.value?.sendMenu === true, menu);
check("the suite ran the script as Files does", await step("integration-test", 3));
const files = await handed(handoffs);
const names = (files.files ?? []).map((f) => f.name).sort();
check("the file-manager script hands both chosen files to the app, the one beginning with a dash too",
  JSON.stringify(names) === JSON.stringify(["-dash.txt", 'with space and "quotes".txt']), files);

const gone = await settle(shell.invoke("integration_set", { what: "send_menu", on: false }));
check("send_menu off answers sendMenu false", gone.value?.sendMenu === false, gone);
await step("integration-test", 4);
return { checks };
