import { describe, expect, it } from "vitest";
import { copyTargetName, importFolderName, importTargets, mailboxNameForRoot, planImport, type ImportPlan } from "./plan";

const listing = (...paths: string[]) => paths.map((path) => ({ path, size: path.endsWith("empty") ? 0 : 10 }));

/** The plan as mailbox name, folder and item count, for tables. */
const shape = (plan: ImportPlan) => ({
  skipped: plan.skipped,
  boxes: plan.mailboxes.map((m) => [m.name, m.folders.map((f) => [f.folder, f.items.map((i) => i.kind).join(",")])]),
});

describe("planning an import", () => {
  it.each([
    ["a Maildir with a .Sent subfolder", "Maildir", listing("cur/1:2,S", "new/2", "tmp/3", ".Sent/cur/4", ".Sent/maildirfolder"), {
      skipped: 0,
      boxes: [["", [["INBOX", "maildir,maildir"], ["Sent", "maildir"]]]],
    }],
    ["a Maildir++ tree with marker-only folders and subscriptions", "mail", listing("cur/1", ".Work.2024/maildirfolder", ".Sent/maildirfolder", ".Sent/cur/2", "subscriptions", "dovecot-uidlist", "dovecot.index.log"), {
      skipped: 0,
      boxes: [["", [["INBOX", "maildir"], ["Sent", "maildir"], ["Work/2024", ""]]]],
    }],
    ["a hosting backup of two users", "backup.tar.gz", listing("mail/example.com/alice/cur/1", "mail/example.com/bob/Maildir/cur/2", "mail/example.com/bob/Maildir/.Sent/cur/3"), {
      skipped: 0,
      boxes: [["alice@example.com", [["INBOX", "maildir"]]], ["bob@example.com", [["INBOX", "maildir"], ["Sent", "maildir"]]]],
    }],
    ["a profile with Inbox, Inbox.sbd/Lists, index files and an empty file", "profile", listing("Inbox", "Inbox.sbd/Lists", "Inbox.msf", "Inbox.sbd/Lists.msf", "Trash-empty"), {
      skipped: 3,
      boxes: [["", [["Inbox", "mbox"], ["Inbox/Lists", "mbox"]]]],
    }],
    ["a mailbox bundle of .emlx files", "Export", listing("Work.mbox/Messages/1.emlx", "Work.mbox/Messages/2.emlx", "Work.mbox/Info.plist"), {
      skipped: 1,
      boxes: [["", [["Work", "emlx,emlx"]]]],
    }],
    ["loose .eml files", "first.eml", listing("first.eml", "second.eml", "third.EML", "notes.txt"), {
      skipped: 1,
      boxes: [["", [["first.eml", "eml,eml,eml"]]]],
    }],
    ["a zip of loose .eml files", "letters.zip", listing("a.eml", "b.eml"), { skipped: 0, boxes: [["", [["letters", "eml,eml"]]]] }],
  ])("%s", (_, picked, entries, want) => expect(shape(planImport(picked, entries))).toEqual(want));

  it("reads a loose .txt as an mbox named without .txt, but not inside a folder", () => {
    expect(shape(planImport("saved.txt", listing("saved.txt"), true))).toEqual({ skipped: 0, boxes: [["", [["saved", "mbox"]]]] });
    expect(shape(planImport("folder", listing("saved.txt"), false))).toEqual({ skipped: 1, boxes: [] });
    expect(shape(planImport("folder", listing("sub/saved.txt"), true))).toEqual({ skipped: 1, boxes: [] });
  });

  it("finds nothing in a folder of other files", () => {
    expect(planImport("x", listing("a.pdf", "b.jpg"))).toEqual({ skipped: 2, mailboxes: [] });
  });
});

describe("naming rules", () => {
  it.each([
    ["mail/example.com/alice", "p", "alice@example.com"],
    ["mail/example.com/bob/Maildir", "p", "bob@example.com"],
    ["home/bob", "p", "bob"],
    ["", "picked", "picked"],
    ["Maildir", "picked", "picked"],
  ])("mailbox of root %j", (root, picked, name) => expect(mailboxNameForRoot(root, picked)).toBe(name));

  it.each([
    ["Work.mbox/Messages/1.emlx", "p", "Work"],
    ["Mail/Work.mbox/mbox", "p", "Mail/Work"],
    ["Inbox.sbd/Lists", "p", "Inbox/Lists"],
    ["a.eml", "backup.TGZ", "backup"],
    ["a.eml", "backup.Tar.GZ", "backup"],
    ["a.eml", ".zip", "Imported"],
    ["x/y/a.eml", "p", "x/y"],
    ["Archive.mbx", "p", "Archive"],
  ])("folder of %s", (path, picked, name) => expect(importFolderName(path, picked)).toBe(name));

  it.each([
    [{ kind: "imap" }, { path: "inbox", delimiter: "." }, "INBOX"],
    [{ kind: "imap" }, { path: "INBOX.&AMk-t&AOk-", delimiter: "." }, "INBOX/Été"],
    [{ kind: "local" }, { path: "Work/&AMk-", delimiter: "/" }, "Work/&AMk-"],
  ])("copy target of %j %j", (account, folder, name) => expect(copyTargetName(account, folder)).toBe(name));
});

describe("import targets", () => {
  const targets = (picked: string, paths: string[], local: boolean) =>
    importTargets(planImport(picked, listing(...paths)).mailboxes, picked, local).map((t) => t.path);
  it.each([
    ["a Maildir's INBOX and an mbox called Inbox, here", "mixed", ["cur/1", "Inbox"], true, ["mixed/Inbox", "mixed/Inbox (2)"]],
    ["the same on a server: INBOX is the one Inbox", "mixed", ["cur/1", "Inbox"], false, ["INBOX", "Inbox (2)"]],
    ["two hosting users of one name under other domains", "b.tar", ["a.org/sam/cur/1", "b.org/sam/cur/2", "b.org/sam/.Sent/cur/3"], true, [
      "sam@a.org/Inbox", "sam@b.org/Inbox", "sam@b.org/Sent",
    ]],
    ["a single Maildir in a .tar.gz", "mail-backup.tar.gz", ["alice/cur/1", "alice/.Work/cur/2"], true, ["mail-backup/Inbox", "mail-backup/Work"]],
    ["two Maildir roots of one name", "b.tar", ["x/sam/cur/1", "y/sam/cur/2", "y/sam/.Sent/cur/3"], true, ["sam/Inbox", "sam/Inbox (2)", "sam/Sent"]],
    ["a Maildir's .Lists beside an mbox called Lists", "t", ["cur/1", ".Lists/cur/2", "Lists", "Work.mbox"], true, [
      "t/Inbox", "t/Lists", "t/Lists (2)", "t/Work",
    ]],
  ])("%s", (_, picked, paths, local, expected) => {
    expect(targets(picked, paths, local)).toEqual(expected);
  });
});
