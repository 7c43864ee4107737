import { describe, expect, it } from "vitest";
import { mentionsAttachment, outboxFileName, sendLaterPresets, sendPrefs, sizeProblem, typedPart } from "./composeRules";

describe("mentionsAttachment", () => {
  it.each([
    ["see the attached report", true],
    ["I am ATTACHING it", true],
    ["Attachments: two", true],
    ["the enclosed form", true],
    ["Please find the notes", true],
    ["see the PDF", true],
    ["see the documents", true],
    ["an attaché case", false],
    ["the reattached wheel", false],
    ["please, find it", false],
    ["Σας στέλνω το συνημμένο αρχείο", true],
    ["Επισυνάπτω την προσφορά", true],
    ["η επισύναψη λείπει", true],
    ["Σας στέλνουμε τα έγγραφα", true],
    ["Σας αποστέλλω το αρχείο", true],
    ["ασυνημμενο", false],
    ["Τα λέμε αύριο", false],
    ["> see the attached report\nthanks", false],
    ["   > quoted attachment", false],
    ["On Mon, 3 Jun 2024, Ann <a@x.org> wrote:\nthanks", false],
    ["Στις Δευ 3 Ιουν, η Άννα έγραψε: \nευχαριστώ", false],
    ["thanks\n-- \nsee the attached terms", false],
    ["thanks\n---------- Forwarded message ----------\nattached", false],
    ["thanks\n-----Original Message-----\nattached", false],
    ["thanks\n--\nattached", true],
  ])("%j → %s", (text, want) => {
    expect(mentionsAttachment(text)).toBe(want);
  });
});

describe("sendLaterPresets", () => {
  const show = (d: Date) => sendLaterPresets(d).map((p) => `${p.label} = ${new Date(p.at).toString().slice(0, 21)}`);
  it.each([
    ["a Friday afternoon", new Date(2026, 11, 18, 15, 30), ["Tonight at 21:00 = Fri Dec 18 2026 21:00", "Tomorrow at 08:00 = Sat Dec 19 2026 08:00", "Monday at 08:00 = Mon Dec 21 2026 08:00"]],
    ["a Saturday night", new Date(2026, 11, 19, 22, 5), ["Tomorrow at 08:00 = Sun Dec 20 2026 08:00", "Monday at 08:00 = Mon Dec 21 2026 08:00"]],
    ["a Wednesday at 20:59", new Date(2026, 11, 16, 20, 59), ["Tonight at 21:00 = Wed Dec 16 2026 21:00", "Tomorrow at 08:00 = Thu Dec 17 2026 08:00"]],
    ["a Saturday that ends a month", new Date(2026, 0, 31, 21, 0), ["Tomorrow at 08:00 = Sun Feb 01 2026 08:00", "Monday at 08:00 = Mon Feb 02 2026 08:00"]],
  ])("%s", (_name, now, want) => {
    expect(show(now)).toEqual(want);
  });
});

describe("sizes, names and fields", () => {
  const MiB = 1024 * 1024;
  it.each([
    [10 * MiB, 16 * MiB, 1, "The attachments and pictures come to 26.0 MB; most mail servers refuse more than 25 MB."],
    [26 * MiB, 0, 2, "The attachments come to 26.0 MB; most mail servers refuse more than 25 MB."],
    [0, 26 * MiB, 0, "The pictures come to 26.0 MB; most mail servers refuse more than 25 MB."],
    [25 * MiB, 0, 1, null],
  ])("sizeProblem(%d, %d, %d)", (files, pictures, n, want) => {
    expect(sizeProblem(files, pictures, n)).toBe(want);
  });

  it.each([
    [0, "report.pdf", "0-report.pdf"],
    [2, "a/b\\c\u0007d\n.txt", "2-a_b_c_d_.txt"],
    [1, "α".repeat(80), `1-${"α".repeat(50)}`],
    [3, `${"x".repeat(99)}€`, `3-${"x".repeat(99)}`],
    [4, "😀".repeat(30), `4-${"😀".repeat(25)}`],
  ])("outboxFileName(%d, …)", (index, name, want) => {
    expect(outboxFileName(index, name)).toBe(want);
  });

  it.each([
    ["ann@x.org, bo", { start: 11, part: "bo" }],
    ['"Lee, Ann" <a@x.org>; "Sm', { start: 22, part: '"Sm' }],
    ['"Lee, An', { start: 0, part: '"Lee, An' }],
    ["", { start: 0, part: "" }],
  ])("typedPart(%j)", (text, want) => {
    expect(typedPart(text)).toEqual(want);
  });

  it.each([
    [null, 10],
    [{ undoSeconds: 0 }, 0],
    [{ undoSeconds: 30, other: 1 }, 30],
    [{ undoSeconds: 7 }, 10],
  ])("sendPrefs(%j).undoSeconds = %d", (stored, want) => {
    expect(sendPrefs(stored).undoSeconds).toBe(want);
  });
});
