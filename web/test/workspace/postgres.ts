/**
 * A throwaway PostgreSQL 15 cluster for the workspace stand-in: made with
 * initdb in a temporary folder and run as the `postgres` user (the server
 * refuses root), listening only on a unix socket in that folder. `stop` ends
 * the server and removes the folder.
 */
import { spawn, type ChildProcess } from "node:child_process";
import { chmodSync, chownSync, existsSync, mkdtempSync, rmSync } from "node:fs";
import { userInfo } from "node:os";
import { tmpdir } from "node:os";
import { join } from "node:path";
import pg from "pg";

const BIN = "/usr/lib/postgresql/15/bin";

export interface RunningPostgres {
  /** The folder holding the socket (the `host` of a pg connection). */
  socketDir: string;
  port: number;
  database: string;
  user: string;
  stop(): Promise<void>;
}

interface RunAs {
  uid?: number;
  gid?: number;
}

/** Root runs the cluster as `postgres`; any other user runs it as itself. */
async function runAs(): Promise<RunAs> {
  if (userInfo().uid !== 0) return {};
  const out = await output("id", ["-u", "postgres"]);
  const gid = await output("id", ["-g", "postgres"]);
  return { uid: Number(out), gid: Number(gid) };
}

function output(command: string, args: string[], as: RunAs = {}): Promise<string> {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { ...as, stdio: ["ignore", "pipe", "pipe"], env: { ...process.env, LC_ALL: "C.UTF-8" } });
    let text = "";
    child.stdout!.on("data", (d) => (text += d));
    child.stderr!.on("data", (d) => (text += d));
    child.once("error", reject);
    child.once("exit", (code) => (code === 0 ? resolve(text.trim()) : reject(new Error(`${command} failed (${code}): ${text}`))));
  });
}

function exited(child: ChildProcess): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => child.once("exit", () => resolve()));
}

export async function startPostgres(): Promise<RunningPostgres> {
  if (!existsSync(join(BIN, "postgres"))) throw new Error("PostgreSQL 15 is not installed (apt-get install postgresql)");
  const as = await runAs();
  const root = mkdtempSync(join(tmpdir(), "varnoke-pg-"));
  chmodSync(root, 0o700);
  if (as.uid !== undefined) chownSync(root, as.uid, as.gid!);
  const data = join(root, "data");
  const port = 5432;
  let server: ChildProcess | null = null;
  const stop = async () => {
    if (server) {
      const done = exited(server);
      // SIGINT: the fast shutdown, which ends open sessions at once.
      server.kill("SIGINT");
      await done;
    }
    rmSync(root, { recursive: true, force: true });
  };
  try {
    await output(join(BIN, "initdb"), ["-D", data, "-U", "postgres", "--auth=trust", "-E", "UTF8", "--no-sync"], as);
    server = spawn(
      join(BIN, "postgres"),
      ["-D", data, "-k", root, "-c", "listen_addresses=", "-p", String(port), "-c", "fsync=off", "-c", "max_connections=200"],
      { ...as, stdio: ["ignore", "ignore", "pipe"] },
    );
    let log = "";
    server.stderr!.on("data", (d) => (log = (log + d).slice(-4000)));
    const until = Date.now() + 20000;
    for (;;) {
      if (server.exitCode !== null) throw new Error(`postgres exited: ${log}`);
      const client = new pg.Client({ host: root, port, user: "postgres", database: "postgres" });
      try {
        await client.connect();
        await client.end();
        break;
      } catch {
        await client.end().catch(() => {});
        if (Date.now() > until) throw new Error(`postgres did not start in 20 s: ${log}`);
        await new Promise((r) => setTimeout(r, 100));
      }
    }
    return { socketDir: root, port, database: "postgres", user: "postgres", stop };
  } catch (e) {
    await stop();
    throw e;
  }
}
