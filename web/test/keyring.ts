/**
 * A private Secret Service for the test host: a session bus of its own
 * (dbus-daemon) with gnome-keyring-daemon's secrets component on it, its
 * login collection unlocked, under a temporary HOME. `env` is what a process
 * needs to use it; `stop` ends both daemons and removes the folder. The bus
 * starts no services on demand, so nothing but this keyring can answer.
 */
import { type ChildProcess, execFile, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";

export interface RunningKeyring {
  env: Record<string, string>;
  stop(): Promise<void>;
}

function exited(child: ChildProcess): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => child.once("exit", () => resolve()));
}

async function stopChild(child: ChildProcess): Promise<void> {
  const done = exited(child);
  child.kill("SIGTERM");
  await done;
}

/** A session bus without the system's service files, listening in `dir`. */
function busConfig(dir: string): string {
  return `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=${dir}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`;
}

/** True once the service lists its login collection (made by --unlock), so items can be stored. */
function loginCollectionReady(env: NodeJS.ProcessEnv): Promise<boolean> {
  return new Promise((resolve) => {
    execFile(
      "dbus-send",
      ["--session", "--print-reply", "--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
        "org.freedesktop.DBus.Properties.Get", "string:org.freedesktop.Secret.Service", "string:Collections"],
      { env },
      (error, stdout) => resolve(!error && stdout.includes("/org/freedesktop/secrets/collection/login")),
    );
  });
}

export async function startKeyring(): Promise<RunningKeyring> {
  const home = mkdtempSync(join(tmpdir(), "varnoke-keyring-"));
  const runtime = join(home, "run");
  mkdirSync(runtime, { mode: 0o700 });
  const config = join(home, "bus.conf");
  writeFileSync(config, busConfig(runtime));
  const bus = spawn("dbus-daemon", [`--config-file=${config}`, "--nofork", "--print-address=1"], {
    stdio: ["ignore", "pipe", "ignore"],
  });
  const children: ChildProcess[] = [bus];
  const cleanUp = async () => {
    for (const child of children.reverse()) await stopChild(child);
    rmSync(home, { recursive: true, force: true });
  };
  try {
    const address = await new Promise<string>((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error("dbus-daemon did not start in 10 s")), 10000);
      createInterface({ input: bus.stdout! }).once("line", (line) => {
        clearTimeout(timer);
        resolve(line.trim());
      });
      bus.once("exit", (code) => {
        clearTimeout(timer);
        reject(new Error(`dbus-daemon exited with ${code}`));
      });
    });
    const env: Record<string, string> = {
      DBUS_SESSION_BUS_ADDRESS: address,
      HOME: home,
      XDG_RUNTIME_DIR: runtime,
      XDG_DATA_HOME: join(home, "data"),
      XDG_CONFIG_HOME: join(home, "config"),
    };
    const childEnv = { ...process.env, ...env };
    const keyring = spawn("gnome-keyring-daemon", ["--foreground", "--unlock", "--components=secrets"], {
      env: childEnv,
      stdio: ["pipe", "ignore", "ignore"],
    });
    children.push(keyring);
    // --unlock reads the new login collection's password from standard input.
    keyring.stdin!.end("varnoke-test\n");
    const until = Date.now() + 10000;
    while (!(await loginCollectionReady(childEnv))) {
      if (keyring.exitCode !== null) throw new Error(`gnome-keyring-daemon exited with ${keyring.exitCode}`);
      if (Date.now() > until) throw new Error("gnome-keyring-daemon did not start in 10 s");
      await new Promise((r) => setTimeout(r, 50));
    }
    return { env, stop: cleanUp };
  } catch (e) {
    await cleanUp();
    throw e;
  }
}
