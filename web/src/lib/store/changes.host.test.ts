import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { fetched, mail, recording, startStoreHost, type StoreHost } from "./testing/storeHost";
import { MailStore } from "./mailStore";

let h: StoreHost;
beforeAll(async () => {
  h = await startStoreHost();
  await h.store.init();
});
afterAll(async () => {
  await h.stop();
});

const FOLDERS = ["INBOX", "Archive", "Trash", "Drafts", "Junk"].map((path) => ({ path, name: path, delimiter: "/" }));
let uid = 100;

/** An account with the usual folders and one message from the server in its Inbox. */
async function serverMessage(account: string, folder = "INBOX", flags: string[] = []) {
  await h.store.applyFolders(account, FOLDERS);
  const [id] = await h.store.putFetched(account, folder, 9, [fetched(++uid, { subject: `m${uid}`, id: `m${uid}@x` }, flags)]);
  return id;
}

const queued = async (account: string) =>
  (await h.store.pending(account)).map((p) => [p.kind, p.folder, p.uid, p.target]);

/** Makes every insert into `pending` fail while `body` runs. */
async function withPendingRefused(body: () => Promise<void>) {
  await h.sql.exec("create trigger refuse_pending before insert on pending begin select raise(abort, 'pending refused'); end");
  try {
    await body();
  } finally {
    await h.sql.exec("drop trigger refuse_pending");
  }
}

describe("flags and colours", () => {
  it("queue nothing for the mail on this computer", async () => {
    await h.store.applyFolders("local", [{ path: "INBOX", name: "INBOX", delimiter: "/" }]);
    const id = await h.store.putLocal("local", "INBOX", mail({ subject: "here" }));
    await h.store.setFlag([id], "seen", true);
    await h.store.setFlagColour([id], 2);
    await h.store.setTag([id], "$label1", true);
    expect(await h.store.get(id)).toMatchObject({ seen: true, flagged: true, flag_colour: 2, tags: " $label1 " });
    expect(await h.store.pending("local")).toEqual([]);
  });

  it("queue unflag and colour 0 when a coloured message is unflagged, and replace an earlier colour", async () => {
    const a = "fc-1";
    const id = await serverMessage(a, "INBOX", ["\\Flagged", "$MailFlagBit0", "$MailFlagBit1"]);
    expect((await h.store.get(id))!.flag_colour).toBe(3);
    await h.store.setFlag([id], "flagged", false);
    expect(await queued(a)).toEqual([
      ["unflag", "INBOX", uid, null],
      ["colour", "INBOX", uid, "0"],
    ]);
    await h.store.pendingDone((await h.store.pending(a)).map((p) => p.id));

    await h.store.setFlagColour([id], 1);
    await h.store.setFlagColour([id], 5);
    await h.store.setFlagColour([id], 5);
    expect(await queued(a)).toEqual([
      ["flag", "INBOX", uid, null],
      ["colour", "INBOX", uid, "5"],
    ]);
    expect(await h.store.get(id)).toMatchObject({ flagged: true, flag_colour: 5 });
  });

  it.each([7, 2.5, -1, Number.NaN])("refuse the colour %s", async (colour) => {
    await expect(h.store.setFlagColour([1], colour)).rejects.toThrow("There is no such colour.");
  });

  it("write the row change and its pending row in one batch: when the queue refuses, the row stays", async () => {
    const a = "fc-2";
    const id = await serverMessage(a);
    await withPendingRefused(async () => {
      await expect(h.store.setFlag([id], "seen", true)).rejects.toMatch("pending refused");
      await expect(h.store.setTag([id], "$label2", true)).rejects.toMatch("pending refused");
      await expect(h.store.markMdnSent(id)).rejects.toMatch("pending refused");
    });
    expect(await h.store.get(id)).toMatchObject({ seen: false, tags: null, mdn_sent: 0 });
    const rec = recording(h.sql);
    const store = new MailStore(rec, h.store.files);
    await store.setFlag([id], "seen", true);
    const batch = rec.calls.find((c) => c.kind === "batch")!;
    expect(batch.statements!.map((s) => s.sql.split(" ")[0])).toEqual(["update", "insert"]);
  });

  it("refuse a field that is not a flag", async () => {
    await expect(h.store.setFlag([1], "seen = 1, subject" as "seen", true)).rejects.toThrow("There is no flag called");
  });

  it("tag and untag with one queued change each, and clear all tags", async () => {
    const a = "tg-1";
    const id = await serverMessage(a, "INBOX", ["$label1"]);
    expect(await h.store.setTag([id], "$LABEL1", true)).toBe(0);
    expect(await h.store.setTag([id], "Proj", true)).toBe(1);
    expect((await h.store.get(id))!.tags).toBe(" $label1 proj ");
    expect(await h.store.clearTags([id])).toBe(2);
    expect((await h.store.get(id))!.tags).toBeNull();
    expect((await h.store.pending(a)).map((p) => JSON.parse(p.target!))).toEqual([
      { key: "Proj", on: true },
      { key: "$label1", on: false },
      { key: "proj", on: false },
    ]);
  });
});

