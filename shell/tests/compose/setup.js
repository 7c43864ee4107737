// First run of the compose suite: a mailbox whose servers are never reached
// (port 9 on loopback), so what is sent stays queued in the outbox.
const shell = window.__VARNOKE_SHELL__;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const root = document.getElementById("root");
for (let i = 0; i < 200 && !document.querySelector("[data-ready], nav, main"); i++) await sleep(50);
await sleep(500);
const server = { host: "127.0.0.1", port: 9, username: "dora" };
const account = {
  id: "gtk-compose", kind: "imap", address: "dora@example.org", name: "Dora", label: null,
  imap: { ...server, security: "tls" }, smtp: { ...server, security: "starttls" }, pin: null,
  offline: "all", colour: "#2b6ea3", sentCopy: true, every: 5, created: Date.now(), format: "rich",
};
const put = await shell.invoke("db_exec", {
  sql: "insert into accounts (id, position, data) values (?, 1, ?)", params: [account.id, JSON.stringify(account)],
}).then((v) => ({ v }), (e) => ({ e: String(e) }));
return { checks: [{ name: "a sending mailbox is stored for the compose run", ok: !put.e, detail: { put, root: !!root } }] };
