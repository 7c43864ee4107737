import { readFileSync } from "node:fs";
import { join, relative } from "node:path";
import { corpusFiles, corpusRoot } from "./testing/corpus";
import fc from "fast-check";
import { describe, expect, it } from "vitest";
import {
  baseSubject,
  decodeHeaderWords,
  findCalendarPart,
  htmlToPlainText,
  ingestMessage,
  makeSnippet,
  normaliseMessageId,
  parseAddressList,
  parseInternalDate,
  parseMime,
  referenceIds,
  roleByFolderName,
  threadKey,
} from "./ingest";
import type { FetchItem } from "./ingest";

const item = (over: Partial<FetchItem> = {}): FetchItem => ({
  uid: 7,
  flags: [],
  internalDate: null,
  size: 123,
  headersOnly: false,
  ...over,
});

/** A raw message from header and body lines, CRLF line ends. */
function raw(...lines: string[]): Uint8Array {
  return new TextEncoder().encode(lines.join("\r\n"));
}

/** Bytes given as latin1 text (for legacy 8-bit charsets). */
function latin1(text: string): Uint8Array {
  return Uint8Array.from(text, (c) => c.charCodeAt(0));
}

describe("decodeHeaderWords", () => {
  it.each([
    ["", ""],
    ["plain text", "plain text"],
    ["=?UTF-8?B?SGVsbG8=?= =?UTF-8?B?V29ybGQ=?=", "HelloWorld"],
    ["=?UTF-8?B?SGVsbG8?=", "Hello"], // padding missing (length 2 mod 4)
    ["=?UTF-8?B?SGVsbG8gV29ybA?=", "Hello Worl"], // 3 mod 4
    ["=?UTF-8?B?SGVsbG8hX?=", "Hello!"], // 1 mod 4: last character dropped
    ["=?utf-8?b?SGV s\tbG8=?=", "Hello"], // stray characters removed
    ["=?ISO-8859-1?Q?Caf=E9_au_lait?=", "Café au lait"],
    ["=?iso-8859-1?q?=e9t=E9?=", "été"],
    ["=?x-unknown-charset?Q?caf=C3=A9?=", "café"], // unknown label falls back to UTF-8
    ['=?"UTF-8"?Q?quoted_label?=', "quoted label"],
    ["Re: =?UTF-8?Q?na=C3=AFve?= idea", "Re: naïve idea"],
    ["=?UTF-8?B?4oKs?= and =?UTF-8?B?4oKs?=", "€ and €"], // text between words is kept
    // a character split across two words survives
    ["=?UTF-8?B?ww==?= =?UTF-8?B?qQ==?=", "é"],
    ["=?UTF-8?B?@@@@?=", ""], // undecodable data gives no bytes
    ["=?windows-1253?B?0/Xt3O305/Pn?=", "Συνάντηση"],
  ])("%j", (input, expected) => {
    expect(decodeHeaderWords(input)).toBe(expected);
  });
});

describe("parseAddressList", () => {
  it("splits at commas outside quotes and brackets and drops entries without @", () => {
    expect(parseAddressList('"Doe, Jane" <Jane.Doe@Example.COM>, bob@example.org, nobody')).toEqual([
      { name: "Doe, Jane", address: "jane.doe@example.com" },
      { name: null, address: "bob@example.org" },
    ]);
  });

  it.each([
    ['"A \\"quoted\\" name" <a@x.org>', [{ name: 'A "quoted" name', address: "a@x.org" }]],
    ["=?UTF-8?Q?J=C3=BCrgen?= <j@x.de>", [{ name: "Jürgen", address: "j@x.de" }]],
    ["<only@x.org>", [{ name: null, address: "only@x.org" }]],
    ['"" <empty@x.org>, , ', [{ name: null, address: "empty@x.org" }]],
    ["Weird <a@b, c>, d@e.f", [{ name: "Weird", address: "a@b, c" }, { name: null, address: "d@e.f" }]],
  ])("%s", (input, expected) => {
    expect(parseAddressList(input)).toEqual(expected);
  });
});

