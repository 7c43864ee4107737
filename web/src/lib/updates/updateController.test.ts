/**
 * The update controller's phases, with fake timers and a shell whose answers
 * each case scripts. The setting lives in a kv table of the test's own.
 */
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { UpdateInfo } from "../bridge/native";
import type { SqlApi } from "../store/sqlApi";
import { CHECK_EVERY_MS, FIRST_CHECK_MS, UpdateController, type UpdatePhase, type UpdateShell } from "./updateController";

function kvTable(initial: Record<string, string> = {}): SqlApi & { kv: Record<string, string> } {
  const kv = { ...initial };
  return {
    kv,
    query: async <R,>(_sql: string, params: unknown[] = []) => {
      const value = kv[String(params[0])];
      return (value === undefined ? [] : [{ value }]) as R[];
    },
    exec: async (_sql: string, params: unknown[] = []) => {
      kv[String(params[0])] = String(params[1]);
      return { changes: 1, lastId: 0 };
    },
    batch: async () => [],
  };
}

const NEWER: UpdateInfo = { version: "0.3.0", current: "0.2.0", notes: "Faster lists." };

interface Script {
  check?: () => Promise<UpdateInfo | null>;
  install?: () => Promise<unknown>;
  restart?: () => Promise<unknown>;
}

function shell(script: Script = {}): UpdateShell & { calls: string[] } {
  const calls: string[] = [];
  return {
    calls,
    updateCheck: () => (calls.push("check"), (script.check ?? (async () => NEWER))()),
    updateInstall: () => (calls.push("install"), (script.install ?? (async () => null))()),
    updateRestart: () => (calls.push("restart"), (script.restart ?? (async () => null))()),
    appVersion: async () => "0.2.0",
  };
}

/** Every phase the controller passes through. */
function phases(c: UpdateController): UpdatePhase[] {
  const seen: UpdatePhase[] = [c.state.phase];
  c.subscribe(() => {
    if (seen.at(-1) !== c.state.phase) seen.push(c.state.phase);
  });
  return seen;
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("scheduled checks", () => {
  it.each<[string, Record<string, string>, Script, UpdatePhase[], string[]]>([
    ["a newer release is installed by itself", {}, {}, ["idle", "checking", "available", "installing", "ready"], ["check", "install"]],
    ["with auto off it is only offered", { "updates:auto": "false" }, {}, ["idle", "checking", "available"], ["check"]],
    ["nothing newer", {}, { check: async () => null }, ["idle", "checking", "none"], ["check"]],
    ["a failed check is silent", {}, { check: async () => Promise.reject(new Error("no network")) }, ["idle", "checking", "idle"], ["check"]],
    ["a failed install shows its text", {}, { install: async () => Promise.reject(new Error("signature does not match")) }, ["idle", "checking", "available", "installing", "error"], ["check", "install"]],
  ])("%s", async (_, kv, script, expected, calls) => {
    const bridge = shell(script);
    const c = new UpdateController(() => kvTable(kv), bridge);
    const seen = phases(c);
    c.start();
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_MS - 1);
    expect(bridge.calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(seen).toEqual(expected);
    expect(bridge.calls).toEqual(calls);
    expect(c.state.error).toBe(expected.at(-1) === "error" ? "signature does not match" : undefined);
    c.stop();
  });

  it("looks again every six hours until a version is ready, and stop cancels the timers", async () => {
    const bridge = shell({ check: async () => null });
    const c = new UpdateController(() => kvTable(), bridge);
    c.start();
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_MS + 2 * CHECK_EVERY_MS);
    expect(bridge.calls).toEqual(["check", "check", "check"]);
    c.stop();
    await vi.advanceTimersByTimeAsync(CHECK_EVERY_MS);
    expect(bridge.calls).toHaveLength(3);
  });
});

describe("what the user does", () => {
  it("a manual check installs even with auto off, and shows a failure", async () => {
    const failing = new UpdateController(() => kvTable({ "updates:auto": "false" }), shell({ check: async () => Promise.reject(new Error("offline")) }));
    await failing.check(true);
    expect(failing.state).toMatchObject({ phase: "error", error: "offline" });

    const bridge = shell();
    const c = new UpdateController(() => kvTable({ "updates:auto": "false" }), bridge);
    c.start();
    await vi.advanceTimersByTimeAsync(0);
    await c.check(true);
    expect(c.state).toMatchObject({ phase: "ready", version: "0.3.0", notes: "Faster lists.", current: "0.2.0" });
    // Ready is final for the run: no further check starts.
    await c.check(true);
    expect(bridge.calls).toEqual(["check", "install"]);
    c.stop();
  });

  it("turning auto on while a version is offered installs it and stores the choice", async () => {
    const table = kvTable({ "updates:auto": "false" });
    const c = new UpdateController(() => table, shell());
    c.start();
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_MS);
    expect(c.state.phase).toBe("available");
    await c.setAuto(true);
    expect(c.state.phase).toBe("ready");
    expect(table.kv["updates:auto"]).toBe("true");
    c.stop();
  });

  it("Later hides one version only, and a failed restart is shown", async () => {
    let answer: UpdateInfo = NEWER;
    const c = new UpdateController(() => kvTable({ "updates:auto": "false" }), shell({ check: async () => answer, restart: async () => Promise.reject(new Error("cannot restart")) }));
    await c.setAuto(false);
    await c.check();
    c.dismiss();
    expect(c.state).toMatchObject({ phase: "available", dismissed: "0.3.0" });
    answer = { ...NEWER, version: "0.4.0", notes: null };
    await c.check();
    expect(c.state).toMatchObject({ version: "0.4.0", dismissed: "0.3.0", notes: null });
    await c.restart();
    expect(c.state).toMatchObject({ phase: "error", error: "cannot restart" });
  });
});
