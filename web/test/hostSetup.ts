/** Vitest global setup: one test host for the whole run. */
import type { TestProject } from "vitest/node";
import { startHost } from "./host";
import { startKeyring } from "./keyring";

declare module "vitest" {
  export interface ProvidedContext {
    host: { port: number; token: string; data: string; base: string };
  }
}

export default async function setup(project: TestProject) {
  // The host's secret commands use a Secret Service of the run's own.
  const keyring = await startKeyring();
  const host = await startHost([], keyring.env).catch(async (e: unknown) => {
    await keyring.stop();
    throw e;
  });
  project.provide("host", { port: host.port, token: host.token, data: host.data, base: host.base });
  return async () => {
    await host.stop();
    await keyring.stop();
  };
}