describe("htmlToPlainText", () => {
  it("drops hidden elements and comments, breaks lines at blocks, marks list items", () => {
    const html =
      "<html><head><title>T</title><style>p{color:red}</style></head><body>" +
      "<!-- hidden --><p>First&nbsp;para</p><div>Second<br/>line</div>" +
      "<ul><li>one</li><li>two</li></ul><script>alert(1)</script>" +
      "<p>&lt;b&gt; &amp;amp; &#x263A; &#9731; &QUOT;q&quot;</p></body></html>";
    expect(htmlToPlainText(html)).toBe("First para\nSecond\nline\n\n· one\n\n· two\n<b> &amp; ☺ ☃ \"q\"");
  });

  it("tidies white space: runs become one space, at most one blank line, lines trimmed", () => {
    expect(htmlToPlainText("  a \t\f b <p>x</p><p></p><p></p><p></p>   y  ")).toBe("a b x\n\ny");
  });

  it("survives references outside Unicode and unclosed hidden elements", () => {
    expect(htmlToPlainText("a&#x110000;b&#99999999999;c")).toBe("a\uFFFDb\uFFFDc");
    expect(htmlToPlainText("&#x0000000041;&#0000000066;")).toBe("AB");
    expect(htmlToPlainText("before<script>still text")).toBe("beforestill text");
    expect(htmlToPlainText("1 < 2 and 3 > 2")).toBe("1 < 2 and 3 > 2");
  });

  it("stays linear on many unclosed tags and hidden elements", () => {
    const hostile = "<script>".repeat(50000) + "<p".repeat(50000) + "<!--".repeat(50000);
    expect(typeof htmlToPlainText(hostile)).toBe("string");
  });
});

describe("makeSnippet", () => {
  it("returns short text with white space collapsed", () => {
    expect(makeSnippet("  Hello \n\n  world\t ")).toBe("Hello world");
  });

  it("cuts at the last word end past 60 % of the limit and adds an ellipsis", () => {
    const text = "word ".repeat(100);
    const snippet = makeSnippet(text);
    expect(snippet.endsWith("word\u2026")).toBe(true);
    expect(snippet.length).toBeLessThanOrEqual(201);
  });

  it("cuts hard when the last space is too early", () => {
    const text = "short " + "x".repeat(500);
    expect(makeSnippet(text)).toBe(("short " + "x".repeat(500)).slice(0, 200) + "\u2026");
  });

  it("reads only the start of a long text, with the same result as collapsing all of it", () => {
    // Long white space runs and surrogate pairs land on every side of the prefixes it reads.
    const piece = fc.constantFrom(
      ...["word", "x", " ", "\n\n", "\t", "\u00a0", "😀", " ".repeat(700), "\n".repeat(1500), "y".repeat(300)],
    );
    const whole = (text: string, limit: number) => {
      const flat = text.replace(/\s+/g, " ").trim();
      if (flat.length <= limit) return flat;
      let cut = flat.slice(0, limit);
      const lastCode = cut.charCodeAt(cut.length - 1);
      if (lastCode >= 0xd800 && lastCode <= 0xdbff) cut = cut.slice(0, -1);
      const space = cut.lastIndexOf(" ");
      if (space > limit * 0.6) cut = cut.slice(0, space);
      return cut.replace(/ +$/, "") + "\u2026";
    };
    fc.assert(
      fc.property(fc.array(piece, { maxLength: 40 }), fc.constantFrom(200, 10, 1, 600), (pieces, limit) => {
        const text = pieces.join("");
        expect(makeSnippet(text, limit)).toBe(whole(text, limit));
      }),
      { numRuns: 500 },
    );
  });
});

