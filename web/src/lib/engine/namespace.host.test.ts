/**
 * The engine against servers of two shapes: Dovecot's default (folders at the
 * top) and one whose personal namespace is "INBOX." with "." between levels,
 * as many hosted servers are. On each: every server message is stored once,
 * folders are made where the server takes them, and what only this computer
 * holds (drafts, moved messages) stays until the server has it, never twice.
 */
import { chmodSync, readFileSync } from "node:fs";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { MailAccount } from "../accounts/account";
import { mutf7Encode, type ImapClient } from "../imap";
import { corpusFiles } from "../mime/testing/corpus";
import { appendMany, message, startEngineBed, type EngineBed } from "./testing/engineBed";

interface Shape {
  name: string;
  prefix: string;
  bed?: EngineBed;
  /** Folders the side connection makes before the first pass. */
  made: string[];
}

const names = ["first", "folders", "early", "refused", "mover", "copier", "sender", "binner"];
const users = names.map((user) => ({ user, password: `${user}-pw` }));
const shapes: Shape[] = [
  { name: "folders at the top", prefix: "", made: [] },
  { name: 'an "INBOX." namespace', prefix: "INBOX.", made: [] },
  // Without NAMESPACE the prefix is read from where LIST shows the folders; without UIDPLUS moves are matched by their bytes.
  { name: 'an "INBOX." namespace, no NAMESPACE and no UIDPLUS', prefix: "INBOX.", made: ["INBOX.Archive"] },
];

beforeAll(async () => {
  const beds = await Promise.all([
    startEngineBed({ users, specialFolders: false }),
    startEngineBed({ users, specialFolders: false, namespace: { prefix: "INBOX.", separator: "." } }),
    startEngineBed({
      users,
      specialFolders: false,
      namespace: { prefix: "INBOX.", separator: "." },
      hideCapabilities: ["NAMESPACE", "UIDPLUS"],
    }),
  ]);
  beds.forEach((b, i) => (shapes[i].bed = b));
}, 60000);
afterAll(async () => {
  await Promise.all(shapes.map((s) => s.bed?.stop()));
});

async function setUp(shape: Shape, name: string) {
  const bed = shape.bed!;
  const u = bed.servers.users.find((x) => x.user === name)!;
  const side = await bed.side(u);
  for (const path of shape.made) await side.exec([`CREATE "${path}"`]);
  const account = await bed.account(u);
  return { bed, side, account, engine: bed.engine(), u };
}

async function serverPaths(side: ImapClient): Promise<string[]> {
  return (await side.list()).map((f) => f.path).sort();
}

async function rows(bed: EngineBed, account: MailAccount, folder: string) {
  return bed.host.sql.query<{ id: number; uid: number | null; message_id: string | null }>(
    "select id, uid, message_id from messages where account = ? and folder = ? order by id",
    [account.id, folder],
  );
}

/** Corpus messages without a Message-ID that the store takes (small ones). */
function withoutMessageId(count: number): Uint8Array[] {
  const out: Uint8Array[] = [];
  for (const file of corpusFiles()) {
    const bytes = readFileSync(file);
    const text = bytes.toString("latin1");
    const head = text.slice(0, Math.max(0, text.search(/\r?\n\r?\n/)));
    if (bytes.length > 20000 || !/^from:/im.test(head) || /^message-id:/im.test(head)) continue;
    out.push(new Uint8Array(bytes));
    if (out.length === count) break;
  }
  return out;
}

