/** Installs the bridge global of the running test host in every test file. */
import { inject } from "vitest";
import { createShellGlobal } from "../src/lib/bridge/transport";

const host = inject("host");
(globalThis as { __VARNOKE_SHELL__?: unknown }).__VARNOKE_SHELL__ = createShellGlobal(host.base, host.token);
