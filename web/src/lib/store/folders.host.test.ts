import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { mail, startStoreHost, type StoreHost } from "./testing/storeHost";
import { kvGet, kvSet } from "./kv";
import { foldText } from "./fold";
import { folderDirectory } from "./layout";

let h: StoreHost;
beforeAll(async () => {
  h = await startStoreHost();
  await h.store.init();
});
afterAll(async () => {
  await h.stop();
});

const listed = (path: string, delimiter: string | null = "/", role?: string) => ({
  path,
  name: delimiter ? path.split(delimiter).pop()! : path,
  delimiter,
  ...(role ? { role } : {}),
});

async function pendingMove(account: string, folder: string, uid: number, target: string) {
  await h.sql.exec(
    "insert into pending (account, folder, uidvalidity, uid, kind, target, created) values (?, ?, 1, ?, 'move', ?, 0)",
    [account, folder, uid, target],
  );
}

describe("accounts", () => {
  it("keep the position of the first save, list the built-in account last, and note gaps when older mail is wanted", async () => {
    await h.store.saveAccount({ id: "acc-1", offline: "year" });
    await h.store.saveAccount({ id: "acc-2", offline: "all" });
    await h.store.saveAccount({ id: "acc-3", offline: "all" });
    await h.store.ensureLocal();
    await h.store.saveAccount({ id: "acc-1", offline: "all" });
    await h.store.saveAccount({ id: "acc-2", offline: "headers" });
    const rows = await h.sql.query("select id, position from accounts order by position");
    expect(rows).toEqual([
      { id: "acc-1", position: 0 },
      { id: "acc-2", position: 1 },
      { id: "acc-3", position: 2 },
      { id: "local", position: 9999 },
    ]);
    expect((await h.store.accounts()).map((a) => a.id)).toEqual(["acc-1", "acc-2", "acc-3", "local"]);
    expect(await kvGet(h.sql, "gaps:acc-1")).toBe(true);
    expect(await kvGet(h.sql, "gaps:acc-2")).toBeNull();
    const local = await h.store.account<{ id: string; label: string; offline: string }>("local");
    expect(local).toMatchObject({ id: "local", label: "On this computer", offline: "all" });
  });

  it("remove an account with its rows and its files", async () => {
    await h.store.applyFolders("gone", [listed("INBOX")]);
    await h.store.putLocal("gone", "INBOX", mail({ subject: "x" }));
    await h.store.removeAccount("gone");
    for (const table of ["messages", "folders", "pending", "outbox", "muted"]) {
      const [row] = await h.sql.query<{ n: number }>(`select count(*) as n from ${table} where account = 'gone'`);
      expect([table, row.n]).toEqual([table, 0]);
    }
    expect(h.filesIn("gone")).toEqual([]);
  });
});

describe("kv and the text fold", () => {
  it("give null for a key never written and an equal value after a write", async () => {
    expect(await kvGet(h.sql, "never")).toBeNull();
    const value = { a: [1, "two", null], b: { "it's": "ok" } };
    await kvSet(h.sql, "some'key", value);
    expect(await kvGet(h.sql, "some'key")).toEqual(value);
    await kvSet(h.sql, "some'key", 3);
    expect(await kvGet(h.sql, "some'key")).toBe(3);
  });

  it.each([
    ["Zoë Ångström", "zoe angstrom"],
    ["ΆΈΉ Ώ", "αεη ω"],
    ["Привет", "привет"],
    ["Müller", "muller"],
  ])("folds %s to %s", (text, folded) => {
    expect(foldText(text)).toBe(folded);
  });
});