describe("identifiers and subjects", () => {
  it.each([
    ["  <abc@x.org>  ", "abc@x.org"],
    ["abc@x.org", "abc@x.org"],
    ["<first@x> <second@x>", "first@x"],
    ["< >", null],
    ["", null],
  ])("normaliseMessageId(%j)", (input, expected) => {
    expect(normaliseMessageId(input)).toBe(expected);
  });

  it("collects only bracketed reference ids in order", () => {
    expect(referenceIds("<a@x>\r\n <b@x> junk <c@x>")).toEqual(["a@x", "b@x", "c@x"]);
    expect(referenceIds("a@x b@x")).toEqual([]);
  });

  it("stays linear on hostile header values", () => {
    expect(baseSubject("Re: ".repeat(100000) + "end")).toBe("end");
    expect(normaliseMessageId("<".repeat(300000))).toBe("<".repeat(300000));
    expect(referenceIds("<a@x> " + "<".repeat(300000))).toEqual(["a@x"]);
    expect(decodeHeaderWords("=?a".repeat(100000)).length).toBe(300000);
  });

  it.each([
    ["Re: Re[2]: Budget", "Budget"],
    ["AW: WG:  Fwd: Plan   für  2026", "Plan für 2026"],
    ["ΑΠ: σχετ: Θέμα", "Θέμα"],
    ["Re : RE[12]:Done", "Done"],
    ["Regarding: the thing", "Regarding: the thing"],
    ["   ", ""],
  ])("baseSubject(%j)", (input, expected) => {
    expect(baseSubject(input)).toBe(expected);
  });
});

describe("threadKey precedence", () => {
  const base = { headers: [], to: [], cc: [], bcc: [], replyTo: [], attachments: [] };
  it.each([
    [
      "References wins over In-Reply-To",
      { references: "<one@x> <two@x> <three@x>", inReplyTo: "<other@x>", subject: "Re: hi" },
      "ref:one@x",
    ],
    ["In-Reply-To without References", { inReplyTo: "<parent@x>", subject: "Re: hi" }, "ref:parent@x"],
    [
      "subject and sender domain",
      { subject: "Re: Re[2]: Budget", messageId: "<m@x>", from: { name: "", address: "Ann@EXAMPLE.Org" } },
      "subj:example.org:budget",
    ],
    ["empty subject with Message-ID", { subject: "Re:", messageId: "<only@x>" }, "ref:only@x"],
    ["subject without sender", { subject: "Hello" }, "subj::hello"],
  ])("%s", (_label, fields, expected) => {
    expect(threadKey({ ...base, ...fields })).toBe(expected);
  });

  it("gives a fresh random key without subject or ids", () => {
    const a = threadKey(base);
    const b = threadKey(base);
    expect(a).toMatch(/^msg:[0-9a-f-]{36}$/);
    expect(a).not.toBe(b);
  });
});

describe("parseInternalDate", () => {
  it.each([
    [" 7-Feb-2026 09:05:00 +0200", "2026-02-07T07:05:00.000Z"],
    ["17-dec-2026 23:30:00 -0130", "2026-12-18T01:00:00.000Z"],
    ["01-JAN-2026 00:00:00", "2026-01-01T00:00:00.000Z"],
    ["Thu, 01 Jan 2026 10:00:00 GMT", "2026-01-01T10:00:00.000Z"],
  ])("%j", (input, iso) => {
    expect(parseInternalDate(input)?.toISOString()).toBe(iso);
  });

  it.each(["07-Foo-2026 09:05:00 +0200", "not a date", "", null])("%j gives null", (input) => {
    expect(parseInternalDate(input)).toBeNull();
  });
});

