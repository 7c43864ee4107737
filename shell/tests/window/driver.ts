// The GTK window suite's driver (run by scripts/suites/gtk-window under Xvfb): the loopback mail
// servers with a few messages, a private D-Bus session and keyring, then the desktop app (its
// test build) on window.js, whose steps it performs as real X input with xdotool. Prints one line
// per check and "N passed, N failed".
import { execFileSync, spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, truncateSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startKeyring } from "../../../web/test/keyring";
import { startMailServers } from "../../../web/test/mailServers";

const here = import.meta.dirname;
const top = join(here, "../../..");
const smoke = process.env.VARNOKE_SMOKE_BIN ?? join(top, "build/shell/varnoke-mail-smoke");
const shot = process.env.VARNOKE_WINDOW_SHOT ?? join(top, "build/smoke/gtk-window.png");
const identifier = "com.helmardtronix.varnokemail";

let passed = 0;
let failed = 0;
function check(name: string, ok: boolean, detail?: unknown) {
  if (ok) passed += 1;
  else failed += 1;
  console.log(ok ? `ok   ${name}` : `FAIL ${name}: ${JSON.stringify(detail ?? null).slice(0, 2000)}`);
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
const xdotool = (...args: string[]) => execFileSync("xdotool", args, { stdio: "ignore" });

function message(subject: string, extra = ""): string {
  return [`From: Sam Sender <sam@example.org>`, `To: alice@varnoke.test`, `Subject: ${subject}`, `Message-ID: <${subject.replace(/\W/g, "")}@example.org>`, `Date: ${new Date().toUTCString()}`, extra, "", `Body of ${subject}.`, ""].filter((l, i) => i !== 5 || l).join("\r\n");
}

interface Step {
  do: "click" | "key" | "type" | "drag" | "dropFiles";
  x?: number;
  y?: number;
  keys?: string;
  text?: string;
  from?: { x: number; y: number };
  to?: { x: number; y: number };
  /** A key held through a drag. */
  hold?: string;
}

/** A drag of the left button in small moves, as a hand makes it. */
async function drag(from: { x: number; y: number }, to: { x: number; y: number }) {
  xdotool("mousemove", String(from.x), String(from.y));
  await sleep(100);
  xdotool("mousedown", "1");
  await sleep(100);
  for (let i = 1; i <= 30; i++) {
    const x = Math.round(from.x + ((to.x - from.x) * i) / 30);
    const y = Math.round(from.y + ((to.y - from.y) * i) / 30);
    xdotool("mousemove", String(x), String(y));
    await sleep(50);
  }
  // A few small moves over the target, so that it sees the drag over it before the release.
  for (const dx of [2, -2, 1]) {
    xdotool("mousemove", String(to.x + dx), String(to.y));
    await sleep(120);
  }
  xdotool("mouseup", "1");
}

async function perform(step: Step, dropFiles: string[], env: NodeJS.ProcessEnv, children: ChildProcess[]) {
  switch (step.do) {
    case "click":
      xdotool("mousemove", String(step.x), String(step.y), "click", "1");
      break;
    case "key":
      xdotool("key", "--clearmodifiers", step.keys!);
      break;
    case "type":
      xdotool("type", "--delay", "8", step.text!);
      break;
    case "drag":
      if (step.hold) xdotool("keydown", step.hold);
      try {
        await drag(step.from!, step.to!);
      } finally {
        if (step.hold) xdotool("keyup", step.hold);
      }
      break;
    case "dropFiles": {
      // A second X client drags the file in, as a file manager does.
      const source = spawn("/usr/bin/python3", [join(top, "shell/tests/desktop/file_drag_source.py"), ...dropFiles], { env, stdio: ["ignore", "pipe", "ignore"] });
      children.push(source);
      await new Promise<void>((resolve) => source.stdout!.once("data", () => resolve()));
      await sleep(500);
      await drag({ x: 60, y: 60 }, step.to!);
      await sleep(500);
      source.kill("SIGTERM");
      break;
    }
  }
}

async function main() {
  const work = mkdtempSync(join(tmpdir(), "varnoke-gtk-window-"));
  const children: ChildProcess[] = [];
  const servers = await startMailServers({ certificate: "self-signed" });
  const keyring = await startKeyring().catch(async (e: unknown) => {
    await servers.stop();
    throw e;
  });
  try {
    const alice = servers.users[0]!;
    for (const subject of ["Undo A", "Undo B", "Drag me"]) await servers.deliver(message(subject));
    execFileSync("/usr/bin/python3", [join(here, "../../../web/e2e/support/imapPeer.py")], {
      input: JSON.stringify({ host: servers.imap.host, port: servers.imap.tlsPort, ca: servers.certPem, user: alice.user, password: alice.password, ask: "create", mailbox: "Keep" }),
    });
    const dropFile = join(work, "dropped-notes.txt");
    writeFileSync(dropFile, "notes to send\n");
    // Above 200 MiB, without the bytes on disk: refused by its size alone.
    const hugeFile = join(work, "huge-video.bin");
    writeFileSync(hugeFile, "");
    truncateSync(hugeFile, 201 * 1048576);

    const appData = join(keyring.env.XDG_DATA_HOME!, identifier);
    const steps = join(appData, "mail", "window-test");
    mkdirSync(steps, { recursive: true });
    writeFileSync(
      join(steps, "config.json"),
      JSON.stringify({
        address: alice.address,
        user: alice.user,
        password: alice.password,
        imap: { host: servers.imap.host, port: servers.imap.tlsPort, security: "tls" },
        smtp: { host: servers.smtp.host, port: servers.smtp.port, security: "starttls" },
        fileName: "dropped-notes.txt",
        hugeName: "huge-video.bin",
      }),
    );
    mkdirSync(join(top, "build/smoke"), { recursive: true });
    const result = join(work, "result.json");
    const env = { ...process.env, ...keyring.env, GTK_A11Y: "none", NO_AT_BRIDGE: "1", GTK_USE_PORTAL: "0", GIO_USE_VFS: "local" };
    const app = spawn(smoke, ["--script", join(here, "window.js"), "--result", result, "--snapshot", shot, "--timeout", "240"], {
      env,
      stdio: ["ignore", "ignore", "pipe"],
    });
    children.push(app);
    let log = "";
    app.stderr!.on("data", (d: Buffer) => (log += d.toString()));
    const ended = new Promise<number>((r) => app.once("exit", (code) => r(code ?? 1)));
    let running = true;
    void ended.then(() => (running = false));
    for (let i = 0; running; ) {
      const ask = join(steps, `ask-${i}`);
      if (!existsSync(ask)) {
        await sleep(50);
        continue;
      }
      await sleep(50);
      const step = JSON.parse(readFileSync(ask, "utf8")) as Step;
      try {
        await perform(step, [dropFile, hugeFile], env, children);
      } catch (e) {
        check(`the driver did ${step.do}`, false, String(e));
      }
      await sleep(150);
      writeFileSync(join(steps, `done-${i}`), "null");
      i += 1;
    }
    const code = await ended;
    let outcome: { page?: { checks?: { name: string; ok: boolean; detail?: unknown }[] }; error?: string } = {};
    try {
      outcome = JSON.parse(readFileSync(result, "utf8"));
    } catch (e) {
      outcome = { error: String(e) };
    }
    for (const c of outcome.page?.checks ?? []) check(c.name, c.ok, c.detail);
    if (outcome.error) check("the page script ran", false, outcome.error);
    check("the app ends with 0", code === 0, log.split("\n").filter((l) => l && !/dbus|portal|a11y/i.test(l)).slice(-8));
    check("a screenshot of the window was written", existsSync(shot), shot);
  } finally {
    for (const c of children) if (c.exitCode === null) c.kill("SIGTERM");
    await keyring.stop();
    await servers.stop();
    rmSync(work, { recursive: true, force: true });
  }
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
}

main().catch((e: unknown) => {
  console.log(`FAIL the suite ran: ${e instanceof Error ? e.message : String(e)}`);
  console.log(`${passed} passed, ${failed + 1} failed`);
  process.exit(1);
});
