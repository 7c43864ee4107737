/**
 * Exports and imports through the real shell: folders of the store written
 * as a zip by the export sink and read by unzip, python and notmuch, then
 * picked again as an archive and imported back; and layouts other programs
 * leave, built around messages of the shared corpus, as folder, zip, tar and
 * tar.gz.
 */
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { LOCAL_ID } from "../accounts/account";
import { MailEngine } from "../engine/mailEngine";
import { memorySecrets } from "../engine/testing/engineBed";
import { bridgeSockets } from "../net";
import { mail, startStoreHost, type StoreHost } from "../store/testing/storeHost";
import { exportMailbox, type ExportFormat } from "./exporter";
import { transferIo } from "./io";
import { latin1, readPlanItems, type AppendItem } from "./layouts";
import { planImport, type ImportPlan } from "./plan";

let h: StoreHost;
let engine: MailEngine;
const work = mkdtempSync(join(tmpdir(), "varnoke-layouts-"));
const CORPUS = join(import.meta.dirname, "../../../../../shared/corpus/mail-gem");

async function script(kind: string, answer: unknown) {
  await fetch(`${h.host.base}/__test/${kind}`, { method: "POST", headers: { "x-varnoke-token": h.host.token }, body: JSON.stringify(answer) });
}

const subjectOf = (bytes: Uint8Array) => /^Subject: (.*)$/m.exec(latin1(bytes))?.[1]?.trim() ?? "";

/** Folder name → sorted "subject flags" lines of what a plan reads. */
async function readAll(plan: ImportPlan, token: number): Promise<Record<string, string[]>> {
  const out: Record<string, string[]> = {};
  for (const box of plan.mailboxes) {
    for (const folder of box.folders) {
      const key = box.name ? `${box.name} › ${folder.folder}` : folder.folder;
      const got: string[] = [];
      for await (const item of readPlanItems(folder, transferIo.reader(token))) got.push(describeItem(item));
      out[key] = got.sort();
    }
  }
  return out;
}

function describeItem(item: AppendItem): string {
  const f = item.flags;
  return `${subjectOf(item.bytes)} ${f.seen ? "S" : ""}${f.flagged ? "F" : ""}${f.answered ? "R" : ""}`;
}

async function pickArchive(path: string, kind: "archive" | "folder" | "files" = "archive") {
  await script("picks", path);
  const picked = await transferIo.pick(kind);
  if (!picked) throw new Error("no pick");
  return picked;
}

beforeAll(async () => {
  h = await startStoreHost();
  await h.store.init();
  await h.store.ensureLocal();
  engine = new MailEngine({ store: h.store, sockets: bridgeSockets, secrets: memorySecrets() });
  const put = async (folder: string, subject: string, flags: { seen?: boolean; flagged?: boolean; answered?: boolean }, day: number) => {
    await h.store.ensureFolder(LOCAL_ID, folder);
    return h.store.putLocal(LOCAL_ID, folder, mail({ from: "a@example.org", subject, body: `From the ${subject}\r\n>From quoted` }), flags, Date.UTC(2024, 0, day, 12));
  };
  await put("Lists", "list one", { seen: true }, 1);
  await put("Lists", "list two", { flagged: true, answered: true }, 2);
  const reminded = await put("INBOX/Lists", "inbox list", { seen: true, flagged: true }, 3);
  await h.store.setRemind([reminded], 99_999_999_999_999);
  await put("lists", "small lists", {}, 4);
  await put("Work:2024", "same day", {}, 5);
  await put("Work:2024", "same day", { seen: true }, 5);
});

afterAll(async () => {
  rmSync(work, { recursive: true, force: true });
  await h?.stop();
});

const FOLDERS = ["Lists", "INBOX/Lists", "lists", "Work:2024"].map((path) => ({ path, delimiter: "/" }));
const WANT_READ = {
  Lists: ["list one S", "list two FR"],
  "INBOX/Lists": ["inbox list SF"],
  lists: ["small lists "],
  "Work:2024": ["same day ", "same day S"],
};

