// The page's ingest pool over Node's worker_threads, so tests and benchmarks
// parse messages the way the page's Web Workers do.
import { Worker } from "node:worker_threads";
import { IngestPool, type IngestPort } from "../src/lib/mime/ingestPool";

/** A pool of `size` worker threads; `onWorker` sees each thread as it is made. */
export function threadIngestPool(size: number, onWorker?: (worker: Worker) => void): IngestPool {
  return new IngestPool(() => {
    const worker = new Worker(new URL("./ingestThread.mjs", import.meta.url));
    let ended = false;
    const port: IngestPort = {
      postMessage: (request) => worker.postMessage(request),
      onmessage: null,
      onerror: null,
      terminate: () => {
        ended = true;
        void worker.terminate();
      },
    };
    worker.on("message", (data) => port.onmessage?.({ data }));
    worker.on("error", (e) => port.onerror?.(e));
    worker.on("exit", (code) => !ended && port.onerror?.(code));
    onWorker?.(worker);
    return port;
  }, size);
}
