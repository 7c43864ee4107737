import { describe, expect, it } from "vitest";
import {
  MboxReader,
  exportFileName,
  exportFolderPath,
  fromLatin1,
  latin1,
  maildirFolderName,
  maildirNameDate,
  maildirUniqueName,
  mboxFromLine,
  mboxFromLineDate,
  mboxStatusFlags,
  readEmlx,
  readMaildirFlags,
  readMbox,
  readPlanItems,
  scanMaildirs,
  toCrlf,
  writeMboxMessage,
  type PlanItem,
  type ReadFn,
} from "./layouts";

const enc = (s: string) => new TextEncoder().encode(s);
const ascii = (b: Uint8Array) => latin1(b);

describe("Maildir names", () => {
  it.each([
    ["1700000000.M1P2.host:2,FRS", { seen: true, flagged: true, answered: true, draft: false, trashed: false }],
    ["1700000000.M1P2.host!2,FRS", { seen: true, flagged: true, answered: true, draft: false, trashed: false }],
    ["1700000000.M1P2.host;2,DS", { seen: true, flagged: false, answered: false, draft: true, trashed: false }],
    ["1700000000.M1P2.host:2,frs", { seen: false, flagged: false, answered: false, draft: false, trashed: false }],
    ["1700000000.M1P2.host:2,ST", { seen: true, flagged: false, answered: false, draft: false, trashed: true }],
    ["1700000000.M1P2.host:2,S,x", { seen: false, flagged: false, answered: false, draft: false, trashed: false }],
    ["1700000000.M1P2.host", { seen: false, flagged: false, answered: false, draft: false, trashed: false }],
  ])("flags of %s", (name, flags) => expect(readMaildirFlags(name)).toEqual(flags));

  it.each([
    ["1700000000.M1P2.host", 1_700_000_000_000],
    ["123456789.x", 123_456_789_000],
    ["12345678.x", null],
    ["1700000000", null],
    ["abc.1700000000.x", null],
  ])("date of %s", (name, date) => expect(maildirNameDate(name)).toBe(date));

  it("finds messages, Maildir++ subfolders and skips tmp and dot files", () => {
    expect(
      scanMaildirs([
        "cur/1:2,S",
        "new/2",
        "tmp/3",
        "cur/.hidden",
        ".Sent/cur/4",
        ".INBOX/cur/5",
        ".inbox/new/6",
        ".Work.2024/cur/7",
        ".&AMk-t&AOk-/cur/8",
        "mail/example.com/bob/Maildir/cur/9",
        "CUR/10",
      ]),
    ).toEqual([
      { root: "", folder: "INBOX", path: "cur/1:2,S" },
      { root: "", folder: "INBOX", path: "new/2" },
      { root: "", folder: "Sent", path: ".Sent/cur/4" },
      { root: "", folder: "INBOX", path: ".INBOX/cur/5" },
      { root: "", folder: "INBOX", path: ".inbox/new/6" },
      { root: "", folder: "Work/2024", path: ".Work.2024/cur/7" },
      { root: "", folder: "Été", path: ".&AMk-t&AOk-/cur/8" },
      { root: "mail/example.com/bob/Maildir", folder: "INBOX", path: "mail/example.com/bob/Maildir/cur/9" },
    ]);
  });

  it.each([
    ["INBOX", "/", false, ""],
    ["inbox", ".", true, ""],
    ["INBOX/Work/2024.1", "/", false, ".Work.2024_1"],
    ["INBOX.Lists", ".", true, ".Lists"],
    ["Été", "/", false, ".&AMk-t&AOk-"],
    ["&AMk-t&AOk-", "/", true, ".&AMk-t&AOk-"],
    ["Archive", null, false, ".Archive"],
  ])("Maildir++ name of %s (%s, wire %s)", (path, delimiter, wire, name) => expect(maildirFolderName(path, delimiter, wire)).toBe(name));

  it("writes unique names that read back as their date and flags", () => {
    const a = maildirUniqueName(1_700_000_000_999, 2048, { seen: true, answered: true });
    const b = maildirUniqueName(1_700_000_000_999, 2048, { seen: true, answered: true });
    expect(a).toMatch(/^1700000000\.M\d{6}P\d{1,6}\.varnoke,S=2048:2,RS$/);
    expect(a).not.toBe(b);
    expect(maildirNameDate(a)).toBe(1_700_000_000_000);
    expect(readMaildirFlags(a)).toMatchObject({ seen: true, answered: true, flagged: false });
  });
});

