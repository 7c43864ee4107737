// The mailto: handler, switched from the page of the real GTK shell. Between
// the steps the suite looks at the desktop's answers (xdg-mime, gio,
// desktop-file-validate) and sends a link the way other programs do;
// "ready-N" and "go-N" files pace the two sides.
const handoffs = captureHandoffs();
await windowShown();

const first = await settle(shell.invoke("integration", null));
check("integration answers the platform and both settings off at first",
  JSON.stringify(first.value) === JSON.stringify({ mailDefault: false, platform: "linux", sendMenu: false }), first);

const on = await settle(shell.invoke("integration_set", { what: "mail_default", on: true }));
check("mail_default on answers mailDefault true", on.value?.mailDefault === true, on);
check("the suite sent an email link", await step("integration-test", 1));
const link = await handed(handoffs);
check("xdg-open of a mailto: link reaches the running app as a hand-off",
  JSON.stringify(link.urls) === JSON.stringify(["mailto:ann@example.org?subject=From%20xdg-open"]), link);

const off = await settle(shell.invoke("integration_set", { what: "mail_default", on: false }));
check("mail_default off answers mailDefault false", off.value?.mailDefault === false, off);
const unknown = await settle(shell.invoke("integration_set", { what: "dock", on: true }));
check("an unknown setting is refused by name", /no such setting: dock/.test(unknown.error ?? ""), unknown);
await step("integration-test", 2);
return { checks };
