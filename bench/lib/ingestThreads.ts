// The benchmarks parse messages in worker threads the way the page's tests do.
export { threadIngestPool } from "../../web/test/ingestThreads";
