// One ingest worker thread for Node (tests and benchmarks): the page's ingest worker run in
// Node's worker_threads (the page's TypeScript through jiti). See ingestThreads.ts.
import { createRequire } from "node:module";
import { parentPort } from "node:worker_threads";

const require = createRequire(new URL("../package.json", import.meta.url));
const { createJiti } = require("jiti");
const jiti = createJiti(import.meta.url);
const { ingestMessage } = await jiti.import("../src/lib/mime/ingest.ts");

parentPort.on("message", ({ id, raw, item }) => {
  ingestMessage(raw, item).then(
    (message) => parentPort.postMessage({ id, message }),
    (e) => parentPort.postMessage({ id, error: e instanceof Error ? e.message : String(e) }),
  );
});