describe("mbox", () => {
  it.each([
    ["From a@b Tue Nov 14 22:13:20 2023", Date.UTC(2023, 10, 14, 22, 13, 20)],
    ["From a@b  Mon Jan  1 00:00:00 2024", Date.UTC(2024, 0, 1)],
    ["From someone Sat, 1 Jan 2024", null],
    ["From a@b Xyz Foo 14 22:13:20 2023", null],
    ["From a@b", null],
  ])("From_ date of %s", (line, date) => expect(mboxFromLineDate(line)).toBe(date));

  it.each([
    ["Status: RO", { flags: { seen: true }, deleted: false }],
    ["Status: O", { flags: {}, deleted: false }],
    ["X-Status: AF", { flags: { answered: true, flagged: true }, deleted: false }],
    ["X-Status: D", { flags: {}, deleted: true }],
    ["X-Mozilla-Status: 0009", { flags: { seen: true }, deleted: true }],
    ["Status: RO\nX-Mozilla-Status: 0000", { flags: {}, deleted: false }],
    ["X-Mozilla-Status: 0006", { flags: { answered: true, flagged: true }, deleted: false }],
    ["X-Mozilla-Status: zz\nStatus: R", { flags: { seen: true }, deleted: false }],
    ["status: R\nStatus: O", { flags: { seen: true }, deleted: false }],
  ])("status header %j", (header, want) => expect(mboxStatusFlags(header)).toEqual(want));

  const file = [
    "junk before the first message",
    "From a@b Tue Nov 14 22:13:20 2023",
    "Subject: one",
    "",
    "From here on, no date: stays",
    ">From quoted once",
    ">>From quoted twice",
    "text",
    "From inside Tue Nov 14 22:13:20 2023",
    "",
    "",
    "From c@d Wed Nov 15 10:00:00 2023",
    "Subject: two",
    "X-Status: D",
    "",
    "gone",
    "",
    "From e@f Thu Nov 16 10:00:00 2023",
    "",
  ].join("\n");

  it("splits at dated From_ lines after an empty line, unquotes one '>' and drops empty messages", () => {
    const got = [...readMbox(fromLatin1(file))];
    expect(got.map((m) => [ascii(m.bytes), m.date, m.deleted])).toEqual([
      [
        "Subject: one\r\n\r\nFrom here on, no date: stays\r\nFrom quoted once\r\n>From quoted twice\r\ntext\r\nFrom inside Tue Nov 14 22:13:20 2023\r\n",
        Date.UTC(2023, 10, 14, 22, 13, 20),
        false,
      ],
      ["Subject: two\r\nX-Status: D\r\n\r\ngone\r\n", Date.UTC(2023, 10, 15, 10), true],
    ]);
  });

  it("reads the same messages whatever the windows it is fed in", () => {
    const bytes = fromLatin1(file.replaceAll("\n", "\r\n"));
    const whole = [...readMbox(bytes)].map((m) => ascii(m.bytes));
    for (const size of [1, 2, 3, 7, 64]) {
      const reader = new MboxReader();
      const got = [];
      for (let i = 0; i < bytes.length; i += size) got.push(...reader.push(bytes.subarray(i, i + size)));
      got.push(...reader.end());
      expect(got.map((m) => ascii(m.bytes))).toEqual(whole);
    }
  });

  it("writes From_ lines in UTC with a space-padded day", () => {
    expect(mboxFromLine("MAILER-DAEMON", 1_700_000_000_000)).toBe("From MAILER-DAEMON Tue Nov 14 22:13:20 2023");
    expect(mboxFromLine(" a b@c ", Date.UTC(2024, 0, 5, 1, 2, 3))).toBe("From ab@c Fri Jan  5 01:02:03 2024");
    expect(mboxFromLine("  ", 0)).toBe("From MAILER-DAEMON Thu Jan  1 00:00:00 1970");
  });

  it("quotes From lines, replaces the status fields at the end of the header", () => {
    const message = enc(
      "Status: O\r\n continued\r\nSubject: s\r\nX-Status: A\r\nX-Mozilla-Status: 0001\r\nX-Mozilla-Status2: 0\r\n\r\nFrom me\r\n>From you\r\n>>From them\r\n",
    );
    const out = ascii(writeMboxMessage(message, { sender: "a@b", date: 1_700_000_000_000, flags: { seen: true, flagged: true } }));
    expect(out).toBe(
      "From a@b Tue Nov 14 22:13:20 2023\nSubject: s\nStatus: RO\nX-Status: F\n\n>From me\n>>From you\n>>>From them\n\n",
    );
    expect(out.match(/^Status: /gm)).toHaveLength(1);
  });

  it("keeps every byte value through import, export and import again", () => {
    const all = Array.from({ length: 256 }, (_, i) => i).filter((b) => b !== 10 && b !== 13);
    const body = new Uint8Array([...enc("Subject: bytes\r\n\r\n"), ...all, 13, 10, 13, 65, 13, 10]);
    const mbox = new Uint8Array([...enc("From x Tue Nov 14 22:13:20 2023\n"), ...body]);
    const [first] = [...readMbox(mbox)];
    const again = [...readMbox(writeMboxMessage(first.bytes, { sender: "x", date: first.date!, flags: first.flags }))];
    expect(again).toHaveLength(1);
    const stripped = ascii(again[0].bytes).replace(/Status: O\r\n/, "");
    expect(stripped).toBe(ascii(first.bytes));
    expect(new Set(again[0].bytes)).toEqual(new Set([...all, 10, 13]));
  });
});