describe.each(shapes)("on a server with $name", (shape) => {
  it("a first sync stores every message once and a second adds nothing", async () => {
    const { bed, side, account, engine } = await setUp(shape, "first");
    await appendMany(side, "INBOX", 30);
    const first = await engine.sync(account);
    expect(first.errors).toEqual([]);
    await engine.sync(account);
    const stored = await rows(bed, account, "INBOX");
    expect(stored).toHaveLength(30);
    expect(new Set(stored.map((r) => r.uid)).size).toBe(30);
  });

  it("folders at the top and below, with non-ASCII names, are made, renamed and deleted under the namespace", async () => {
    const { bed, side, account, engine } = await setUp(shape, "folders");
    await engine.sync(account);
    const top = await engine.createFolder(account, null, "Projects");
    expect(top).toBe(`${shape.prefix}Projects`);
    const nested = await engine.createFolder(account, top, "Übersicht");
    const delimiter = (await bed.host.store.folder(account.id, top))!.delimiter!;
    expect(nested).toBe(`${top}${delimiter}${mutf7Encode("Übersicht")}`);
    expect(await serverPaths(side)).toEqual(expect.arrayContaining([top, nested]));
    expect((await bed.host.store.folder(account.id, top))?.name).toBe("Projects");

    const renamed = await engine.renameFolder(account, top, "Ärger");
    expect(renamed).toBe(`${shape.prefix}${mutf7Encode("Ärger")}`);
    await engine.sync(account);
    expect(await serverPaths(side)).toEqual(expect.arrayContaining([renamed, `${renamed}${delimiter}${mutf7Encode("Übersicht")}`]));
    await engine.deleteFolder(account, renamed);
    await engine.sync(account);
    expect((await serverPaths(side)).filter((p) => p.includes(mutf7Encode("Ärger")))).toEqual([]);
    expect((await bed.host.store.folders(account.id)).map((f) => f.path)).not.toContain(renamed);
  });

  it("a draft saved before the first pass and saved again reaches the server once, in a Drafts it makes there", async () => {
    const { bed, side, account, engine } = await setUp(shape, "early");
    const key = `early-${shape.prefix}@varnoke.test`;
    const draft = (n: number) => new TextEncoder().encode(`From: early@varnoke.test\r\nSubject: Draft ${n}\r\nMessage-ID: <${key}>\r\n\r\nText ${n}\r\n`);
    await bed.host.store.saveDraft(account.id, draft(1), key);
    await bed.host.store.saveDraft(account.id, draft(2), key);
    expect(await engine.createFolder(account, null, "Before")).toBe(`${shape.prefix}Before`);
    await engine.sync(account);
    await engine.sync(account);
    const drafts = `${shape.prefix}Drafts`;
    expect(await serverPaths(side)).toContain(drafts);
    await side.examine(drafts);
    const onServer = await side.uidFetch(await side.uidSearch("ALL"), "whole");
    expect(onServer.map((m) => m.raw.includes("Text 2"))).toEqual([true]);
    expect(await bed.host.store.draftsFolder(account.id)).toBe(drafts);
    const here = await bed.host.sql.query<{ folder: string; uid: number | null }>(
      "select folder, uid from messages where account = ? and message_id = ?",
      [account.id, key],
    );
    expect(here).toEqual([{ folder: drafts, uid: onServer[0].uid }]);
    expect(await bed.host.store.pending(account.id)).toEqual([]);
  });

  it("a draft whose folder the server will not make stays through the pass, and goes up once the server takes it", async () => {
    const { bed, side, account, engine, u } = await setUp(shape, "refused");
    await engine.sync(account);
    const key = `refused-${shape.prefix}@varnoke.test`;
    const bytes = new TextEncoder().encode(`From: refused@varnoke.test\r\nSubject: Kept\r\nMessage-ID: <${key}>\r\n\r\nKeep me\r\n`);
    const maildir = bed.servers.maildir(u.user);
    chmodSync(maildir, 0o555);
    let failed;
    try {
      await bed.host.store.saveDraft(account.id, bytes, key);
      failed = await engine.sync(account);
    } finally {
      chmodSync(maildir, 0o755);
    }
    expect(failed.errors.length).toBeGreaterThan(0);
    const drafts = await bed.host.store.draftsFolder(account.id);
    expect(drafts).toBe(`${shape.prefix}Drafts`);
    expect((await rows(bed, account, drafts)).map((r) => [r.message_id, r.uid])).toEqual([[key, null]]);
    expect((await bed.host.store.pending(account.id)).map((p) => p.kind)).toEqual(["draft"]);
    expect((await bed.host.store.folder(account.id, drafts))?.error).toMatch(/not on the server/);

    expect((await engine.sync(account)).errors).toEqual([]);
    await side.examine(drafts);
    const uids = await side.uidSearch("ALL");
    expect(uids).toHaveLength(1);
    expect((await rows(bed, account, drafts)).map((r) => [r.message_id, r.uid])).toEqual([[key, uids[0]]]);
    expect(await bed.host.store.pending(account.id)).toEqual([]);
  });

  it("messages moved with and without a Message-ID are in the target once, as the same rows", async () => {
    const { bed, side, account, engine } = await setUp(shape, "mover");
    const plain = withoutMessageId(4);
    expect(plain).toHaveLength(4);
    for (const m of plain) await side.append("INBOX", m, []);
    await side.append("INBOX", message("with-id"), []);
    await engine.sync(account);
    const target = shape.made[0] ?? (await engine.createFolder(account, null, "Archive"));
    await engine.sync(account);
    const before = (await rows(bed, account, "INBOX")).map((r) => r.id);
    expect(before).toHaveLength(5);
    await bed.host.store.move(before, target);
    await engine.sync(account);
    await engine.sync(account);
    const moved = await rows(bed, account, target);
    expect(moved.map((r) => r.id)).toEqual(before);
    expect(moved.every((r) => r.uid !== null)).toBe(true);
    await side.examine(target);
    expect(new Set(moved.map((r) => r.uid))).toEqual(new Set(await side.uidSearch("ALL")));
    expect(await rows(bed, account, "INBOX")).toEqual([]);
  });

  it("messages copied within the account arrive once", async () => {
    const { bed, side, account, engine } = await setUp(shape, "copier");
    for (const m of withoutMessageId(2)) await side.append("INBOX", m, []);
    await engine.sync(account);
    const target = shape.made[0] ?? (await engine.createFolder(account, null, "Archive"));
    const ids = (await rows(bed, account, "INBOX")).map((r) => r.id);
    expect((await engine.copyMessages(ids, account, target)).error).toBeNull();
    await engine.sync(account);
    await engine.sync(account);
    expect(await rows(bed, account, target)).toHaveLength(2);
    expect(await rows(bed, account, "INBOX")).toHaveLength(2);
  });

  it("a sent copy is kept once, with its server UID as soon as the server says it", async () => {
    const { bed, side, account, engine } = await setUp(shape, "sender");
    const sent = `${shape.prefix}Sent`;
    await side.exec([`CREATE "${sent}"`]);
    await engine.sync(account);
    await engine.queue(account.id, { to: [{ name: "Bob", address: "bob@varnoke.test" }], subject: "Copy kept", text: "Hello" });
    expect(await engine.flushOutbox(account)).toEqual({ sent: 1, failed: 0 });
    const known = (await rows(bed, account, sent)).map((r) => r.uid !== null);
    expect(known).toEqual([!shape.made.length]);
    await engine.sync(account);
    await engine.sync(account);
    const kept = await rows(bed, account, sent);
    expect(kept).toHaveLength(1);
    await side.examine(sent);
    expect(await side.uidSearch("ALL")).toEqual([kept[0].uid]);
  });

  it("the trash is emptied on the server", async () => {
    const { bed, side, account, engine } = await setUp(shape, "binner");
    const trash = `${shape.prefix}Trash`;
    await side.exec([`CREATE "${trash}"`]);
    await appendMany(side, trash, 3);
    await engine.sync(account);
    expect(await engine.emptyServerFolder(account, trash)).toBe(3);
    await side.examine(trash);
    expect(await side.uidSearch("ALL")).toEqual([]);
    expect((await bed.host.store.folder(account.id, trash))?.role).toBe("trash");
  });
});
