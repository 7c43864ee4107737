import { describe, expect, it } from "vitest";
import { parseListLine, parseSelect, parseStatus, type ListedFolder } from "./mailbox";
import { parseFetchLine, parseSearch } from "./messages";
import { capabilitiesIn, tokenize } from "./parser";
import type { ImapLine } from "./reader";

const line = (text: string, literals: string[] = []): ImapLine => ({ text, literals });

describe("tokenize", () => {
  it("keeps body sections with spaces inside one atom and finds literal markers", () => {
    expect(tokenize('(UID 4 BODY[HEADER.FIELDS (FROM TO)] {{LIT:0}} X "a \\"b\\"")')).toEqual([
      {
        kind: "list",
        items: [
          { kind: "atom", value: "UID" },
          { kind: "atom", value: "4" },
          { kind: "atom", value: "BODY[HEADER.FIELDS (FROM TO)]" },
          { kind: "literal", index: 0 },
          { kind: "atom", value: "X" },
          { kind: "string", value: 'a "b"' },
        ],
      },
    ]);
  });
});

describe("capabilitiesIn", () => {
  it.each([
    ["* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN idle] ready", ["IMAP4REV1", "AUTH=PLAIN", "IDLE"]],
    ["* CAPABILITY IMAP4rev1 MOVE", ["IMAP4REV1", "MOVE"]],
    ["A0002 OK [CAPABILITY IMAP4rev1 UIDPLUS] Logged in", ["IMAP4REV1", "UIDPLUS"]],
    ["* OK the CAPABILITY of nothing", []],
  ])("%s", (text, words) => expect(capabilitiesIn(text)).toEqual(words));
});

describe("parseListLine", () => {
  const cases: Array<[string, ImapLine, ListedFolder | null]> = [
    ["inbox by name", line('* LIST (\\HasNoChildren) "." "INBOX"'), { path: "INBOX", name: "INBOX", delimiter: ".", role: "inbox" }],
    ["special use", line('* LIST (\\HasNoChildren \\Sent) "/" "Archiv/Gesendet"'), { path: "Archiv/Gesendet", name: "Gesendet", delimiter: "/", role: "sent" }],
    ["path as literal", line('* LIST () "/" {{LIT:0}}', ['Weird "one"']), { path: 'Weird "one"', name: 'Weird "one"', delimiter: "/", role: null }],
    ["escapes undone", line('* LIST () "/" "a\\\\b \\"c\\""'), { path: 'a\\b "c"', name: 'a\\b "c"', delimiter: "/", role: null }],
    ["NIL delimiter", line("* LIST (\\Trash) NIL Deleted"), { path: "Deleted", name: "Deleted", delimiter: null, role: "trash" }],
    ["unquoted with spaces", line('* LIST () "." My Folder'), { path: "My Folder", name: "My Folder", delimiter: ".", role: null }],
    ["\\Noselect dropped", line('* LIST (\\Noselect \\HasChildren) "/" "[Gmail]"'), null],
    ["\\NonExistent dropped", line('* LIST (\\NonExistent) "/" "gone"'), null],
    ["not a LIST line", line("* OK hello"), null],
  ];
  it.each(cases)("%s", (_, input, expected) => expect(parseListLine(input)).toEqual(expected));
});

describe("folder numbers", () => {
  it("reads STATUS items by name, 0 and missing as null, not fooled by the mailbox name", () => {
    const lines = [line('* STATUS "MESSAGES 9" (MESSAGES 231 UIDNEXT 44292 UIDVALIDITY 0)')];
    expect(parseStatus(lines)).toEqual({ messages: 231, uidnext: 44292, uidvalidity: null, highestModseq: null });
  });

  it("reads SELECT numbers from response codes and EXISTS, and READ-ONLY from the tagged text", () => {
    const lines = [
      line("* 172 EXISTS"),
      line("* OK [UIDVALIDITY 3857529045] UIDs valid"),
      line("* OK [UIDNEXT 4392] Predicted next UID"),
      line("* OK [PERMANENTFLAGS (\\Deleted \\Seen \\*)] Limited"),
      line("* OK UIDNEXT 99 is not a code"),
    ];
    expect(parseSelect(lines, "[READ-ONLY] done")).toEqual({
      messages: 172,
      uidvalidity: 3857529045,
      uidnext: 4392,
      highestModseq: null,
      keywords: true,
      readOnly: true,
    });
    expect(parseSelect([line("* OK [PERMANENTFLAGS (\\Seen)] x")], "[READ-WRITE] ok").keywords).toBe(false);
    expect(parseSelect([], "ok").keywords).toBeNull();
  });
});

describe("parseFetchLine", () => {
  it("reads the items anywhere in the line and the body literal", () => {
    const fetched = parseFetchLine(
      line('* 12 FETCH (FLAGS (\\Seen $Label1) UID 34 INTERNALDATE "17-Jul-1996 02:44:25 -0700" RFC822.SIZE 4286 BODY[HEADER] {{LIT:0}})', [
        "Subject: UID 99\r\n\r\n",
      ]),
    );
    expect(fetched).toEqual({
      uid: 34,
      flags: ["\\Seen", "$Label1"],
      internalDate: "17-Jul-1996 02:44:25 -0700",
      size: 4286,
      raw: "Subject: UID 99\r\n\r\n",
      headersOnly: true,
    });
  });

  it("gives the body's bytes when the reader kept them, and empty text without a body", () => {
    const body = new Uint8Array([0xff, 0x00, 0x41]);
    const withBytes = parseFetchLine({ text: "* 1 FETCH (UID 5 BODY[] {{LIT:0}})", literals: ["\ufffd\u0000A"], bytes: [body] });
    expect(withBytes?.bytes).toEqual(body);
    expect(withBytes?.headersOnly).toBe(false);
    expect(parseFetchLine(line("* 1 FETCH (UID 6 FLAGS ())"))).toMatchObject({ uid: 6, raw: "", size: 0, flags: [] });
  });

  it.each(["* 1 FETCH (FLAGS (\\Seen))", "* 1 FETCH (UID 0)", "* 3 EXPUNGE", "* 1 FETCH UID 5"])("ignores %s", (text) => {
    expect(parseFetchLine(line(text))).toBeNull();
  });
});

describe("parseSearch", () => {
  it("keeps positive numbers of SEARCH lines only", () => {
    expect(parseSearch([line("* SEARCH 2 0 17 x 9"), line("* 4 EXISTS"), line("* SEARCH")])).toEqual([2, 17, 9]);
  });
});