describe("single files", () => {
  it.each([
    ["a\nb\r\nc\n", "a\r\nb\r\nc\r\n"],
    ["\nx", "\r\nx"],
    ["a\r\nb", "a\r\nb"],
    ["", ""],
  ])("toCrlf %j", (from, to) => expect(ascii(toCrlf(enc(from)))).toBe(to));

  const plist = (flags: string, date: string) =>
    `<?xml version="1.0"?><plist><dict><key>date-received</key><${date.includes(".") ? "real" : "integer"}>${date}</${date.includes(".") ? "real" : "integer"}><key>flags</key><integer>${flags}</integer></dict></plist>`;

  it.each([
    ["a length, message and property list", `17 \nSubject: x\n\nbody\n${plist("85", "1700000000")}`, "Subject: x\r\n\r\nbody\r\n", { seen: true, answered: true, flagged: true, draft: true }, 1_700_000_000_000],
    ["a real date", `6\nabcde\n${plist("0", "1700000000.5")}`, "abcde\r\n", {}, 1_700_000_000_500],
    ["no property list", "6\nabcde\n", "abcde\r\n", {}, null],
    ["a first line that is no number", "Subject: x\n\nbody", "Subject: x\r\n\r\nbody", {}, null],
    ["no line break", "123", "123", {}, null],
    ["a length past the end", "500\nSubject: short\n", "Subject: short\r\n", {}, null],
  ])(".emlx with %s", (_, file, bytes, flags, date) => {
    const item = readEmlx(enc(file));
    expect([ascii(item.bytes), item.flags, item.date]).toEqual([bytes, flags, date]);
  });
});

