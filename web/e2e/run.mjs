// `npm run e2e`: the browser tests alone (the page bundle must be built and
// the test host found, as for every test that needs the host).
import { spawnSync } from "node:child_process";
import { fileURLToPath } from "node:url";

const web = fileURLToPath(new URL("..", import.meta.url));
const run = spawnSync("npx", ["vitest", "run", "--project", "browser", ...process.argv.slice(2)], {
  cwd: web,
  stdio: "inherit",
});
process.exit(run.status ?? 1);