describe("roleByFolderName", () => {
  it.each([
    ["INBOX", "inbox"],
    ["INBOX.Sent Items", "sent"],
    ["Sent Messages", "sent"],
    ["[Gmail]/Sent Mail", "sent"],
    ["Gesendete Objekte", "sent"],
    ["Envoyés", "sent"],
    ["Drafts", "drafts"],
    ["INBOX/Entwürfe", "drafts"],
    ["Trash", "trash"],
    ["Deleted Items", "trash"],
    ["Deleted Messages", "trash"],
    ["Bin", "trash"],
    ["[Gmail]/Bin", "trash"],
    ["Papierkorb", "trash"],
    ["Junk E-mail", "junk"],
    ["Spam", "junk"],
    ["[Gmail]/All Mail", "archive"],
    ["Archive", "archive"],
    ["Archiv", "archive"],
    ["Notes", null],
    // Short words are whole words: these never become the Trash (whose contents expire).
    ["Binder", null],
    ["Deleted clients", null],
    ["Projects/Trash talk", null],
    ["Inboxes", null],
    ["Sentiment", null],
    ["Spammers list", null],
  ])("%j is %s", (path, role) => {
    expect(roleByFolderName(path)).toBe(role);
  });
});

const CALENDAR = "BEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\nUID:u1\r\nDTSTART:20260105T100000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";

describe("findCalendarPart", () => {
  const base = { headers: [], to: [], cc: [], bcc: [], replyTo: [] };
  const att = (mimeType: string, filename: string | null, text: string) => ({
    filename,
    mimeType,
    disposition: null,
    content: new TextEncoder().encode(text),
  });
  it("takes a text/calendar part first, else an .ics file", () => {
    expect(findCalendarPart({ ...base, attachments: [att("application/pdf", "a.pdf", "x"), att("TEXT/CALENDAR; x", null, CALENDAR)] })).toBe(CALENDAR);
    expect(findCalendarPart({ ...base, attachments: [att("application/octet-stream", "invite.ICS", CALENDAR)] })).toBe(CALENDAR);
  });

  it("falls back to the .ics file when the calendar part holds no calendar", () => {
    const parts = [att("text/calendar", null, "garbage"), att("application/octet-stream", "x.ics", CALENDAR)];
    expect(findCalendarPart({ ...base, attachments: parts })).toBe(CALENDAR);
    expect(findCalendarPart({ ...base, attachments: [att("text/calendar", null, "garbage")] })).toBeNull();
  });
});

