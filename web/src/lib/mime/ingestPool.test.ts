/**
 * The pool of ingest workers, over real worker threads running the page's
 * ingest: the records equal those parsed on this thread, and a worker that
 * dies loses no message and doubles none.
 */
import { readFileSync } from "node:fs";
import type { Worker } from "node:worker_threads";
import { describe, expect, it } from "vitest";
import { threadIngestPool } from "../../../test/ingestThreads";
import { ingestMessage } from "./ingest";
import { poolSize } from "./ingestPool";
import { corpusFiles } from "./testing/corpus";

const messages = corpusFiles()
  .slice(0, 60)
  .map((f) => new Uint8Array(readFileSync(f)));
const item = (raw: Uint8Array, uid: number) => ({ uid, flags: ["\\Seen"], internalDate: "01-Jan-2026 10:00:00 +0000", size: raw.length, headersOnly: false });

describe("the ingest pool", () => {
  it("answers each message's record as this thread parses it, whichever worker took it", async () => {
    const pool = threadIngestPool(3);
    try {
      const pooled = await Promise.all(messages.map((m, i) => pool.ingest(m, item(m, i + 1))));
      const here = await Promise.all(messages.map((m, i) => ingestMessage(m, item(m, i + 1))));
      expect(pooled).toEqual(here);
    } finally {
      pool.close();
    }
  }, 30000);

  it("parses here what a worker that died held, once each, and goes on without it", async () => {
    const workers: Worker[] = [];
    const pool = threadIngestPool(2, (w) => workers.push(w));
    try {
      const first = messages.map((m, i) => pool.ingest(m, item(m, i + 1)));
      await workers[0].terminate();
      const rest = messages.map((m, i) => pool.ingest(m, item(m, i + 101)));
      const got = await Promise.all([...first, ...rest]);
      expect(got.map((r) => r.row.uid)).toEqual([...messages.map((_, i) => i + 1), ...messages.map((_, i) => i + 101)]);
    } finally {
      pool.close();
    }
  }, 30000);

  it.each([
    [undefined, 1],
    [1, 1],
    [3, 3],
    [16, 4],
  ])("uses %s cores as %i workers", (cores, size) => {
    expect(poolSize(cores)).toBe(size);
  });
});
