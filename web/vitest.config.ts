import { defineConfig } from "vitest/config";

// Two kinds of page tests: plain ones (`*.test.ts`, `*.test.tsx`) and those
// that need the real shell (`*.host.test.ts`). For the second kind every test
// file starts a test host and a private Secret Service of its own on a
// temporary data folder and talks to it through the bridge global.
// Browser tests (`e2e/*.e2e.test.ts`) drive Debian's Chromium at one shared
// test host.
export default defineConfig({
  test: {
    testTimeout: 30000,
    hookTimeout: 60000,
    // A full run keeps every core busy: a condition polled for (a row painted,
    // the server agreeing) gets ten seconds, not one, before it counts as failed.
    expect: { poll: { timeout: 10000 } },
    projects: [
      {
        extends: true,
        test: {
          name: "page",
          include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
          exclude: ["src/**/*.host.test.ts", "src/**/*.host.test.tsx"],
        },
      },
      {
        extends: true,
        test: {
          name: "shell",
          include: ["src/**/*.host.test.ts", "src/**/*.host.test.tsx", "test/**/*.host.test.ts"],
          setupFiles: ["test/shellGlobal.ts"],
        },
      },
      {
        extends: true,
        test: {
          name: "browser",
          include: ["e2e/**/*.e2e.test.ts"],
          globalSetup: ["test/hostSetup.ts"],
          fileParallelism: false,
        },
      },
    ],
  },
});
