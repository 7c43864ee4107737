/**
 * Starts the shell's test host on a temporary data folder and stops it again.
 * The binary is `build/shell/varnoke-host` at the repository root unless
 * VARNOKE_HOST names another one.
 */
import { spawn, type ChildProcess } from "node:child_process";
import { mkdtempSync, rmSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { startKeyring } from "./keyring";

/** Where a running host listens and keeps its data. */
export interface HostInfo {
  port: number;
  token: string;
  data: string;
  base: string;
}

export interface RunningHost extends HostInfo {
  /** The host's process id (of the shell that runs it under `limits`, before its exec). */
  pid: number;
  stop(): Promise<void>;
  /** Ends the host at once with SIGKILL, as a crash would; its data folder stays (stop() still removes it). */
  kill(): Promise<void>;
}

/** The host of the current shell test file (started by test/shellGlobal.ts). */
export function testHost(): HostInfo {
  const info = (globalThis as { __VARNOKE_TEST_HOST__?: HostInfo }).__VARNOKE_TEST_HOST__;
  if (!info) throw new Error("no test host: this file must run in the shell test project");
  return info;
}

export function hostBinary(): string {
  const path = process.env.VARNOKE_HOST ?? resolve(import.meta.dirname, "../../build/shell/varnoke-host");
  if (!existsSync(path)) throw new Error(`test host not built: ${path} (run scripts/test or set VARNOKE_HOST)`);
  return path;
}

/**
 * Starts one host; resolves once it printed its port and token. `limits`, when
 * given, are `ulimit` options the host runs under (for example `-v 600000`).
 * `data` starts it on an existing data folder, which the caller then removes.
 */
export async function startHost(
  extraArgs: string[] = [],
  env: Record<string, string> = {},
  limits?: string,
  options: { data?: string } = {},
): Promise<RunningHost> {
  const binary = hostBinary();
  const ownData = options.data === undefined;
  const data = options.data ?? mkdtempSync(join(tmpdir(), "varnoke-host-"));
  const [command, args]: [string, string[]] = limits
    ? ["/bin/sh", ["-c", `ulimit ${limits} && exec "$0" "$@"`, binary, "--data", data, ...extraArgs]]
    : [binary, ["--data", data, ...extraArgs]];
  const child: ChildProcess = spawn(command, args, {
    stdio: ["pipe", "pipe", "inherit"],
    env: { ...process.env, ...env },
  });
  const exited = new Promise<void>((r) => {
    child.once("exit", () => r());
    // A binary that cannot be started emits "error" and never "exit".
    child.once("error", () => r());
  });
  let ready: { port: number; token: string };
  try {
    ready = await new Promise<{ port: number; token: string }>((resolveReady, reject) => {
      const lines = createInterface({ input: child.stdout! });
      const timer = setTimeout(() => reject(new Error("test host did not start in 20 s")), 20000);
      lines.once("line", (line) => {
        clearTimeout(timer);
        try {
          resolveReady(JSON.parse(line));
        } catch (e) {
          reject(e);
        }
      });
      child.once("error", (e) => {
        clearTimeout(timer);
        reject(new Error(`test host ${binary} could not be started: ${e.message}`));
      });
      child.once("exit", (code) => {
        clearTimeout(timer);
        reject(new Error(`test host exited with ${code}`));
      });
    });
  } catch (e) {
    child.kill("SIGTERM");
    await exited;
    if (ownData) rmSync(data, { recursive: true, force: true });
    throw e;
  }
  return {
    ...ready,
    pid: child.pid ?? 0,
    data,
    base: `http://127.0.0.1:${ready.port}`,
    async stop() {
      child.stdin?.end();
      child.kill("SIGTERM");
      await exited;
      if (ownData) rmSync(data, { recursive: true, force: true });
    },
    async kill() {
      child.kill("SIGKILL");
      await exited;
    },
  };
}

/**
 * A test host with a private Secret Service for its secret commands (items
 * there are named by key alone, so hosts side by side must not share one);
 * stop() ends both.
 */
export async function startHostWithKeyring(extraArgs: string[] = []): Promise<RunningHost> {
  const keyring = await startKeyring();
  const host = await startHost(extraArgs, keyring.env).catch(async (e: unknown) => {
    await keyring.stop();
    throw e;
  });
  return {
    ...host,
    async stop() {
      await host.stop();
      await keyring.stop();
    },
  };
}
