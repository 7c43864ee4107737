/** Vitest global setup: one test host for the whole run. */
import type { TestProject } from "vitest/node";
import { startHostWithKeyring } from "./host";

declare module "vitest" {
  export interface ProvidedContext {
    host: { port: number; token: string; data: string; base: string };
  }
}

export default async function setup(project: TestProject) {
  // The host's secret commands use a Secret Service of the run's own.
  const host = await startHostWithKeyring();
  project.provide("host", { port: host.port, token: host.token, data: host.data, base: host.base });
  return async () => {
    await host.stop();
  };
}
