// The mailto: handler under a desktop whose own list names another handler:
// GIO writes the common list, the desktop's own outranks it, and switching
// on must say so rather than answer as if it had worked.

const on = await settle(shell.invoke("integration_set", { what: "mail_default", on: true }));
check("mail_default on under a desktop list naming another handler is refused with its name",
  /the desktop would not change it \(its own settings still open mailto: links with varnoke-recorder\.desktop\)/.test(on.error ?? ""), on);
const after = await settle(shell.invoke("integration", null));
check("integration then answers mailDefault false", after.value?.mailDefault === false, after);
return { checks };
