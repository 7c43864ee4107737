/**
 * Setup of every shell test file: a test host of its own on a fresh data
 * folder, the bridge global pointing at it over kept-alive connections, and
 * the host stopped again when the file is done.
 */
import { afterAll, inject } from "vitest";
import { startHost, type HostInfo } from "./host";
import { httpShell } from "./httpShell";

const host = await startHost([], inject("keyringEnv"));
const info: HostInfo = { port: host.port, token: host.token, data: host.data, base: host.base };
(globalThis as { __VARNOKE_SHELL__?: unknown }).__VARNOKE_SHELL__ = httpShell(host.port, host.token);
(globalThis as { __VARNOKE_TEST_HOST__?: HostInfo }).__VARNOKE_TEST_HOST__ = info;

afterAll(async () => {
  await host.stop();
});