describe("ingestMessage", () => {
  it("fills the row, the folded search texts and the received time", async () => {
    const msg = raw(
      "From: =?UTF-8?Q?Ren=C3=A9e?= <Renee@Example.COM>",
      "To: Ann <ann@x.org>, Team: Bob <bob@x.org>, carl@x.org;, dee@x.org",
      "Cc: <cc@x.org>",
      "Reply-To: replies@x.org",
      "Subject: =?UTF-8?Q?R=C3=A9sum=C3=A9?= update",
      "Message-ID: <abc@x.org>",
      "Date: Thu, 01 Jan 2026 10:00:00 +0200",
      "Content-Type: text/plain; charset=utf-8",
      "",
      "Crème brûlée for everyone.",
    );
    const r = await ingestMessage(msg, item({ flags: ["\\SEEN", "\\Flagged", "$Forwarded"], size: 999 }));
    expect(r.row).toMatchObject({
      uid: 7,
      message_id: "abc@x.org",
      in_reply_to: null,
      references: [],
      thread_key: "subj:example.com:résumé update",
      subject: "Résumé update",
      from_name: "Renée",
      from_address: "renee@example.com",
      snippet: "Crème brûlée for everyone.",
      has_attachments: false,
      attachments: [],
      seen: true,
      flagged: true,
      answered: false,
      draft: false,
      size: 999,
    });
    // The group takes index 1 and is left out; positions count within each header.
    expect(r.row.recipients).toEqual([
      { kind: "to", name: "Ann", address: "ann@x.org", position: 0 },
      { kind: "to", name: null, address: "dee@x.org", position: 2 },
      { kind: "cc", name: null, address: "cc@x.org", position: 0 },
      { kind: "reply_to", name: null, address: "replies@x.org", position: 0 },
    ]);
    expect({ ...r.search, body: r.search.body.trim() }).toEqual({
      subject: "resume update",
      people: "renee renee@example.com ann ann@x.org dee@x.org cc@x.org replies@x.org",
      body: "creme brulee for everyone.",
    });
    expect(new Date(r.date).toISOString()).toBe("2026-01-01T08:00:00.000Z");
    expect(r.invite).toBeNull();
  });

  it("prefers INTERNALDATE, then Date, then the current time", async () => {
    const dated = raw("Subject: x", "Date: Thu, 01 Jan 2026 10:00:00 +0000", "", "b");
    const r1 = await ingestMessage(dated, item({ internalDate: " 7-Feb-2026 09:05:00 +0200" }));
    expect(new Date(r1.date).toISOString()).toBe("2026-02-07T07:05:00.000Z");
    const r2 = await ingestMessage(dated, item({ internalDate: "garbage" }));
    expect(new Date(r2.date).toISOString()).toBe("2026-01-01T10:00:00.000Z");
    for (const undated of [raw("Subject: x", "", "b"), raw("Subject: x", "Date: someday soon", "", "b")]) {
      const before = Date.now();
      const r3 = await ingestMessage(undated, item());
      expect(r3.date).toBeGreaterThanOrEqual(before);
      expect(r3.date).toBeLessThanOrEqual(Date.now());
    }
  });

  it("reads a nested multipart with a related picture and a file", async () => {
    const msg = raw(
      "From: a@x.org",
      "Subject: nested",
      "Content-Type: multipart/mixed; boundary=outer",
      "",
      "--outer",
      "Content-Type: multipart/alternative; boundary=alt",
      "",
      "--alt",
      "Content-Type: text/plain; charset=utf-8",
      "",
      "Plain body",
      "--alt",
      "Content-Type: multipart/related; boundary=rel",
      "",
      "--rel",
      "Content-Type: text/html; charset=utf-8",
      "",
      '<p>Html body <img src="cid:pic@x"></p>',
      "--rel",
      "Content-Type: image/png",
      "Content-Transfer-Encoding: base64",
      "Content-ID: <pic@x>",
      "Content-Disposition: inline",
      "",
      "iVBORw0KGgo=",
      "--rel--",
      "--alt--",
      "--outer",
      "Content-Type: application/pdf; name=report.pdf",
      "Content-Transfer-Encoding: base64",
      "Content-Disposition: attachment",
      "",
      "JVBERi0xLjQK",
      "--outer--",
      "",
    );
    const r = await ingestMessage(msg, item());
    expect(r.row.snippet).toBe("Plain body");
    expect(r.row.has_attachments).toBe(true);
    expect(r.row.attachments).toEqual([
      { part_id: "0", name: "attachment-1", mime_type: "image/png", size_bytes: 8, content_id: "pic@x", inline: true },
      { part_id: "1", name: "report.pdf", mime_type: "application/pdf", size_bytes: 9, content_id: null, inline: false },
    ]);
  });

  it("counts a picture as an attachment only when it is not marked inline", async () => {
    const picture = (disposition: string[]) =>
      raw(
        "Content-Type: multipart/mixed; boundary=b",
        "",
        "--b",
        "Content-Type: text/plain",
        "",
        "hi",
        "--b",
        "Content-Type: image/gif",
        "Content-Transfer-Encoding: base64",
        ...disposition,
        "",
        "R0lGODlh",
        "--b--",
      );
    expect((await ingestMessage(picture(["Content-Disposition: INLINE"]), item())).row.has_attachments).toBe(false);
    expect((await ingestMessage(picture([]), item())).row.has_attachments).toBe(true);
  });

  it("adds an inline forwarded message to the body and its files to the list", async () => {
    const msg = raw(
      "Subject: Fwd: inner",
      "Content-Type: multipart/mixed; boundary=b",
      "",
      "--b",
      "Content-Type: text/plain",
      "",
      "See below.",
      "--b",
      "Content-Type: message/rfc822",
      "",
      "Subject: inner",
      "Content-Type: multipart/mixed; boundary=c",
      "",
      "--c",
      "Content-Type: text/plain",
      "",
      "Inner words here.",
      "--c",
      "Content-Type: text/csv; name=data.csv",
      "Content-Disposition: attachment",
      "",
      "a,b",
      "--c--",
      "--b--",
    );
    const r = await ingestMessage(msg, item());
    expect(r.search.body).toContain("see below.");
    expect(r.search.body).toContain("inner words here.");
    expect(r.row.attachments.map((a) => a.name)).toEqual(["data.csv"]);
  });

  it.each([
    [
      "ISO-8859-7 quoted-printable",
      raw("Content-Type: text/plain; charset=iso-8859-7", "Content-Transfer-Encoding: quoted-printable", "", "=E3=E5=E9=DC =F3=EF=F5"),
      "γειά σου",
    ],
    [
      "8-bit windows-1251",
      latin1("Content-Type: text/plain; charset=windows-1251\r\nContent-Transfer-Encoding: 8bit\r\n\r\n\xcf\xf0\xe8\xe2\xe5\xf2, 5"),
      "Привет, 5",
    ],
    [
      "format=flowed unwrapped",
      raw("Content-Type: text/plain; charset=utf-8; format=flowed", "", "This line is ", "flowed on.", "Hard break."),
      "This line is flowed on.\nHard break.",
    ],
    [
      "HTML only: text comes from the HTML",
      raw("Content-Type: text/html; charset=utf-8", "", "<div>Only <b>html</b></div><p>second</p>"),
      "Only html\nsecond",
    ],
  ])("body text: %s", async (_label, msg, expected) => {
    const parsed = await parseMime(msg);
    const r = await ingestMessage(msg, item());
    expect((parsed.text ?? "").trim() || htmlToPlainText(parsed.html ?? "")).toBe(expected);
    expect(r.row.snippet).toBe(makeSnippet(expected));
  });

  it("decodes RFC 2231 and encoded-word file names", async () => {
    const part = (disposition: string) => [
      "--b",
      "Content-Type: application/octet-stream",
      `Content-Disposition: ${disposition}`,
      "",
      "data",
    ];
    const msg = raw(
      "Content-Type: multipart/mixed; boundary=b",
      "",
      ...part("attachment; filename*=UTF-8''%CE%B1%CE%B2%CE%B3.txt"),
      ...part("attachment; filename*0*=UTF-8''long%20; filename*1=name.txt"),
      ...part('attachment; filename="=?UTF-8?B?0J/RgNC40LLQtdGCLmRvYw==?="'),
      ...part("attachment"),
      "--b--",
    );
    const r = await ingestMessage(msg, item());
    expect(r.row.attachments.map((a) => a.name)).toEqual(["αβγ.txt", "long name.txt", "Привет.doc", "attachment-4"]);
  });

  it("keeps the header fields of a header-only fetch but no body", async () => {
    const msg = raw("From: a@x.org", "Subject: big one", "Content-Type: multipart/mixed; boundary=b", "", "");
    const r = await ingestMessage(msg, item({ headersOnly: true }));
    expect(r.row).toMatchObject({ subject: "big one", from_address: "a@x.org", snippet: "", attachments: [] });
    expect(r.search.body).toBe("");
    // A whole message fetched as header-only still keeps no body.
    const full = raw("Subject: s", "", "Body text");
    const r2 = await ingestMessage(full, item({ headersOnly: true }));
    expect([r2.row.snippet, r2.search.body]).toEqual(["", ""]);
  });

  it("reads the invitation of a calendar part and ignores a broken one", async () => {
    const withCalendar = (ics: string) =>
      raw(
        "Subject: Meeting",
        "Content-Type: multipart/alternative; boundary=b",
        "",
        "--b",
        "Content-Type: text/plain",
        "",
        "Join us",
        "--b",
        "Content-Type: text/calendar; method=REQUEST; charset=utf-8",
        "",
        ics,
        "--b--",
      );
    const r = await ingestMessage(withCalendar(CALENDAR), item());
    expect(r.invite).toMatchObject({ uid: "u1", method: "REQUEST", starts_at: "2026-01-05T10:00:00.000Z" });
    const broken = await ingestMessage(withCalendar("BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nSUMMARY:no uid\r\nEND:VEVENT"), item());
    expect(broken.invite).toBeNull();
  });

  it("cuts the search body at 65536 characters", async () => {
    const r = await ingestMessage(raw("Subject: long", "", "a".repeat(70000)), item());
    expect(r.search.body.length).toBe(65536);
  });

  it("still gives a row for a message the parser refuses", async () => {
    // Deeper nesting than the parser accepts.
    const lines = ["From: deep@x.org", "Subject: deep", "Content-Type: multipart/mixed; boundary=b0", ""];
    for (let i = 1; i <= 300; i++) lines.push(`--b${i - 1}`, `Content-Type: multipart/mixed; boundary=b${i}`, "");
    await expect(parseMime(raw(...lines))).rejects.toThrow();
    const r = await ingestMessage(raw(...lines), item());
    expect(r.row).toMatchObject({ subject: "deep", from_address: "deep@x.org" });
  });

  it("never throws on arbitrary bytes", async () => {
    const fc = await import("fast-check");
    await fc.assert(
      fc.asyncProperty(fc.uint8Array({ maxLength: 2000 }), async (bytes) => {
        const r = await ingestMessage(bytes, item());
        expect(typeof r.row.thread_key).toBe("string");
      }),
      { numRuns: 200 },
    );
  });
});