describe("moves", () => {
  it("cancel a move there and back before the next sync, giving the row back its UID", async () => {
    const a = "mv-1";
    const id = await serverMessage(a);
    const before = await h.store.get(id);
    const [record] = await h.store.move([id], "Archive");
    expect(record).toMatchObject({ id, from: "INBOX", to: "Archive", uid: before!.uid, uidvalidity: 9, file: before!.file });
    const moved = await h.store.get(id);
    expect(moved).toMatchObject({ folder: "Archive", uid: null, uidvalidity: null });
    expect(moved!.file).toMatch(new RegExp(`^${a}/\\.Archive/cur/`));
    expect(h.filesIn(`${a}/.Archive`)).toEqual([moved!.file]);
    expect(moved!.pending_id).toBe((await h.store.pending(a))[0].id);

    await h.store.move([id], "INBOX");
    expect(await h.store.pending(a)).toEqual([]);
    expect(await h.store.get(id)).toMatchObject({ folder: "INBOX", uid: before!.uid, uidvalidity: 9, pending_id: null, file: before!.file });
    expect((await h.store.folder(a, "Archive"))!.total).toBe(0);
    expect((await h.store.folder(a, "INBOX"))!.total).toBe(1);
  });

  it("leave one queued move whose target is the last folder after two moves", async () => {
    const a = "mv-2";
    const id = await serverMessage(a);
    await h.store.move([id], "Archive");
    await h.store.move([id], "Junk");
    expect(await queued(a)).toEqual([["move", "INBOX", uid, "Junk"]]);
  });

  it("fail for a folder the account lacks, and rename the file back when the move's batch fails", async () => {
    const a = "mv-3";
    const id = await serverMessage(a);
    await expect(h.store.move([id], "Nowhere")).rejects.toThrow("There is no folder called Nowhere.");
    const before = await h.store.get(id);
    await withPendingRefused(async () => {
      await expect(h.store.move([id], "Archive")).rejects.toMatch("pending refused");
    });
    expect(await h.store.get(id)).toMatchObject({ folder: "INBOX", uid: before!.uid, file: before!.file });
    expect(h.filesIn(a)).toEqual([before!.file]);
  });

  it("undo a move locally, and report the ones the server has already made", async () => {
    const a = "mv-4";
    const first = await serverMessage(a);
    const [second] = await h.store.putFetched(a, "INBOX", 9, [fetched(++uid, { subject: "two", id: "two@x" })]);
    const records = await h.store.move([first, second], "Archive");
    // The engine pushed the move of the second message: its queued row is gone, its new UID unknown.
    const second_pending = (await h.store.get(second))!.pending_id!;
    await h.store.pendingDone([second_pending]);
    expect(await h.store.needUids([first, second])).toEqual([second]);
    expect(await h.store.undoMoves(records)).toEqual([second]);
    expect((await h.store.get(first))!.folder).toBe("INBOX");
    expect((await h.store.get(second))!.folder).toBe("Archive");
  });
});

describe("deleting", () => {
  it("move to Trash, erase what is in Trash already, and use Trash when Archive is wanted but missing", async () => {
    const a = "rm-1";
    const id = await serverMessage(a);
    expect((await h.store.remove([id])).to).toBe("trash");
    const result = await h.store.remove([id]);
    expect(result).toEqual({ moved: [], to: "deleted" });
    expect(await h.store.get(id)).toBeNull();
    expect(h.filesIn(a)).toEqual([]);
    expect((await h.store.pending(a)).map((p) => p.kind)).toEqual(["expunge"]);

    const b = "rm-2";
    await h.store.saveAccount({ id: b, deleteTo: "archive" });
    await h.store.applyFolders(b, FOLDERS.filter((f) => f.path !== "Archive"));
    const [other] = await h.store.putFetched(b, "INBOX", 9, [fetched(++uid, { subject: "x" })]);
    expect(await h.store.remove([other])).toMatchObject({ to: "trash" });
    expect((await h.store.get(other))!.folder).toBe("Trash");
  });

  it("archive when the account deletes to Archive", async () => {
    const a = "rm-3";
    await h.store.saveAccount({ id: a, deleteTo: "archive" });
    const id = await serverMessage(a);
    expect(await h.store.remove([id])).toMatchObject({ to: "archive" });
    expect(await h.store.moveToRole([id], "sent")).toEqual({ moved: [], missing: 1 });
  });

  it("forget UIDs gone from the server 500 at a time, without queueing anything", async () => {
    const a = "fg-1";
    await h.store.applyFolders(a, FOLDERS);
    const items = Array.from({ length: 3 }, (_, i) => fetched(i + 1, { subject: `f${i}` }));
    const ids = await h.store.putFetched(a, "INBOX", 9, items);
    const rec = recording(h.sql);
    const store = new MailStore(rec, h.store.files);
    const uids = Array.from({ length: 1200 }, (_, i) => i + 1);
    await store.forgetUids(a, "INBOX", 9, uids);
    const selections = rec.calls.filter((c) => c.kind === "query" && c.sql.startsWith("select id, file"));
    expect(selections).toHaveLength(3);
    for (const id of ids) expect(await h.store.get(id)).toBeNull();
    expect(h.filesIn(`${a}/cur`)).toEqual([]);
    expect(await h.store.pending(a)).toEqual([]);
    expect((await h.store.folder(a, "INBOX"))!.total).toBe(0);
  });

  it("reset a folder whose UIDVALIDITY changed", async () => {
    const a = "rs-1";
    const id = await serverMessage(a);
    await h.store.setFolderState(a, "INBOX", { uidvalidity: 9, lastSeenUid: uid, backfillDone: true });
    await h.store.setFlag([id], "seen", true);
    await h.store.resetFolder(a, "INBOX");
    expect(await h.store.get(id)).toBeNull();
    expect(await h.store.pending(a)).toEqual([]);
    expect(await h.store.folder(a, "INBOX")).toMatchObject({ uidvalidity: null, last_seen_uid: null, backfill_done: 0 });
    expect(h.filesIn(`${a}/cur`)).toEqual([]);
  });
});

