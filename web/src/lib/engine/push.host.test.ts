/**
 * Queued changes and folder operations against a real Dovecot: what reaches
 * the server, what fails for good after a renumbering, drafts, and the one
 * queue of IMAP work per account.
 */
import { chmodSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { MailAccount } from "../accounts/account";
import { mutf7Encode, type ImapClient } from "../imap";
import { bridgeSockets } from "../net";
import type { SocketApi } from "../net/socketApi";
import { setLogging, setLogSink, type LogEntry } from "../errors/log";
import { pushChanges } from "./push";
import { appendMany, message, startEngineBed, type EngineBed } from "./testing/engineBed";

let bed: EngineBed;
let noMove: EngineBed;
const names = ["kinds", "expunge", "renum", "drafts", "learn", "folders", "order", "mover", "many", "gone", "marks", "locked"];

beforeAll(async () => {
  const users = names.map((user) => ({ user, password: `${user}-pw` }));
  [bed, noMove] = await Promise.all([startEngineBed({ users }), startEngineBed({ users, hideCapabilities: ["MOVE"] })]);
});
afterAll(async () => {
  await Promise.all([bed?.stop(), noMove?.stop()]);
});

const user = (b: EngineBed, name: string) => b.servers.users.find((u) => u.user === name)!;

async function flagsOn(client: ImapClient, folder: string): Promise<Map<number, string[]>> {
  await client.examine(folder);
  const out = new Map<number, string[]>();
  for (const m of await client.uidFetch(await client.uidSearch("ALL"), "meta")) out.set(m.uid, m.flags);
  return out;
}

async function rowIds(account: MailAccount, folder = "INBOX") {
  const rows = await bed.host.sql.query<{ id: number; uid: number }>(
    "select id, uid from messages where account = ? and folder = ? order by uid",
    [account.id, folder],
  );
  return rows;
}

/** An account with `n` messages in INBOX, synced once. */
async function synced(b: EngineBed, name: string, n: number) {
  const side = await b.side(user(b, name));
  await appendMany(side, "INBOX", n);
  const account = await b.account(user(b, name));
  const engine = b.engine();
  await engine.sync(account);
  return { side, account, engine };
}

describe("pushing queued changes", () => {
  it("seen, flag, colour, tag and move changes appear on the server and leave the queue", async () => {
    const { side, account, engine } = await synced(bed, "kinds", 36);
    await side.exec(['CREATE "Done"']);
    await engine.sync(account);
    const rows = await rowIds(account);
    const ids = rows.map((r) => r.id);
    await bed.host.store.setFlag(ids.slice(0, 30), "seen", true);
    await bed.host.store.setFlag(ids.slice(0, 30), "flagged", true);
    await bed.host.store.setFlagColour([ids[31]], 5);
    await bed.host.store.setTag([ids[32]], "project-x", true);
    await bed.host.store.move([ids[33], ids[34]], "Done");
    await engine.pushPending(account);
    expect(await bed.host.store.pending(account.id)).toEqual([]);
    const flags = await flagsOn(side, "INBOX");
    for (const r of rows.slice(0, 30)) expect(flags.get(r.uid)).toEqual(expect.arrayContaining(["\\Seen", "\\Flagged"]));
    expect(flags.get(rows[31].uid)).toEqual(expect.arrayContaining(["$MailFlagBit0", "$MailFlagBit2"]));
    expect(flags.get(rows[31].uid)).not.toContain("$MailFlagBit1");
    expect(flags.get(rows[32].uid)).toContain("project-x");
    expect(flags.has(rows[33].uid) || flags.has(rows[34].uid)).toBe(false);
    expect((await flagsOn(side, "Done")).size).toBe(2);
    // The next pass gives the moved rows their new UIDs and keeps every flag.
    await bed.host.store.setKeep(account.id, "Done", true);
    const result = await engine.sync(account);
    expect(result.errors).toEqual([]);
    expect((await rowIds(account, "Done")).every((r) => r.uid !== null)).toBe(true);
    expect((await bed.host.store.get(ids[0]))!.flagged).toBe(true);
    await side.logout();
  });

  it("moves without MOVE by copy, \\Deleted and UID EXPUNGE", async () => {
    const { side, account, engine } = await synced(noMove, "mover", 3);
    expect(side.capabilities.has("MOVE")).toBe(false);
    await side.exec(['CREATE "Kept"']);
    await engine.sync(account);
    const [row] = await noMove.host.sql.query<{ id: number }>("select id from messages where account = ? order by uid limit 1", [account.id]);
    await noMove.host.store.move([row.id], "Kept");
    await engine.pushPending(account);
    expect(await noMove.host.store.pending(account.id)).toEqual([]);
    expect((await flagsOn(side, "INBOX")).size).toBe(2);
    expect((await flagsOn(side, "Kept")).size).toBe(1);
    await side.logout();
  });

  it("queued expunges and moves under an old numbering fail for good and touch nothing; current ones apply", async () => {
    const { side, account, engine } = await synced(bed, "expunge", 4);
    const rows = await rowIds(account);
    const validity = (await bed.host.store.folder(account.id, "INBOX"))!.uidvalidity!;
    const queue = (uid: number, kind: string, uidvalidity: number, target: string | null = null) =>
      bed.host.sql.exec(
        "insert into pending (account, folder, uidvalidity, uid, kind, target, created) values (?, 'INBOX', ?, ?, ?, ?, 0)",
        [account.id, uidvalidity, uid, kind, target],
      );
    await queue(rows[0].uid, "expunge", validity + 7);
    await queue(rows[1].uid, "move", validity + 7, "Trash");
    await queue(rows[2].uid, "expunge", validity);
    const result = { account: account.id, added: 0, newInInbox: 0, blocked: 0, junked: 0, muted: 0, ruled: 0, errors: [] as { folder: string | null; error: string }[] };
    const client = await engine.openImap(account);
    const { pushChanges } = await import("./push");
    await pushChanges(engine.context, client, account, result);
    await client.logout();
    const text = "INBOX was renumbered by the server, so this no longer refers to a message";
    expect(result.errors).toEqual([
      { folder: "INBOX", error: text },
      { folder: "INBOX", error: text },
    ]);
    expect(await bed.host.store.pending(account.id)).toEqual([]);
    expect([...(await flagsOn(side, "INBOX")).keys()]).toEqual([rows[0].uid, rows[1].uid, rows[3].uid]);
    await side.logout();
  });
});

describe("changes the server refuses for good", () => {
  it.each([
    ["with MOVE", () => bed],
    ["by copy without MOVE", () => noMove],
  ])("a move to a folder deleted on the server is undone here and reported (%s)", async (_, which) => {
    const b = which();
    const { side, account, engine } = await synced(b, "gone", 3);
    await side.exec(['CREATE "Projects"']);
    await engine.sync(account);
    const before = await b.host.sql.query<{ id: number; uid: number; file: string }>(
      "select id, uid, file from messages where account = ? and folder = 'INBOX' order by uid",
      [account.id],
    );
    await b.host.store.move([before[0].id, before[1].id], "Projects");
    await side.exec(['DELETE "Projects"']);
    const result = await engine.sync(account);
    // One report per message put back.
    const refusal = { folder: "INBOX", error: expect.stringMatching(/^the server would not (move|copy) that to Projects \(.*\), so it was put back in INBOX$/) };
    expect(result.errors).toEqual([refusal, refusal]);
    expect(await b.host.store.pending(account.id)).toEqual([]);
    const after = await b.host.sql.query<{ id: number; uid: number; file: string }>(
      "select id, uid, file from messages where account = ? and folder = 'INBOX' order by uid",
      [account.id],
    );
    expect(after.map((r) => [r.id, r.uid])).toEqual(before.map((r) => [r.id, r.uid]));
    for (const r of after) expect(new TextDecoder().decode((await b.host.store.raw(r.id))!)).toContain("Subject:");
    expect((await flagsOn(side, "INBOX")).size).toBe(3);
    // The next pass has nothing left to retry.
    expect((await engine.sync(account)).errors).toEqual([]);
    await side.logout();
  });
});

describe("a folder the server holds read-only", () => {
  it("flag changes, a move out of it and a removal are undone here and reported, and the next pass finds nothing to retry", async () => {
    const u = user(bed, "locked");
    const { side, account, engine } = await synced(bed, "locked", 1);
    await side.exec(['CREATE "Locked"']);
    await appendMany(side, "Locked", 4);
    await bed.host.store.setKeep(account.id, "Locked", true);
    await engine.sync(account);
    const rows = await bed.host.sql.query<{ id: number; uid: number }>(
      "select id, uid from messages where account = ? and folder = 'Locked' order by uid",
      [account.id],
    );
    const dirs = ["", "cur", "new", "tmp"].map((d) => join(u.home, "Maildir", ".Locked", d));
    await bed.host.store.setFlag([rows[0].id, rows[1].id], "seen", true);
    await bed.host.store.setFlag([rows[1].id], "flagged", true);
    await bed.host.store.move([rows[2].id], "INBOX");
    await bed.host.store.erase([rows[3].id]);
    for (const d of dirs) chmodSync(d, 0o555);
    try {
      const result = await engine.sync(account);
      const readOnly = "that folder is read-only on the server, so it cannot be changed";
      expect([...result.errors].sort((a, b) => a.error.localeCompare(b.error))).toEqual([
        { folder: "Locked", error: `${readOnly}, so it was fetched back from the server` },
        { folder: "Locked", error: `${readOnly}, so it was put back in Locked` },
        ...Array.from({ length: 3 }, () => ({ folder: "Locked", error: `${readOnly}, so the change was undone here` })),
      ]);
      const after = await bed.host.sql.query<{ id: number; uid: number; seen: number; flagged: number }>(
        "select id, uid, seen, flagged from messages where account = ? and folder = 'Locked' order by uid",
        [account.id],
      );
      // The removed one is stored again, under a new id.
      expect(after.map((r) => [r.uid, r.seen, r.flagged])).toEqual(rows.map((r) => [r.uid, 0, 0]));
      expect(after.slice(0, 3).map((r) => r.id)).toEqual(rows.slice(0, 3).map((r) => r.id));
      expect((await bed.host.store.folder(account.id, "Locked"))!.unread).toBe(4);
      expect(await bed.host.store.pending(account.id)).toEqual([]);
      expect((await engine.sync(account)).errors).toEqual([]);
    } finally {
      for (const d of dirs) chmodSync(d, 0o755);
    }
    await side.logout();
  });
});

describe("the switchable log", () => {
  it("keyword marks dropped for a folder gone from the server are logged only while the log is on", async () => {
    const { side, account, engine } = await synced(bed, "marks", 1);
    await side.exec(['CREATE "Marks"']);
    const [uid] = await appendMany(side, "Marks", 1);
    await bed.host.store.setKeep(account.id, "Marks", true);
    await engine.sync(account);
    const [row] = await bed.host.sql.query<{ id: number }>("select id from messages where account = ? and folder = 'Marks'", [account.id]);
    expect(uid).toBeGreaterThan(0);
    await side.exec(['DELETE "Marks"']);
    const entries: LogEntry[] = [];
    const previous = setLogSink((e) => entries.push(e));
    try {
      for (const on of [false, true]) {
        await bed.host.store.queueJunkMark([row.id], true);
        await bed.host.store.setTag([row.id], on ? "second" : "first", true);
        setLogging(on);
        const client = await engine.openImap(account);
        const result = { errors: [] as { folder: string | null; error: string }[] };
        await pushChanges(engine.context, client, account, result);
        await client.logout();
        expect(result.errors).toEqual([]);
        expect(await bed.host.store.pending(account.id)).toEqual([]);
      }
    } finally {
      setLogging(null);
      setLogSink(previous);
    }
    expect(entries.map((e) => e.what)).toEqual([
      "junk marks for Marks, which could not be opened",
      "tags for Marks, which could not be opened",
    ]);
    for (const e of entries) expect(e.error).toMatch(/^that folder could not be opened for writing \(.*\)$/);
    await side.logout();
  });
});

describe("drafts", () => {
  async function serverDrafts(side: ImapClient) {
    await side.examine("Drafts");
    return side.uidSearch("ALL");
  }

  it("saving twice leaves one copy; a refused APPEND keeps the old copy; a discarded draft goes", async () => {
    const side = await bed.side(user(bed, "drafts"));
    const account = await bed.account(user(bed, "drafts"));
    const engine = bed.engine();
    await engine.sync(account);
    const key = "d1(x){3}@varnoke.test";
    const draft = (n: number) =>
      new TextEncoder().encode(`From: drafts@varnoke.test\r\nSubject: Draft ${n}\r\nMessage-ID: <${key}>\r\n\r\nText ${n}\r\n`);
    await bed.host.store.saveDraft(account.id, draft(1), key);
    await engine.pushPending(account);
    expect(await serverDrafts(side)).toHaveLength(1);
    const second = await bed.host.store.saveDraft(account.id, draft(2), key);
    await engine.pushPending(account);
    const [only] = await serverDrafts(side);
    expect(await serverDrafts(side)).toHaveLength(1);
    const [fetched] = await side.uidFetch([only], "whole");
    expect(fetched.raw).toContain("Text 2");

    // Dovecot refuses to save an empty message: the server keeps the copy it had.
    const third = await bed.host.store.saveDraft(account.id, draft(3), key);
    expect(third).not.toBe(second);
    const [row] = await bed.host.sql.query<{ file: string }>("select file from messages where id = ?", [third]);
    await bed.host.store.files.put(row.file, new Uint8Array(0));
    const failed = { account: account.id, added: 0, newInInbox: 0, blocked: 0, junked: 0, muted: 0, ruled: 0, errors: [] as { folder: string | null; error: string }[] };
    const client = await engine.openImap(account);
    const { pushChanges } = await import("./push");
    await pushChanges(engine.context, client, account, failed);
    await client.logout();
    expect(failed.errors).toHaveLength(1);
    expect(await serverDrafts(side)).toEqual([only]);
    expect((await bed.host.store.pending(account.id))[0]).toMatchObject({ kind: "draft", attempts: 1 });

    await bed.host.store.discardDraft(account.id, key);
    await engine.pushPending(account);
    expect(await serverDrafts(side)).toEqual([]);
    expect(await bed.host.store.pending(account.id)).toEqual([]);
    await side.logout();
  });

  it("learnUids finds server UIDs by Message-ID, sent as a literal", async () => {
    const side = await bed.side(user(bed, "learn"));
    const odd = 'odd "id" (x) {5}@varnoke.test';
    const uid = await side.append(
      "INBOX",
      new TextEncoder().encode(`From: a@varnoke.test\r\nSubject: Odd\r\nMessage-ID: <odd id (x) {5}@varnoke.test>\r\n\r\nx\r\n`),
      [],
    );
    const account = await bed.account(user(bed, "learn"));
    const written: string[] = [];
    const engine = bed.engine({
      sockets: {
        ...bridgeSockets,
        write: (id, bytes) => {
          written.push(new TextDecoder().decode(bytes));
          return bridgeSockets.write(id, bytes);
        },
      },
    });
    // A row moved here before its UID was known: not synchronised, known only by its Message-ID.
    await bed.host.store.applyFolders(account.id, [{ path: "INBOX", name: "INBOX", delimiter: "/", role: "inbox" }]);
    const id = await bed.host.store.putLocal(account.id, "INBOX", message("unused"));
    await bed.host.sql.exec("update messages set message_id = ? where id = ?", [odd, id]);
    expect(await engine.learnUids(account.id, [id])).toBe(1);
    expect((await bed.host.store.get(id))!.uid).toBe(uid);
    expect(written.join("")).toMatch(/UID SEARCH HEADER Message-ID \{\d+\+?\}\r\n<odd id \(x\) \{5\}@varnoke\.test>/);
    await side.logout();
  });
});

describe("folder operations", () => {
  it("create (modified UTF-7), rename and delete with sub-folders, deepest first, one already gone", async () => {
    const side = await bed.side(user(bed, "folders"));
    const account = await bed.account(user(bed, "folders"));
    const engine = bed.engine();
    await engine.sync(account);
    await expect(engine.createFolder(account.id, null, "inbox")).rejects.toThrow("There is a folder with that name already.");
    const path = await engine.createFolder(account.id, null, "Café");
    expect(path).toBe(mutf7Encode("Café"));
    const delimiter = (await bed.host.store.folder(account.id, path))!.delimiter!;
    const child = await engine.createFolder(account.id, path, "Child");
    const grandchild = await engine.createFolder(account.id, child, "Deep");
    const renamed = await engine.renameFolder(account.id, path, "Menu");
    expect(renamed).toBe("Menu");
    expect((await side.list()).map((f) => f.path)).toEqual(
      expect.arrayContaining(["Menu", `Menu${delimiter}Child`, `Menu${delimiter}Child${delimiter}Deep`]),
    );
    expect(grandchild).toBe(`${path}${delimiter}Child${delimiter}Deep`);
    await side.exec([`DELETE "Menu${delimiter}Child${delimiter}Deep"`]);
    await engine.deleteFolder(account.id, "Menu");
    expect((await side.list()).map((f) => f.path).filter((p) => p.startsWith("Menu"))).toEqual([]);
    expect((await bed.host.store.folders(account.id)).map((f) => f.path).filter((p) => p.startsWith("Menu"))).toEqual([]);
    await expect(engine.deleteFolder(account.id, "INBOX")).rejects.toThrow("has a job");
    await side.logout();
  });

  it("a folder operation waits for the running pass of its account and runs on its own connection after it", async () => {
    const side = await bed.side(user(bed, "order"));
    await appendMany(side, "INBOX", 120);
    const account = await bed.account(user(bed, "order"));
    const log: string[] = [];
    const open = new Set<number>();
    const sockets: SocketApi = {
      ...bridgeSockets,
      async connect(host, port, tls, pin) {
        const id = await bridgeSockets.connect(host, port, tls, pin);
        log.push(`open with ${open.size} open`);
        open.add(id);
        return id;
      },
      async close(id) {
        open.delete(id);
        await bridgeSockets.close(id);
      },
    };
    const engine = bed.engine({ sockets });
    const pass = engine.sync(account);
    const created = engine.createFolder(account, null, "Later");
    await Promise.all([pass, created]);
    expect(log).toEqual(["open with 0 open", "open with 0 open"]);
    expect((await rowIds(account)).length).toBe(120);
    await side.logout();
  });
});

describe("many messages at once", () => {
  it("appendAll writes the levels with the server's delimiter and keeps flags, tags and dates; copies refuse a partial message", async () => {
    const side = await bed.side(user(bed, "many"));
    const account = await bed.account(user(bed, "many"));
    const engine = bed.engine();
    await engine.sync(account);
    const date = Date.parse("2024-03-05T09:04:00Z");
    const count = await engine.appendAll(account.id, "Imports/Old", [
      { bytes: message("imported 1"), flags: { seen: true, flagged: true, tags: " project-x " }, date },
      { bytes: message("imported 2"), flags: {}, date: null },
    ]);
    expect(count).toBe(2);
    const folders = await side.list();
    const delimiter = folders.find((f) => f.delimiter)!.delimiter!;
    const target = `Imports${delimiter}Old`;
    expect(folders.map((f) => f.path)).toContain(target);
    await side.examine(target);
    const [first] = await side.uidFetch(await side.uidSearch("ALL"), "meta");
    expect(first.flags).toEqual(expect.arrayContaining(["\\Seen", "\\Flagged", "project-x"]));
    expect(first.internalDate).toBe("05-Mar-2024 09:04:00 +0000");

    const partial = await bed.host.store.putLocal(account.id, "INBOX", message("partial"));
    await bed.host.sql.exec("update messages set headers_only = 1, subject = 'Half here' where id = ?", [partial]);
    expect(await engine.copyMessages([partial], account.id, target)).toEqual({
      copied: [],
      error: '"Half here" is not all on this computer yet; open it once while online, then try again.',
    });
    await side.logout();
  });
});
