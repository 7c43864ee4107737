/**
 * Vitest global setup of the shell tests: one private Secret Service for the
 * run. Each test file starts its own test host on it (test/shellGlobal.ts),
 * so no file sees another's database, files or timing.
 */
import type { TestProject } from "vitest/node";
import { startKeyring } from "./keyring";

declare module "vitest" {
  export interface ProvidedContext {
    keyringEnv: Record<string, string>;
  }
}

export default async function setup(project: TestProject) {
  const keyring = await startKeyring();
  project.provide("keyringEnv", keyring.env);
  return async () => {
    await keyring.stop();
  };
}