describe("reading a plan folder", () => {
  const files: Record<string, string> = {
    "cur/1700000000.M1P1.h:2,S": "Subject: a\n\nx\n",
    "cur/1700000001.M1P1.h:2,ST": "Subject: trashed\n\n",
    "one.eml": "Subject: b\n\n",
    "two.emlx": "3\nabc",
    Inbox: "From a Tue Nov 14 22:13:20 2023\nSubject: c\n\nFrom b Tue Nov 14 22:13:21 2023\nX-Status: D\n\n",
    "notes.txt": "Just some text\n",
  };
  const reads: string[] = [];
  const read: ReadFn = async (path, range) => {
    reads.push(range ? `${path}@${range.offset}` : path);
    const bytes = enc(files[path]);
    return range ? bytes.subarray(range.offset, range.offset + range.length) : bytes;
  };
  const item = (path: string, kind: PlanItem["kind"]): PlanItem => ({ path, kind, size: files[path].length });

  it("yields each kind's messages, leaving out trashed, deleted and mbox files without a From_ start", async () => {
    const items = [item("cur/1700000000.M1P1.h:2,S", "maildir"), item("cur/1700000001.M1P1.h:2,ST", "maildir"), item("one.eml", "eml"), item("two.emlx", "emlx"), item("Inbox", "mbox"), item("notes.txt", "mbox")];
    const got = [];
    for await (const m of readPlanItems({ items }, read)) got.push([ascii(m.bytes), m.flags, m.date]);
    expect(got).toEqual([
      ["Subject: a\r\n\r\nx\r\n", { seen: true, flagged: false, answered: false, draft: false }, 1_700_000_000_000],
      ["Subject: b\r\n\r\n", {}, null],
      ["abc", {}, null],
      ["Subject: c\r\n", {}, Date.UTC(2023, 10, 14, 22, 13, 20)],
    ]);
    expect(reads.filter((r) => r.startsWith("Inbox"))).toEqual(["Inbox@0"]);
  });

  it.each([
    ["a binary file", new Uint8Array(Array.from({ length: 4096 }, (_, i) => (i * 7919) % 256))],
    ["an mbox without From_ lines", enc("Subject: x\n\nbody\n")],
    ["From_ lines without dates", enc("From someone\nSubject: x\n\nFrom nobody\n")],
    ["only a From_ line", enc("From a Tue Nov 14 22:13:20 2023\n\n\n")],
    ["an empty file", new Uint8Array(0)],
  ])("reads nothing, and throws nothing, from %s read as an mbox", async (_, bytes) => {
    const got = [];
    const one: ReadFn = async (_path, range) => (range ? bytes.subarray(range.offset, range.offset + range.length) : bytes);
    for await (const m of readPlanItems({ items: [{ path: "x", kind: "mbox", size: bytes.length }] }, one)) got.push(m);
    expect(got).toEqual([]);
  });

  it("ends with the read's error", async () => {
    const failing: ReadFn = async () => {
      throw new Error("disk gone");
    };
    const run = async () => {
      for await (const _ of readPlanItems({ items: [item("one.eml", "eml")] }, failing));
    };
    await expect(run()).rejects.toThrow("disk gone");
  });
});

describe("export names", () => {
  it.each([
    ['a/b\\c:d*e?f"g<h>i|j', "a b c d e f g h i j"],
    ["  tabs\t\tand\u0001 controls  ", "tabs and controls"],
    ["", "message"],
    ["///", "message"],
    ["..", "message"],
    ["x".repeat(100), "x".repeat(80)],
    [`${"x".repeat(79)}😀tail`, `${"x".repeat(79)}😀`],
    [`${"😀".repeat(81)}`, "😀".repeat(80)],
  ])("exportFileName %j", (text, name) => expect(exportFileName(text)).toBe(name));

  it("never leaves a lone surrogate", () => {
    const name = exportFileName(`${"x".repeat(79)}\ud83d`);
    expect(() => encodeURIComponent(name)).not.toThrow();
  });

  it.each([
    ["INBOX.Work.&AMk-t&AOk-", ".", true, "INBOX/Work/Été"],
    ["Work/a:b", "/", false, "Work/a b"],
    ["a.b", null, false, "a.b"],
  ])("exportFolderPath %s", (path, delimiter, decode, out) => expect(exportFolderPath(path, delimiter, decode)).toBe(out));
});
