/**
 * Setup of every shell test file: a test host of its own on a fresh data
 * folder, the bridge global pointing at it, and the host stopped again when
 * the file is done.
 */
import { afterAll, inject } from "vitest";
import { createShellGlobal } from "../src/lib/bridge/transport";
import { startHost, type HostInfo } from "./host";

const host = await startHost([], inject("keyringEnv"));
const info: HostInfo = { port: host.port, token: host.token, data: host.data, base: host.base };
(globalThis as { __VARNOKE_SHELL__?: unknown }).__VARNOKE_SHELL__ = createShellGlobal(host.base, host.token);
(globalThis as { __VARNOKE_TEST_HOST__?: HostInfo }).__VARNOKE_TEST_HOST__ = info;

afterAll(async () => {
  await host.stop();
});
