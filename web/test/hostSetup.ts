/** Vitest global setup: one test host for the whole run. */
import type { TestProject } from "vitest/node";
import { startHost } from "./host";

declare module "vitest" {
  export interface ProvidedContext {
    host: { port: number; token: string; data: string; base: string };
  }
}

export default async function setup(project: TestProject) {
  const host = await startHost();
  project.provide("host", { port: host.port, token: host.token, data: host.data, base: host.base });
  return async () => {
    await host.stop();
  };
}