describe("folder lists from the server", () => {
  it("remove a folder the server no longer lists, with its messages, search rows, queued changes and files", async () => {
    const a = "fl-1";
    await h.store.applyFolders(a, [listed("INBOX"), listed("Old"), listed("Spam")]);
    const [id] = await h.store.putFetched(a, "Old", 1, [{ uid: 5, flags: [], internalDate: null, size: 0, raw: "", bytes: mail({ subject: "old one" }), headersOnly: false }]);
    await pendingMove(a, "Old", 5, "Spam");
    expect(h.filesIn(`${a}/.Old`)).toHaveLength(1);

    expect(await h.store.applyFolders(a, [listed("INBOX"), listed("Spam")])).toEqual([]);
    expect((await h.store.folders(a)).map((f) => f.path)).toEqual(["INBOX", "Spam"]);
    expect(await h.store.get(id)).toBeNull();
    expect(await h.store.list({ search: "old" })).toEqual([]);
    expect(await h.store.pending(a)).toEqual([]);
    expect(h.filesIn(`${a}/.Old`)).toEqual([]);
  });

  it.each([
    ["a row without a UID", ["Local", "Local/Sub"], async (a: string) => void (await h.store.putLocal(a, "Local/Sub", mail({ subject: "only here" })))],
    ["a queued draft", ["Drafts"], async (a: string) => void (await h.store.saveDraft(a, mail({ subject: "draft" }), `k-${a}@x`))],
    ["a queued move into it", ["Local", "Local/Sub"], (a: string) => pendingMove(a, "INBOX", 9, "Local/Sub")],
  ])("keep a folder the server does not list while it holds %s, marked as not there", async (_, kept, make) => {
    const a = `fl-keep-${kept.length}-${Math.random().toString(36).slice(2)}`;
    await h.store.applyFolders(a, [listed("INBOX"), listed("Local"), listed("Local/Sub"), listed("Drafts", "/", "drafts")]);
    await make(a);
    expect(await h.store.applyFolders(a, [listed("INBOX")])).toEqual(kept);
    const folders = await h.store.folders(a);
    expect(folders.map((f) => f.path).sort()).toEqual(["INBOX", ...kept].sort());
    expect(folders.filter((f) => f.path !== "INBOX").every((f) => /not on the server/.test(f.error ?? ""))).toBe(true);
  });

  it("refuse a list without INBOX and keep the Inbox with its mail", async () => {
    const a = "fl-2";
    await h.store.applyFolders(a, [listed("INBOX"), listed("Work")]);
    const id = await h.store.putLocal(a, "INBOX", mail({ subject: "keep me" }));
    await expect(h.store.applyFolders(a, [listed("Work")])).rejects.toThrow("The server's folder list has no INBOX.");
    expect((await h.store.folders(a)).map((f) => f.path)).toEqual(["INBOX", "Work"]);
    expect(await h.store.get(id)).not.toBeNull();
    expect(h.filesIn(`${a}/cur`)).toHaveLength(1);
  });

  it("start a new Junk or Trash folder as not kept, but one made by ensureFolder as kept", async () => {
    const a = "fl-3";
    await h.store.applyFolders(a, [listed("INBOX"), listed("Spam"), listed("Bin", null, "trash"), listed("Notes")]);
    await h.store.ensureFolder(a, "Junk Mail");
    const keep = Object.fromEntries((await h.store.folders(a)).map((f) => [f.path, [f.role, f.keep]]));
    expect(keep).toEqual({
      Bin: ["trash", 0],
      INBOX: ["inbox", 1],
      "Junk Mail": ["junk", 1],
      Notes: [null, 1],
      Spam: ["junk", 0],
    });
  });
});

