// Imports one mboxrd file of the shared corpus through the test host as the Import tab does
// (scripted pick, ranged reads, readPlanItems, appendAll into this computer), runs notmuch new
// over the same messages, and exports them again as a Maildir zip beside zip -r -6 of the
// Maildir. Prints messages/s, MB/s, peak memory and the ratios. Run through ./run.
import { execFileSync } from "node:child_process";
import { closeSync, mkdtempSync, openSync, readFileSync, rmSync, statSync, writeSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { LOCAL_ID } from "../../web/src/lib/accounts/account";
import { MailEngine } from "../../web/src/lib/engine/mailEngine";
import { memorySecrets } from "../../web/src/lib/engine/testing/engineBed";
import { bridgeSockets } from "../../web/src/lib/net";
import { bridgeFiles } from "../../web/src/lib/store/fileApi";
import { MailStore } from "../../web/src/lib/store/mailStore";
import { bridgeSql } from "../../web/src/lib/store/sqlApi";
import { exportMailbox } from "../../web/src/lib/transfer/exporter";
import { transferIo } from "../../web/src/lib/transfer/io";
import { readMaildirFlags, readPlanItems, writeMboxMessage } from "../../web/src/lib/transfer/layouts";
import { planImport } from "../../web/src/lib/transfer/plan";
import { startHost } from "../../web/test/host";
import { httpShell } from "../lib/httpShell";
import { threadIngestPool } from "../lib/ingestThreads";
import { maildirFiles } from "../lib/maildir";

const count = Number(process.argv[2]) || 100000;
const work = mkdtempSync(join(tmpdir(), "varnoke-bench-transfer-"));
const mb = (n: number) => n / 1e6;
const free = Number(execFileSync("df", ["--output=avail", "-B1", work]).toString().split("\n")[1]);
console.log(`free space under ${tmpdir()}: ${(free / 1e9).toFixed(1)} GB (the full run needs about 40 GB)`);
if (count >= 50000 && free < 40e9) throw new Error("not enough free space for the full run");

const load = () => loadavg().map((n) => n.toFixed(1)).join(" ");
console.log(`load average at the start: ${load()}`);

const peak = (pid: number) => Number(/VmHWM:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))?.[1] ?? 0) * 1024;
let nodePeak = 0;
const sample = setInterval(() => (nodePeak = Math.max(nodePeak, process.memoryUsage().rss)), 50);

