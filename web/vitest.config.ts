import { defineConfig } from "vitest/config";

// Page tests run in Node against the real shell: the global setup starts the
// test host on a temporary data folder and every test file talks to it.
export default defineConfig({
  test: {
    include: ["src/**/*.test.ts", "src/**/*.test.tsx", "test/**/*.test.ts"],
    globalSetup: ["test/hostSetup.ts"],
    setupFiles: ["test/shellGlobal.ts"],
    testTimeout: 30000,
    hookTimeout: 60000,
  },
});