describe("renaming and removing folders", () => {
  it("rename a folder and its subtree, their files and the queued moves into them", async () => {
    const a = "rn-1";
    await h.store.applyFolders(a, [listed("INBOX"), listed("A"), listed("A/x"), listed("Ab")]);
    const top = await h.store.putLocal(a, "A", mail({ subject: "top" }));
    const child = await h.store.putLocal(a, "A/x", mail({ subject: "child" }));
    const other = await h.store.putLocal(a, "Ab", mail({ subject: "other" }));
    await pendingMove(a, "INBOX", 1, "A");
    await pendingMove(a, "INBOX", 2, "A/x");
    await pendingMove(a, "A/x", 3, "INBOX");

    await h.store.renameFolder(a, "A", "B");
    expect((await h.store.folders(a)).map((f) => [f.path, f.name])).toEqual([
      ["Ab", "Ab"],
      ["B", "B"],
      ["B/x", "x"],
      ["INBOX", "INBOX"],
    ]);
    const rows = await Promise.all([top, child, other].map((id) => h.store.get(id)));
    expect(rows.map((r) => [r!.folder, r!.file!.split("/cur/")[0]])).toEqual([
      ["B", `${a}/.B`],
      ["B/x", `${a}/.B.x`],
      ["Ab", `${a}/.Ab`],
    ]);
    for (const r of rows) expect(new TextDecoder().decode((await h.store.raw(r!.id))!)).toContain("Subject:");
    expect((await h.store.pending(a)).map((p) => [p.folder, p.target])).toEqual([
      ["INBOX", "B"],
      ["INBOX", "B/x"],
      ["B/x", "INBOX"],
    ]);
  });

  it("fail before anything changes for a missing source or an existing target", async () => {
    const a = "rn-2";
    await h.store.applyFolders(a, [listed("INBOX"), listed("A"), listed("B")]);
    await expect(h.store.renameFolder(a, "Z", "Y")).rejects.toThrow("There is no folder called Z.");
    await expect(h.store.renameFolder(a, "A", "B")).rejects.toThrow("There is a folder with that name already.");
  });

  it("move a directory back when the batch after its rename fails", async () => {
    const a = "rn-3";
    await h.store.applyFolders(a, [listed("INBOX"), listed("A"), listed("A/x"), listed("B/x")]);
    const child = await h.store.putLocal(a, "A/x", mail({ subject: "child" }));
    // A becomes B, then A/x cannot become B/x: that folder exists, so its batch fails.
    await expect(h.store.renameFolder(a, "A", "B")).rejects.toMatch(/UNIQUE constraint failed/);
    const row = await h.store.get(child);
    expect(row!.folder).toBe("A/x");
    expect(row!.file!.startsWith(`${a}/.A.x/cur/`)).toBe(true);
    expect(h.filesIn(`${a}/.A.x`)).toEqual([row!.file]);
    expect(await h.store.raw(child)).not.toBeNull();
  });

  it("match subtrees by exact prefix: _ and % in folder names are plain characters", async () => {
    const a = "rn-4";
    await h.store.applyFolders(a, [
      listed("INBOX"), listed("a_"), listed("a_/x"), listed("ab/x"), listed("ab"), listed("a%"), listed("a%/y"), listed("az/y"),
    ]);
    const kept = await h.store.putLocal(a, "ab/x", mail({ subject: "kept" }));
    await h.store.removeFolder(a, "a_");
    await h.store.renameFolder(a, "a%", "c");
    expect((await h.store.folders(a)).map((f) => f.path)).toEqual(["INBOX", "ab", "ab/x", "az/y", "c", "c/y"]);
    expect((await h.store.get(kept))!.folder).toBe("ab/x");
  });

  it("remove a folder with its subtree, the queued moves into it and its directories, but not the account's other folders", async () => {
    const a = "rm-1";
    await h.store.applyFolders(a, [listed("INBOX"), listed("P"), listed("P/q"), listed("R")]);
    await h.store.putLocal(a, "P/q", mail({ subject: "q" }));
    const r = await h.store.putLocal(a, "R", mail({ subject: "r" }));
    const inbox = await h.store.putLocal(a, "INBOX", mail({ subject: "in" }));
    await pendingMove(a, "INBOX", 9, "P/q");
    await h.store.removeFolder(a, "P");
    expect((await h.store.folders(a)).map((f) => f.path)).toEqual(["INBOX", "R"]);
    expect(await h.store.pending(a)).toEqual([]);
    expect(h.filesIn(`${a}/.P.q`)).toEqual([]);

    await h.store.removeFolder(a, "INBOX");
    expect(await h.store.get(inbox)).toBeNull();
    expect(h.filesIn(`${a}/cur`)).toEqual([]);
    expect(await h.store.raw(r)).not.toBeNull();
  });
});

describe("folder directories", () => {
  it.each([
    ["INBOX", "/", "acc"],
    ["Inbox", "/", "acc"],
    ["My Folder", "/", "acc/.My Folder"],
    ["Work/v1.2", "/", "acc/.Work.v1%2E2"],
    ["a.b", null, "acc/.a%2Eb"],
    ["Entwürfe", ".", "acc/.Entw%C3%BCrfe"],
    ["50%/x_y", "/", "acc/.50%25.x_y"],
  ])("%s with delimiter %s lives in %s", (path, delimiter, dir) => {
    expect(folderDirectory("acc", path, delimiter)).toBe(dir);
  });
});

describe("counts", () => {
  it("count the messages and unread ones of every Inbox, and recount a folder from its rows", async () => {
    const a = "cn-1";
    await h.store.applyFolders(a, [listed("INBOX"), listed("Other")]);
    const before = await h.store.counts();
    await h.store.putLocal(a, "INBOX", mail({ subject: "1" }));
    await h.store.putLocal(a, "INBOX", mail({ subject: "2" }), { seen: true });
    await h.store.putLocal(a, "Other", mail({ subject: "3" }));
    await h.store.refreshCounts(a);
    expect(await h.store.counts()).toEqual({ messages: before.messages + 2, unread: before.unread + 1 });
    const inbox = await h.store.folder(a, "INBOX");
    expect([inbox!.total, inbox!.unread]).toEqual([2, 1]);
  });
});
