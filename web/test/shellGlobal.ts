/**
 * Setup of every shell test file: a private Secret Service and a test host of
 * its own on a fresh data folder, the bridge global pointing at it over
 * kept-alive connections, and both stopped again when the file is done. The
 * Secret Service is per file as well: items are named by key alone, so files
 * running side by side would otherwise read, replace and delete each other's.
 */
import { afterAll } from "vitest";
import { startHost, type HostInfo } from "./host";
import { httpShell } from "./httpShell";
import { startKeyring } from "./keyring";

const keyring = await startKeyring();
const host = await startHost([], keyring.env).catch(async (e: unknown) => {
  await keyring.stop();
  throw e;
});
const info: HostInfo = { port: host.port, token: host.token, data: host.data, base: host.base };
(globalThis as { __VARNOKE_SHELL__?: unknown }).__VARNOKE_SHELL__ = httpShell(host.port, host.token);
(globalThis as { __VARNOKE_TEST_HOST__?: HostInfo }).__VARNOKE_TEST_HOST__ = info;

afterAll(async () => {
  await host.stop();
  await keyring.stop();
});
