/**
 * The pool of ingest workers, over real worker threads running the page's
 * ingest: the records equal those parsed on this thread, and a worker that
 * dies loses no message and doubles none; bytes moved to a worker come back
 * whole, and those a dying worker held are refused, never parsed from nothing.
 */
import { readFileSync } from "node:fs";
import type { Worker } from "node:worker_threads";
import { describe, expect, it } from "vitest";
import { threadIngestPool } from "../../../test/ingestThreads";
import { ingestMessage } from "./ingest";
import { IngestLostError, poolSize } from "./ingestPool";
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

  it("moves bytes to a worker that has answered and back, without a copy, and the record is the same", async () => {
    const pool = threadIngestPool(1);
    try {
      await pool.moving(messages[0].slice(), item(messages[0], 1));
      const given = messages.map((m) => m.slice());
      const moved = await Promise.all(given.map((m, i) => pool.moving(m, item(m, i + 1))));
      const here = await Promise.all(messages.map((m, i) => ingestMessage(m, item(m, i + 1))));
      expect(moved.map((m) => m.message)).toEqual(here);
      expect(moved.map((m) => Buffer.from(m.raw).equals(messages[moved.indexOf(m)]))).toEqual(messages.map(() => true));
      // The caller's arrays were moved, not copied.
      expect(given.every((m) => m.byteLength === 0)).toBe(true);
      // A view into a larger buffer is copied, so the rest of that buffer stays the caller's.
      const view = new Uint8Array(messages[1].length + 10).subarray(5, 5 + messages[1].length);
      view.set(messages[1]);
      expect((await pool.moving(view, item(view, 7))).message).toEqual(await ingestMessage(messages[1], item(messages[1], 7)));
      expect(view.byteLength).toBe(messages[1].length);
    } finally {
      pool.close();
    }
  }, 30000);

  it("refuses what a dying worker held of moved bytes, and parses here, once each, what it held of copies", async () => {
    const workers: Worker[] = [];
    const pool = threadIngestPool(1, (w) => workers.push(w));
    try {
      await pool.ingest(messages[0], item(messages[0], 1));
      const moved = messages.slice(0, 20).map((m, i) => pool.moving(m.slice(), item(m, i + 1)).then((r) => r.message.row.uid, (e: unknown) => e));
      const copied = messages.slice(0, 20).map((m, i) => pool.ingest(m, item(m, i + 101)).then((r) => r.row.uid));
      await workers[0].terminate();
      const lost = (await Promise.all(moved)).filter((r) => r instanceof IngestLostError);
      expect(lost.length).toBeGreaterThan(0);
      expect(await Promise.all(copied)).toEqual(messages.slice(0, 20).map((_, i) => i + 101));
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