describe("an export read by other programs and imported back", () => {
  it.each<[ExportFormat, string[], Record<string, string[]>]>([
    [
      "maildir",
      [".Lists/maildirfolder", ".Lists (2)/maildirfolder", ".lists (3)/maildirfolder", ".Work:2024/maildirfolder", "subscriptions"],
      { Lists: WANT_READ.Lists, "Lists (2)": WANT_READ["INBOX/Lists"], "lists (3)": WANT_READ.lists, "Work:2024": WANT_READ["Work:2024"] },
    ],
    [
      "mbox",
      ["Lists.mbox", "INBOX/Lists.mbox", "lists (2).mbox", "Work 2024.mbox"],
      { Lists: WANT_READ.Lists, "INBOX/Lists": WANT_READ["INBOX/Lists"], "lists (2)": WANT_READ.lists, "Work 2024": WANT_READ["Work:2024"] },
    ],
    [
      "eml",
      ["Lists/", "INBOX/Lists/", "lists (2)/", "Work 2024/2024-01-05 same day.eml", "Work 2024/2024-01-05 same day (2).eml"],
      // .eml files carry no marks.
      { Lists: ["list one ", "list two "], "INBOX/Lists": ["inbox list "], "lists (2)": ["small lists "], "Work 2024": ["same day ", "same day "] },
    ],
  ])("as %s", async (format, names, back) => {
    const target = join(work, `${format}.zip`);
    await script("saves", target);
    const handle = await transferIo.begin(`x-${format}.zip`);
    const progress: number[] = [];
    const n = await exportMailbox(h.store, { id: LOCAL_ID, wire: false }, FOLDERS, format, transferIo.sink(handle!), (done, total) =>
      progress.push(done * 100 + total),
    );
    await transferIo.finish(handle!, false);
    expect(n).toBe(6);
    expect(progress).toEqual([106, 206, 306, 406, 506, 606]);

    expect(execFileSync("unzip", ["-t", target]).toString()).toContain("No errors detected");
    const listed = execFileSync("python3", ["-c", "import sys, zipfile\nfor n in zipfile.ZipFile(sys.argv[1]).namelist(): print(n)", target])
      .toString()
      .split("\n");
    for (const name of names) expect(listed).toContain(name);

    const out = join(work, format);
    execFileSync("unzip", ["-q", "-o", target, "-d", out]);
    if (format === "maildir") {
      // notmuch indexes the unpacked Maildir: every message, once.
      const config = join(work, "notmuch-config");
      writeFileSync(config, `[database]\npath=${out}\n[new]\ntags=new\n`);
      const env = { ...process.env, NOTMUCH_CONFIG: config, HOME: work };
      execFileSync("notmuch", ["new", "--quiet"], { env });
      expect(execFileSync("notmuch", ["count", "--output=files", "*"], { env }).toString().trim()).toBe("6");
      expect(execFileSync("notmuch", ["count", "tag:flagged"], { env }).toString().trim()).toBe("2");
    }
    if (format === "mbox") {
      // python reads these as mboxo, which keeps the quoting of body From lines.
      const script = "import mailbox, sys\nbox = mailbox.mbox(sys.argv[1])\nfor m in box: print(m['Subject'], m.get_flags(), m.get_payload().splitlines()[0])";
      expect(execFileSync("python3", ["-c", script, join(out, "Lists.mbox")]).toString()).toBe(
        "list one RO >From the list one\nlist two OAF >From the list two\n",
      );
    }

    const picked = await pickArchive(target);
    const plan = planImport(picked.name, picked.entries);
    expect(await readAll(plan, picked.token)).toEqual(back);
    await transferIo.close(picked.token);
  });

  it("imports an mbox export into this computer with its marks and dates", async () => {
    const picked = await pickArchive(join(work, "mbox.zip"));
    const plan = planImport(picked.name, picked.entries);
    const lists = plan.mailboxes[0].folders.find((f) => f.folder === "Lists")!;
    const count = await engine.appendAll(LOCAL_ID, "Back/Lists", readPlanItems(lists, transferIo.reader(picked.token)));
    await transferIo.close(picked.token);
    expect(count).toBe(2);
    const rows = await h.store.folderPage(LOCAL_ID, "Back/Lists", 0, 10);
    expect(rows.map((r) => [r.subject, r.seen, r.flagged, r.answered, r.date])).toEqual([
      ["list one", true, false, false, Date.UTC(2024, 0, 1, 12)],
      ["list two", false, true, true, Date.UTC(2024, 0, 2, 12)],
    ]);
    expect(latin1((await h.store.raw(rows[0].id))!)).toContain("\r\nFrom the list one\r\n>From quoted");
  });
});

