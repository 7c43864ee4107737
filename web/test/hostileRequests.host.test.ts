/**
 * Requests a hostile or merely buggy page could send, against the real test
 * host: each gets a clear error, and the shell goes on answering.
 */
import { mkdtempSync, rmSync } from "node:fs";
import { connect, type Socket } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { startHost, testHost, type HostInfo } from "./host";

async function post(host: HostInfo, command: string, body: string | Uint8Array<ArrayBuffer>): Promise<{ status: number; text: string }> {
  const response = await fetch(`${host.base}/ipc/${command}`, {
    method: "POST",
    headers: { "x-varnoke-token": host.token, "content-type": "application/json" },
    body,
  });
  return { status: response.status, text: await response.text() };
}

const nested = (depth: number) => "[".repeat(depth) + "1" + "]".repeat(depth);

describe("JSON payloads", () => {
  const host = testHost();
  const deep = "the request body nests deeper than 64 levels";
  const invalid = "the request body is not valid JSON";

  it.each<[string, string, string]>([
    ["parameters nested 100,000 deep", `{"sql":"SELECT ?","params":${nested(100_000)}}`, deep],
    ["1,000,000 open arrays beside a query without parameters", `{"sql":"SELECT 1","x":${"[".repeat(1_000_000)}`, deep],
    ["a statement that repeats its key", '{"statements":[{"sql":"SELECT 1","sql":"SELECT 2"}]}', 'the request body repeats the key "sql"'],
    ["a NUL byte and garbage after the value", '{"sql":"SELECT 1"}\u0000garbage', invalid],
    ["a second value after the first", '{"sql":"SELECT 1"} {}', invalid],
  ])("%s is refused before the command runs", async (_what, body, error) => {
    const command = body.includes("statements") ? "db_batch" : "db_query";
    expect(await post(host, command, body)).toEqual({ status: 400, text: error });
    expect(await post(host, "db_query", '{"sql":"SELECT 1 AS one"}')).toEqual({ status: 200, text: '[{"one":1}]' });
  });

  it("takes parameters nested to the bound, as their JSON text", async () => {
    const params = `[${nested(62)}]`;
    const answer = await post(host, "db_query", `{"sql":"SELECT ? AS p","params":${params}}`);
    expect(answer).toEqual({ status: 200, text: JSON.stringify([{ p: nested(62) }]) });
  });
});

describe("pragmas that would brick the database or its journal", () => {
  it("each is refused, and the host starts again on the same data with its rows and its journal", { timeout: 60_000 }, async () => {
    const data = mkdtempSync(join(tmpdir(), "varnoke-restart-"));
    const attempts: [string, string][] = [
      ["PRAGMA writable_schema=ON; UPDATE sqlite_schema SET sql = 'garbage' WHERE name = 'kept'", "PRAGMA writable_schema is fixed by the app"],
      ["UPDATE sqlite_schema SET sql = 'garbage' WHERE name = 'kept'", "may not be modified"],
      ["PRAGMA journal_mode=OFF", "PRAGMA journal_mode is fixed by the app"],
      ["PRAGMA main.journal_mode = DELETE", "PRAGMA journal_mode is fixed by the app"],
      ["PRAGMA temp_store_directory = '/tmp'", "PRAGMA temp_store_directory is fixed by the app"],
      ["PRAGMA trusted_schema=ON", "PRAGMA trusted_schema is fixed by the app"],
    ];
    try {
      let host = await startHost([], {}, undefined, { data });
      try {
        expect((await post(host, "db_exec", '{"sql":"CREATE TABLE kept (x)"}')).status).toBe(200);
        expect((await post(host, "db_exec", '{"sql":"INSERT INTO kept VALUES (1)"}')).status).toBe(200);
        for (const [sql, error] of attempts) {
          const answer = await post(host, "db_exec", JSON.stringify({ sql }));
          expect(answer.status, sql).toBe(400);
          expect(answer.text, sql).toContain(error);
          await host.stop();
          host = await startHost([], {}, undefined, { data });
          expect(await post(host, "db_query", '{"sql":"SELECT x FROM kept"}'), sql).toEqual({ status: 200, text: '[{"x":1}]' });
          expect(await post(host, "db_query", '{"sql":"PRAGMA journal_mode"}'), sql).toEqual({ status: 200, text: '[{"journal_mode":"wal"}]' });
        }
      } finally {
        await host.stop();
      }
    } finally {
      rmSync(data, { recursive: true, force: true });
    }
  });
});

describe("the test host out of threads", () => {
  it("refuses the connections it has no thread for and goes on serving", { timeout: 60_000 }, async () => {
    // About 8 MiB of address space per connection thread: this limit runs
    // out well before the held connections do.
    const host = await startHost([], {}, "-v 600000");
    const held: Socket[] = [];
    try {
      await Promise.all(
        Array.from({ length: 400 }, () => {
          const socket = connect(host.port, "127.0.0.1");
          socket.on("error", () => {});
          held.push(socket);
          return new Promise<void>((resolve) => {
            socket.once("connect", () => resolve());
            socket.once("close", () => resolve());
          });
        }),
      );
      // Give the accept loop the time to reach every held connection.
      await new Promise((r) => setTimeout(r, 500));
      for (const socket of held) socket.destroy();
      let answer: { status: number; text: string } | null = null;
      for (let i = 0; i < 100 && answer === null; i++) {
        answer = await post(host, "app_version", "null").catch(() => null);
        if (answer === null) await new Promise((r) => setTimeout(r, 100));
      }
      expect(answer?.status).toBe(200);
    } finally {
      for (const socket of held) socket.destroy();
      await host.stop();
    }
  });
});
