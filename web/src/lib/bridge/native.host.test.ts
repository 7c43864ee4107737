/**
 * The bridge against the real shell: SQL through the executor and bytes
 * through the message file store of the running test host.
 */
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { testHost } from "../../../test/host";
import { bridgeSql } from "../store/sqlApi";
import { bridgeFiles } from "../store/fileApi";
import { NativeBridge, callShell } from "./native";

const host = testHost();

/** A table name of its own for each test, since the whole run shares one database. */
function table(prefix: string): string {
  return `${prefix}_${Math.random().toString(36).slice(2, 10)}`;
}

const allBytes = Uint8Array.from({ length: 256 }, (_, i) => i);

describe("SQL through the bridge", () => {
  it("round-trips rows through exec, batch and query", async () => {
    const t = table("people");
    // A CREATE leaves the connection's counts as they were, and other test
    // files share this connection: only the shape is fixed here.
    const created = await bridgeSql.exec(`CREATE TABLE ${t} (id INTEGER PRIMARY KEY, name TEXT, score REAL, note TEXT)`);
    expect(Object.keys(created)).toEqual(["changes", "lastId"]);
    const first = await bridgeSql.exec(`INSERT INTO ${t} (name, score, note) VALUES (?, ?, ?)`, ["Zoë Ünal", 1.5, null]);
    expect(first).toEqual({ changes: 1, lastId: 1 });
    const batch = await bridgeSql.batch([
      { sql: `INSERT INTO ${t} (name, score) VALUES (?, ?)`, params: ["Ελένη 😀", 2] },
      { sql: `INSERT INTO ${t} (name) VALUES ('O''Brien; DROP TABLE x')` },
      { sql: `UPDATE ${t} SET note = ? WHERE id = ?`, params: ["edited", 1] },
    ]);
    expect(batch).toEqual([
      { changes: 1, lastId: 2 },
      { changes: 1, lastId: 3 },
      { changes: 1, lastId: 3 },
    ]);
    const rows = await bridgeSql.query<{ id: number; name: string; score: number | null; note: string | null }>(
      `SELECT id, name, score, note FROM ${t} ORDER BY id`,
    );
    expect(rows).toEqual([
      { id: 1, name: "Zoë Ünal", score: 1.5, note: "edited" },
      { id: 2, name: "Ελένη 😀", score: 2, note: null },
      { id: 3, name: "O'Brien; DROP TABLE x", score: null, note: null },
    ]);
    expect(await bridgeSql.query(`SELECT name FROM ${t} WHERE name = ?`, ["Ελένη 😀"])).toEqual([{ name: "Ελένη 😀" }]);
  });

  it("applies nothing of a batch that fails part-way", async () => {
    const t = table("ledger");
    await bridgeSql.exec(`CREATE TABLE ${t} (n INTEGER NOT NULL)`);
    await bridgeSql.exec(`INSERT INTO ${t} (n) VALUES (1)`);
    await expect(
      bridgeSql.batch([
        { sql: `INSERT INTO ${t} (n) VALUES (?)`, params: [2] },
        { sql: `UPDATE ${t} SET n = n + 10` },
        { sql: `INSERT INTO ${t} (n) VALUES (?)`, params: [null] },
      ]),
    ).rejects.toEqual(expect.stringContaining("NOT NULL"));
    expect(await bridgeSql.query(`SELECT n FROM ${t}`)).toEqual([{ n: 1 }]);
  });

  it("answers calls sent together, each with its own rows", async () => {
    const answers = await Promise.all(
      Array.from({ length: 20 }, (_, i) => bridgeSql.query("SELECT ? AS n", [i])),
    );
    expect(answers).toEqual(Array.from({ length: 20 }, (_, i) => [{ n: i }]));
  });
});

describe("message files through the bridge", () => {
  it.each<[string, Uint8Array]>([
    ["every byte value", allBytes],
    ["non-ASCII text", new TextEncoder().encode("Grüße, Ελλάδα, 日本語 😀\r\n")],
    ["nothing", new Uint8Array(0)],
  ])("stores and reads back %s unchanged", async (name, bytes) => {
    const path = `bridge/${table("bytes")}/${name}.eml`;
    expect(await bridgeFiles.put(path, bytes)).toBeNull();
    const back = await bridgeFiles.get(path);
    expect(back).toBeInstanceOf(Uint8Array);
    expect(Array.from(back)).toEqual(Array.from(bytes));
    expect(Array.from(readFileSync(join(host.data, "mail", path)))).toEqual(Array.from(bytes));
  });

  it.each([
    "with space/a b.eml",
    "100%/x%41%zz%.eml",
    "#hash/#1.eml",
    "Ünïcödé/ελληνικά.eml",
    "日本/メール 1.eml",
    "plus+and=equals&amp;/x.eml",
  ])("keeps the path %s unchanged on its way to the shell", async (name) => {
    const path = `${table("paths")}/${name}`;
    const bytes = new TextEncoder().encode(path);
    await bridgeFiles.put(path, bytes);
    expect(existsSync(join(host.data, "mail", path))).toBe(true);
    expect(new TextDecoder().decode(await bridgeFiles.get(path))).toBe(path);
  });

  it("sends only the bytes of a view over a larger buffer", async () => {
    const path = `${table("view")}.eml`;
    const view = allBytes.subarray(10, 20);
    await bridgeFiles.put(path, view);
    expect(Array.from(await bridgeFiles.get(path))).toEqual(Array.from(view));
  });
});

describe("error texts of the command channel", () => {
  it.each<[string, () => Promise<unknown>, string]>([
    ["a name in another case", () => callShell("Net_Read", {}), "Command Net_Read not found"],
    ["a name with a trailing space", () => callShell("db_query ", { sql: "SELECT 1" }), "Command db_query  not found"],
    ["a missing argument", () => callShell("db_exec", {}), "command db_exec missing required key sql"],
    [
      "a mistyped argument",
      () => callShell("db_exec", { sql: 5, params: [] }),
      "invalid args `sql` for command `db_exec`: invalid type: integer `5`, expected a string",
    ],
    [
      "a JSON body to a raw command",
      () => callShell("file_put", { path: "a.eml" }, { headers: { "x-path": "a.eml" } }),
      "expected raw bytes",
    ],
    ["a raw command without its header", () => callShell("file_put", new Uint8Array([1])), "missing x-path"],
    ["a refused path", () => NativeBridge.fileGet("../x"), "not a usable path: ../x"],
  ])("rejects %s with its text", async (_name, run, text) => {
    await expect(run()).rejects.toBe(text);
  });

  it("refuses to write outside the message tree and leaves nothing behind", async () => {
    await expect(NativeBridge.filePut("../escaped.eml", new Uint8Array([1]))).rejects.toBe(
      "not a usable path: ../escaped.eml",
    );
    expect(existsSync(join(host.data, "escaped.eml"))).toBe(false);
    expect(existsSync(join(host.data, "escaped.eml.part"))).toBe(false);
  });
});
