/**
 * No message file stays on disk without a row: not when a write fails in the
 * middle of a group, and not when the shell is killed in the middle of one
 * (the next start deletes what the killed group had written).
 */
import { mkdtempSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startHost } from "../../../test/host";
import { httpShell } from "../../../test/httpShell";
import { bridgeFiles, type FileApi } from "./fileApi";
import { MailStore } from "./mailStore";
import { bridgeSql } from "./sqlApi";
import { fetched, startStoreHost, type StoreHost } from "./testing/storeHost";

let h: StoreHost;
beforeAll(async () => {
  h = await startStoreHost();
  await h.store.init();
});
afterAll(async () => {
  await h.stop();
});

const inbox = [{ path: "INBOX", name: "INBOX", delimiter: "/" }];
const items = (n: number) => Array.from({ length: n }, (_, i) => fetched(i + 1, { subject: `n${i + 1}`, body: "x".repeat(2000) }));

/** Files that `put` writes, failing (after running `before`) for the message whose subject is `subject`. */
function filesFailingAt(subject: string, before?: () => Promise<void>): FileApi {
  const mark = `Subject: ${subject}\r\n`;
  return {
    ...bridgeFiles,
    async put(path, bytes) {
      if (new TextDecoder().decode(bytes).includes(mark)) {
        await before?.();
        throw new Error("disk full (test)");
      }
      return bridgeFiles.put(path, bytes);
    },
  };
}

/** Message files under a data folder's mail tree (the shell's own temporaries left out). */
function messageFiles(data: string): string[] {
  const root = join(data, "mail");
  return readdirSync(root, { recursive: true, withFileTypes: true })
    .filter((e) => e.isFile() && !e.name.endsWith(".tmp"))
    .map((e) => join(e.parentPath, e.name).slice(root.length + 1))
    .sort();
}

async function rowFiles(store: MailStore): Promise<string[]> {
  return (await store.sql.query<{ file: string }>("select file from messages where file is not null order by file")).map((r) => r.file);
}

describe("files of messages that were not stored", () => {
  const paths = [
    {
      name: "fetched from a server",
      account: "wf",
      store: (store: MailStore) => store.putFetched("wf", "INBOX", 1, items(250)),
    },
    {
      name: "imported into this computer",
      account: "wl",
      store: (store: MailStore) =>
        store.putLocalStream("wl", "INBOX", items(250).map((i) => ({ bytes: i.bytes!, flags: {}, date: 1700000000000 + i.uid * 1000 }))),
    },
  ];
  it.each(paths)("a write failing in the middle of a group keeps the messages before it, in order, and no file after it ($name)", async (path) => {
    const store = new MailStore(bridgeSql, filesFailingAt("n130"));
    await store.applyFolders(path.account, inbox);
    await expect(path.store(store)).rejects.toThrow("disk full (test)");
    const rows = await h.sql.query<{ subject: string }>("select subject from messages where account = ? order by id", [path.account]);
    expect(rows.map((r) => r.subject)).toEqual(Array.from({ length: 129 }, (_, i) => `n${i + 1}`));
    expect(h.filesIn(`${path.account}/cur`)).toHaveLength(129);
    expect(await h.sql.query("select key from kv where key like 'writing:%'")).toEqual([]);
  });

  it("a shell killed in the middle of a group leaves files without rows only until the store opens again", async () => {
    const data = mkdtempSync(join(tmpdir(), "varnoke-killed-"));
    const global = globalThis as { __VARNOKE_SHELL__?: unknown };
    const own = global.__VARNOKE_SHELL__;
    try {
      const victim = await startHost([], {}, undefined, { data });
      global.__VARNOKE_SHELL__ = httpShell(victim.port, victim.token);
      const store = new MailStore(bridgeSql, filesFailingAt("n250", () => victim.kill()));
      await store.init();
      await store.applyFolders("k", inbox);
      await expect(store.putFetched("k", "INBOX", 1, items(300))).rejects.toThrow();

      const again = await startHost([], {}, undefined, { data });
      try {
        global.__VARNOKE_SHELL__ = httpShell(again.port, again.token);
        const reopened = new MailStore(bridgeSql, bridgeFiles);
        const stored = await rowFiles(reopened);
        // The groups before the one being written when the shell died are stored.
        expect(stored.length).toBeGreaterThanOrEqual(100);
        expect(stored.length).toBeLessThan(250);
        expect(messageFiles(data).length).toBeGreaterThan(stored.length);
        await reopened.init();
        expect(messageFiles(data)).toEqual(stored);
        expect(await reopened.sql.query("select key from kv where key like 'writing:%'")).toEqual([]);
        // The store goes on as before.
        expect(await reopened.putFetched("k", "INBOX", 1, items(310).slice(300))).toHaveLength(10);
      } finally {
        await again.stop();
      }
    } finally {
      global.__VARNOKE_SHELL__ = own;
      rmSync(data, { recursive: true, force: true });
    }
  });
});
