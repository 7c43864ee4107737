// Second run of the GTK smoke suite, on the first run's data folder: what
// the page stored is still there.
const shell = window.__VARNOKE_SHELL__;
const checks = [];
const check = (name, ok, detail) => checks.push({ name, ok: !!ok, detail: detail === undefined ? null : detail });
const text = "Grüße, Ἀθῆναι ✉ \u{1F600}";
const rows = await shell.invoke("db_query", { sql: "SELECT t FROM smoke", params: [] }).catch(String);
check("the database survives a restart", JSON.stringify(rows) === JSON.stringify([{ t: text }]), rows);
check("local storage survives a restart", localStorage.getItem("varnoke.smoke") === text,
  localStorage.getItem("varnoke.smoke"));
return { checks };