describe("the queue", () => {
  it("count attempts of a passing failure and drop the row at a permanent one", async () => {
    const a = "qu-1";
    const id = await serverMessage(a);
    await h.store.queueJunkMark([id], true);
    const [row] = await h.store.pending(a);
    await h.store.pendingFailed(row.id, "server said no", false);
    expect(await h.store.pending(a)).toMatchObject([{ kind: "junk", attempts: 1, error: "server said no" }]);
    await h.store.pendingFailed(row.id, "gone", true);
    expect(await h.store.pending(a)).toEqual([]);
  });
});

describe("drafts", () => {
  it("keep one row and one queued draft, with the second row's id, after saving twice", async () => {
    const a = "dr-1";
    await h.store.applyFolders(a, FOLDERS);
    const key = "draft-1@x";
    const first = await h.store.saveDraft(a, mail({ subject: "v1", id: key }), key);
    const second = await h.store.saveDraft(a, mail({ subject: "v2", id: key }), key);
    expect(await h.store.get(first)).toBeNull();
    expect(await h.store.get(second)).toMatchObject({ subject: "v2", draft: true, seen: true, folder: "Drafts" });
    expect(await queued(a)).toEqual([["draft", "Drafts", second, key]]);
    expect(h.filesIn(`${a}/.Drafts`)).toHaveLength(1);

    await h.store.discardDraft(a, key);
    expect(await h.store.get(second)).toBeNull();
    expect(await queued(a)).toEqual([["draft", "Drafts", 0, key]]);
  });

  it("never lose the saved draft when storing the new one fails", async () => {
    const a = "dr-2";
    await h.store.applyFolders(a, FOLDERS);
    const key = "draft-2@x";
    const first = await h.store.saveDraft(a, mail({ subject: "v1", id: key }), key);
    await h.sql.exec("create trigger refuse_v2 before insert on messages when new.subject = 'v2' begin select raise(abort, 'no v2'); end");
    try {
      await expect(h.store.saveDraft(a, mail({ subject: "v2", id: key }), key)).rejects.toMatch("no v2");
    } finally {
      await h.sql.exec("drop trigger refuse_v2");
    }
    expect(await h.store.get(first)).toMatchObject({ subject: "v1" });
    expect(h.filesIn(`${a}/.Drafts`)).toHaveLength(1);
  });

  it("make a Drafts folder with the account's delimiter when there is none", async () => {
    const a = "dr-3";
    await h.store.applyFolders(a, [{ path: "INBOX", name: "INBOX", delimiter: "." }]);
    expect(await h.store.draftsFolder(a)).toBe("Drafts");
    expect(await h.store.folder(a, "Drafts")).toMatchObject({ role: "drafts", delimiter: "." });
  });
});

describe("reminders", () => {
  it("fire due reminders as unread outside Trash, and only clear them in Trash", async () => {
    const a = "rd-1";
    const inbox = await serverMessage(a, "INBOX", ["\\Seen"]);
    const [bin] = await h.store.putFetched(a, "Trash", 9, [fetched(++uid, { subject: "bin" }, ["\\Seen"])]);
    await h.store.setRemind([inbox, bin], 5000);
    expect(await h.store.takeDueReminders(4999)).toEqual([]);
    const fired = await h.store.takeDueReminders(5000);
    expect(fired.map((r) => [r.id, r.seen, r.remind_at, r.reminded])).toEqual([[inbox, false, null, 5000]]);
    expect(await h.store.get(bin)).toMatchObject({ seen: true, remind_at: null, reminded: null });
    expect((await h.store.pending(a)).map((p) => p.kind)).toEqual(["unseen"]);
  });
});