const host = await startHost();
try {
  (globalThis as { __VARNOKE_SHELL__?: unknown }).__VARNOKE_SHELL__ = httpShell(host.port, host.token);
  const maildir = join(work, "Maildir");
  let t = performance.now();
  execFileSync("python3", [resolve(import.meta.dirname, "../../../shared/bench/gen_corpus.py"), "--out", maildir, "--count", String(count), "--seed", "20240601"]);
  console.log(`corpus: ${count} messages in ${((performance.now() - t) / 1000).toFixed(1)} s`);

  // One mboxrd file of the messages, oldest name first.
  const mboxPath = join(work, "All.mbox");
  const fd = openSync(mboxPath, "w");
  for (const file of maildirFiles(maildir)) {
    const name = file.split("/").at(-1)!;
    const flags = readMaildirFlags(name);
    writeSync(fd, writeMboxMessage(new Uint8Array(readFileSync(file)), { sender: "bench@example.org", date: Number(name.split(".")[0]) * 1000 || 0, flags }));
  }
  closeSync(fd);
  const mboxBytes = statSync(mboxPath).size;
  console.log(`mbox: ${mb(mboxBytes).toFixed(1)} MB`);

  const store = new MailStore(bridgeSql, bridgeFiles);
  // Messages are parsed by ingest workers, as the page's own pool does.
  const pool = threadIngestPool(4);
  store.ingest = pool.ingest;
  await store.init();
  await store.ensureLocal();
  const engine = new MailEngine({ store, sockets: bridgeSockets, secrets: memorySecrets() });
  await fetch(`${host.base}/__test/picks`, { method: "POST", headers: { "x-varnoke-token": host.token }, body: JSON.stringify(mboxPath) });
  t = performance.now();
  const picked = (await transferIo.pick("files"))!;
  const plan = planImport(picked.name, picked.entries, true);
  const folder = plan.mailboxes[0].folders[0];
  const imported = await engine.appendAll(LOCAL_ID, "Bench", readPlanItems(folder, transferIo.reader(picked.token)));
  await transferIo.close(picked.token);
  pool.close();
  const importSecs = (performance.now() - t) / 1000;
  const importRate = imported / importSecs;
  console.log(`import: ${imported} messages in ${importSecs.toFixed(1)} s: ${importRate.toFixed(0)} msg/s, ${(mb(mboxBytes) / importSecs).toFixed(1)} MB/s (load ${load()})`);
  console.log(`import peak memory: host ${(peak(host.pid) / 2 ** 20).toFixed(0)} MiB, node ${(nodePeak / 2 ** 20).toFixed(0)} MiB`);

  const config = join(work, "notmuch-config");
  const notmuchDir = join(work, "notmuch-db");
  execFileSync("mkdir", ["-p", notmuchDir]);
  execFileSync("sh", ["-c", `printf '[database]\\npath=%s\\nmail_root=%s\\n[new]\\ntags=new\\n' "$1" "$2" > "$3"`, "sh", notmuchDir, maildir, config]);
  t = performance.now();
  execFileSync("notmuch", ["new", "--quiet"], { env: { ...process.env, NOTMUCH_CONFIG: config, HOME: work } });
  const notmuchSecs = (performance.now() - t) / 1000;
  const notmuchRate = count / notmuchSecs;
  console.log(`notmuch new: ${count} messages in ${notmuchSecs.toFixed(1)} s: ${notmuchRate.toFixed(0)} msg/s (load ${load()})`);
  console.log(`import / notmuch new: ${(importRate / notmuchRate).toFixed(2)}x`);

  const zipPath = join(work, "export.zip");
  await fetch(`${host.base}/__test/saves`, { method: "POST", headers: { "x-varnoke-token": host.token }, body: JSON.stringify(zipPath) });
  t = performance.now();
  const handle = (await transferIo.begin("bench-maildir.zip"))!;
  const written = await exportMailbox(store, { id: LOCAL_ID, wire: false }, [{ path: "Bench", delimiter: "/" }], "maildir", transferIo.sink(handle));
  await transferIo.finish(handle, false);
  const exportSecs = (performance.now() - t) / 1000;
  const maildirBytes = maildirFiles(maildir).reduce((n, f) => n + statSync(f).size, 0);
  const exportRate = mb(maildirBytes) / exportSecs;
  console.log(`export: ${written} messages, ${mb(statSync(zipPath).size).toFixed(1)} MB zip in ${exportSecs.toFixed(1)} s: ${exportRate.toFixed(1)} MB/s of messages (load ${load()})`);
  t = performance.now();
  execFileSync("zip", ["-q", "-r", "-6", join(work, "peer.zip"), "."], { cwd: maildir });
  const zipSecs = (performance.now() - t) / 1000;
  const zipRate = mb(maildirBytes) / zipSecs;
  console.log(`zip -r -6: ${zipSecs.toFixed(1)} s: ${zipRate.toFixed(1)} MB/s (load ${load()})`);
  console.log(`export / zip: ${(exportRate / zipRate).toFixed(2)}x`);
  const tested = execFileSync("unzip", ["-tq", zipPath]).toString().trim();
  console.log(`unzip -t: ${tested}`);
  console.log(`peak memory: host ${(peak(host.pid) / 2 ** 20).toFixed(0)} MiB, node ${(nodePeak / 2 ** 20).toFixed(0)} MiB`);
  console.log(`load average at the end: ${load()}`);
} finally {
  clearInterval(sample);
  await host.stop();
  rmSync(work, { recursive: true, force: true });
}