describe("real-world corpus", () => {
  const root = corpusRoot;
  const files = corpusFiles();

  it("ingests every file without throwing", async () => {
    expect(files.length).toBeGreaterThan(50);
    for (const file of files) {
      const r = await ingestMessage(new Uint8Array(readFileSync(file)), item());
      expect(r.row.thread_key, relative(root, file)).toBeTruthy();
      expect(Number.isFinite(r.date), relative(root, file)).toBe(true);
    }
  });

  it.each([
    ["plain_emails/raw_email.eml", { subject: "NOTE: 한국말로 하는 것", from_address: "jamis@37signals.com" }, []],
    ["multi_charset/japanese_iso_2022.eml", { subject: "まみむめも", from_name: "Mikel Lindsaar" }, []],
    ["multi_charset/japanese_attachment.eml", { subject: "testing" }, ["てすと.txt"]],
    ["attachment_emails/attachment_nonascii_filename.eml", { has_attachments: true }, ["ciële.txt"]],
    ["attachment_emails/attachment_with_quoted_filename.eml", { subject: "Eelanalüüsi päring" }, ["Eelanalüüsi päring.jpg"]],
    ["attachment_emails/attachment_pdf.eml", { subject: "Another PDF with 🎉 Unicode chars in it 🍿" }, ["broken.pdf"]],
    ["mime_emails/raw_email7.eml", { from_address: "foo@example.com" }, ["test.rb", "test.pdf", "smime.p7s"]],
    ["error_emails/bad_encoded_subject.eml", {}, []],
  ])("%s", async (file, fields, names) => {
    const r = await ingestMessage(new Uint8Array(readFileSync(join(root, file))), item());
    expect(r.row).toMatchObject(fields);
    expect(r.row.attachments.map((a) => a.name)).toEqual(names);
  });

  it("falls back to the current time for an unreadable Date header", async () => {
    const before = Date.now();
    for (const file of ["error_emails/bad_date_header.eml", "error_emails/bad_date_header2.eml"]) {
      const r = await ingestMessage(new Uint8Array(readFileSync(join(root, file))), item());
      expect(r.date).toBeGreaterThanOrEqual(before);
    }
  });
});
