// Builds workload.ts into one page script for the GTK shell's run-in-page:
//   node build-script.mjs OUT.js CONFIG_JSON
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";

const [out, config] = process.argv.slice(2);
const here = import.meta.dirname;
const require = createRequire(join(here, "../../web/package.json"));
const { build } = await import(require.resolve("vite"));
const dir = mkdtempSync(join(tmpdir(), "varnoke-responsive-"));
try {
  await build({
    root: here,
    configFile: false,
    logLevel: "silent",
    define: { __VARNOKE_BUILD_ID__: JSON.stringify("bench"), "process.env.NODE_ENV": JSON.stringify("production") },
    worker: { format: "es" },
    build: {
      outDir: dir,
      emptyOutDir: true,
      target: "es2022",
      minify: true,
      lib: { entry: join(here, "workload.ts"), formats: ["iife"], name: "responsiveBench", fileName: () => "workload.js" },
    },
  });
  const js = readFileSync(join(dir, "workload.js"), "utf8");
  writeFileSync(out, [`const RESPONSIVE = ${config};`, js, "return await window.__responsive;"].join("\n"));
} finally {
  rmSync(dir, { recursive: true, force: true });
}
