/**
 * Setup of every shell test file: a test host of its own on a fresh data
 * folder with a private Secret Service (files running side by side would
 * otherwise read, replace and delete each other's items), the bridge global
 * pointing at it over kept-alive connections, and both stopped again when the
 * file is done.
 */
import { afterAll } from "vitest";
import { startHostWithKeyring, type HostInfo } from "./host";
import { httpShell } from "./httpShell";

const host = await startHostWithKeyring();
const info: HostInfo = { port: host.port, token: host.token, data: host.data, base: host.base };
(globalThis as { __VARNOKE_SHELL__?: unknown }).__VARNOKE_SHELL__ = httpShell(host.port, host.token);
(globalThis as { __VARNOKE_TEST_HOST__?: HostInfo }).__VARNOKE_TEST_HOST__ = info;

afterAll(async () => {
  await host.stop();
});
