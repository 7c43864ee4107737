// Builds the reader's fixture page as one script and writes the page script
// that the GTK reader suite runs inside the real shell's page: the fixture
// (the reader over the real store, through the shell's own channel) followed
// by the suite's steps.
//
//   node build-script.mjs OUT.js '{"https":PORT,"http":PORT}'
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { build } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { MARK, hostileBody, refreshBody, refreshTargets } from "../../hostileBody.mjs";

const [out, portsText] = process.argv.slice(2);
const ports = JSON.parse(portsText);
const here = import.meta.dirname;
const fixture = resolve(here, "../../fixtures/reader");
const dir = mkdtempSync(join(tmpdir(), "varnoke-gtk-reader-"));
try {
  await build({
    root: fixture,
    configFile: false,
    logLevel: "silent",
    plugins: [react(), tailwindcss()],
    define: { __VARNOKE_BUILD_ID__: JSON.stringify("fixture"), "process.env.NODE_ENV": JSON.stringify("production") },
    build: {
      outDir: dir,
      emptyOutDir: true,
      target: "es2022",
      minify: true,
      lib: { entry: join(fixture, "main.tsx"), formats: ["iife"], name: "readerFixture", fileName: () => "fixture.js" },
    },
  });
  const css = readdirSync(dir).filter((f) => f.endsWith(".css")).map((f) => readFileSync(join(dir, f), "utf8")).join("\n");
  const js = readFileSync(join(dir, "fixture.js"), "utf8");
  const steps = readFileSync(join(here, "steps.js"), "utf8");
  writeFileSync(
    out,
    [
      `const MARK = ${JSON.stringify(MARK)};`,
      `const HOSTILE = ${JSON.stringify(hostileBody(ports.https, ports.http))};`,
      `const REFRESHES = ${JSON.stringify(refreshTargets(ports.https, ports.http).map(([name, to]) => [name, refreshBody(to)]))};`,
      `{ const style = document.createElement("style"); style.textContent = ${JSON.stringify(css)}; document.head.append(style); }`,
      `{ const root = document.createElement("div"); root.id = "reader-fixture-root"; root.style.cssText = "position:fixed;inset:0;z-index:2147483000;background:var(--surface)"; document.body.append(root); }`,
      js,
      steps,
    ].join("\n"),
  );
} finally {
  rmSync(dir, { recursive: true, force: true });
}