describe("layouts other programs leave, as folder, zip, tar and tar.gz", () => {
  const corpus = (name: string) => readFileSync(join(CORPUS, name));
  const eml = ["plain_emails/basic_email.eml", "attachment_emails/attachment_pdf_lf.eml", "error_emails/bad_date_header.eml", "multi_charset/japanese_shift_jis.eml"];
  const asMbox = (files: string[]) =>
    files.map((f) => `From sender@example.org Mon Jan  1 00:00:00 2024\n${latin1(corpus(f)).replace(/\r\n/g, "\n").replace(/^(>*From )/gm, ">$1")}\n`).join("");

  const layouts: [string, Record<string, string | Buffer>, ReturnType<typeof shapeOf>, number][] = [
    [
      "a profile with an Inbox mbox, Inbox.sbd/Lists, index files and an empty file",
      { Inbox: asMbox(eml.slice(0, 2)), "Inbox.sbd/Lists": asMbox(eml.slice(2)), "Inbox.msf": "index", "Inbox.sbd/Lists.msf": "x", "Junk.mbox": "" },
      { skipped: 3, folders: [["", "Inbox", 1], ["", "Inbox/Lists", 1]] },
      4,
    ],
    [
      "a mailbox bundle of .emlx files",
      Object.fromEntries(eml.map((f, i) => [`Work.mbox/Messages/${i + 1}.emlx`, Buffer.concat([Buffer.from(`${corpus(f).length}\n`), corpus(f), Buffer.from("<plist><dict><key>flags</key><integer>1</integer></dict></plist>")])])),
      { skipped: 0, folders: [["", "Work", 4]] },
      4,
    ],
    [
      "loose .eml files, LF-only among them",
      Object.fromEntries(eml.map((f) => [f.split("/")[1], corpus(f)])),
      { skipped: 0, folders: [["", "src", 4]] },
      4,
    ],
    [
      "a hosting backup with domain and user Maildirs",
      {
        ...Object.fromEntries(eml.slice(0, 2).map((f, i) => [`mail/example.com/alice/cur/170000000${i}.M1P1.host:2,S`, corpus(f)])),
        ...Object.fromEntries(eml.slice(2).map((f, i) => [`mail/example.com/bob/.Sent/cur/170000000${i}.M1P1.host:2,`, corpus(f)])),
        "mail/example.com/bob/.Sent/maildirfolder": "",
        "mail/example.com/bob/cur/.keep": "",
      },
      { skipped: 0, folders: [["alice@example.com", "INBOX", 2], ["bob@example.com", "Sent", 2]] },
      4,
    ],
    [
      "a Maildir++ tree with .Sent, .Work.2024 and maildirfolder markers",
      {
        "cur/1700000000.M1P1.h:2,S": corpus(eml[0]),
        "new/1700000001.M1P1.h": corpus(eml[1]),
        ".Sent/cur/1700000002.M1P1.h:2,RS": corpus(eml[2]),
        ".Sent/maildirfolder": "",
        ".Work.2024/cur/1700000003.M1P1.h:2,T": corpus(eml[3]),
        ".Work.2024/maildirfolder": "",
        "dovecot-uidlist": "3 V1 N4",
        subscriptions: "Sent\nWork.2024\n",
      },
      { skipped: 0, folders: [["", "INBOX", 2], ["", "Sent", 1], ["", "Work/2024", 1]] },
      // The trashed message is left out.
      3,
    ],
  ];

  function shapeOf(plan: ImportPlan) {
    // Mailboxes come in the order of the listing, which for a zip is the order it was written in.
    const folders = plan.mailboxes.flatMap((m) => m.folders.map((f) => [m.name, f.folder, f.items.length] as const));
    return { skipped: plan.skipped, folders: folders.sort((a, b) => a[0].localeCompare(b[0])) };
  }

  it.each(layouts)("%s", async (_, files, shape, messages) => {
    const tree = join(work, "src");
    rmSync(tree, { recursive: true, force: true });
    for (const [path, content] of Object.entries(files)) {
      mkdirSync(dirname(join(tree, path)), { recursive: true });
      writeFileSync(join(tree, path), content);
    }
    const zip = join(work, "src.zip");
    const tar = join(work, "src.tar");
    const tgz = join(work, "src.tar.gz");
    rmSync(zip, { force: true });
    execFileSync("zip", ["-q", "-r", zip, "."], { cwd: tree });
    execFileSync("tar", ["-cf", tar, "-C", tree, "."]);
    execFileSync("tar", ["-czf", tgz, "-C", tree, "."]);

    const reads: Record<string, string[]>[] = [];
    for (const [path, kind] of [[tree, "folder"], [zip, "archive"], [tar, "archive"], [tgz, "archive"]] as const) {
      const picked = await pickArchive(path, kind);
      const plan = planImport("src", picked.entries);
      // tar keeps only mail-like names, so its count of left-out files may be lower.
      expect({ ...shapeOf(plan), skipped: 0 }, path).toEqual({ ...shape, skipped: 0 });
      if (kind === "folder") expect(plan.skipped).toBe(shape.skipped);
      reads.push(await readAll(plan, picked.token));
      await transferIo.close(picked.token);
    }
    for (const r of reads.slice(1)) expect(r).toEqual(reads[0]);
    expect(Object.values(reads[0]).flat()).toHaveLength(messages);
  });

  it("imports loose corpus messages into this computer without a throw, one per file", async () => {
    const dir = join(CORPUS, "error_emails");
    const names = readdirSync(dir).filter((n) => n.endsWith(".eml"));
    const loose = join(work, "loose");
    mkdirSync(loose, { recursive: true });
    for (const n of names) copyFileSync(join(dir, n), join(loose, n));
    const picked = await pickArchive(loose, "folder");
    const plan = planImport(picked.name, picked.entries);
    const folder = plan.mailboxes[0].folders[0];
    const count = await engine.appendAll(LOCAL_ID, "Corpus", readPlanItems(folder, transferIo.reader(picked.token)));
    await transferIo.close(picked.token);
    expect(count).toBe(names.length);
    expect(await h.store.folderPage(LOCAL_ID, "Corpus", 0, 1000)).toHaveLength(names.length);
  });
});
