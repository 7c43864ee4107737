// The GTK workspace suite's driver (run by scripts/suites/gtk-workspace): the workspace
// stand-in on the test build's address (http://127.0.0.1:54321) and a second loopback
// server, then the real GTK shell with a page script that signs in over REST, opens the
// realtime socket, and tries the second server, which the page's policy must refuse.
// Prints one line per check and "N passed, N failed".
import { spawn } from "node:child_process";
import { createServer } from "node:http";
import type { AddressInfo } from "node:net";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startWorkspaceStandIn, TEST_BUILD_PORT } from "../../../test/workspace/standIn";

const top = join(import.meta.dirname, "../../../..");
let passed = 0;
let failed = 0;
function check(name: string, ok: boolean, detail?: unknown) {
  if (ok) passed += 1;
  else failed += 1;
  console.log(ok ? `ok   ${name}` : `FAIL ${name}: ${JSON.stringify(detail ?? null).slice(0, 1500)}`);
}

const work = mkdtempSync(join(tmpdir(), "varnoke-gtk-workspace-"));
/** The test build's address may be held for a while by a browser test of another run on this machine. */
async function standInOnTestPort() {
  for (let tries = 0; ; tries++) {
    try {
      return await startWorkspaceStandIn({ port: TEST_BUILD_PORT });
    } catch (e) {
      if ((e as { code?: string }).code !== "EADDRINUSE" || tries >= 60) throw e;
      await new Promise((r) => setTimeout(r, 2000));
    }
  }
}
const standIn = await standInOnTestPort();
const strays: string[] = [];
const other = createServer((req, res) => {
  strays.push(`${req.method} ${req.url}`);
  res.writeHead(200, { "access-control-allow-origin": "*", "content-type": "application/json" });
  res.end("[]");
});
await new Promise<void>((resolve) => other.listen(0, "127.0.0.1", () => resolve()));
const otherPort = (other.address() as AddressInfo).port;

try {
  await standIn.addUser({ email: "ada@example.com", password: "ada-secret-1", fullName: "Ada Lovelace" });
  const script = join(work, "page.js");
  writeFileSync(
    script,
    readFileSync(join(import.meta.dirname, "page.js"), "utf8").replaceAll("__OTHER_PORT__", String(otherPort)),
  );
  const result = join(work, "result.json");
  const code = await new Promise<number>((resolve) => {
    const child = spawn(join(top, "shell/tests/smoke/run-in-page"), [script, "--result", result, "--timeout", "90"], {
      stdio: ["ignore", "ignore", "pipe"],
    });
    let log = "";
    child.stderr!.on("data", (d) => (log = (log + d).slice(-6000)));
    child.once("exit", (c) => {
      if (c !== 0) console.log(log.split("\n").filter((l) => l && !/dbus-daemon|portal/.test(l)).slice(-15).join("\n"));
      resolve(c ?? 1);
    });
  });
  check("the shell exits with 0", code === 0, code);
  let page: { checks?: { name: string; ok: boolean; detail: unknown }[] } = {};
  try {
    page = (JSON.parse(readFileSync(result, "utf8")) as { page?: typeof page }).page ?? {};
  } catch (e) {
    check("the page script gave a result", false, String(e));
  }
  for (const c of page.checks ?? []) check(c.name, c.ok, c.detail);
  const sessions = await standIn.db.query<{ n: string }>("select count(*) as n from auth.sessions");
  check("the stand-in holds the page's sign-in", Number(sessions.rows[0]!.n) === 1, sessions.rows[0]);
  check("nothing reached the other loopback server", strays.length === 0, strays);
} finally {
  other.close();
  await standIn.stop();
  rmSync(work, { recursive: true, force: true });
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
