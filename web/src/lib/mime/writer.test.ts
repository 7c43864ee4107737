import fc from "fast-check";
import PostalMime from "postal-mime";
import { describe, expect, it } from "vitest";
import {
  addressHeader,
  attachmentType,
  encodeHeaderText,
  encodeQuotedPrintable,
  extractInlineImages,
  formatAddress,
  makeMessageId,
  newBoundary,
  trimReferences,
  writeMime,
} from "./writer";
import type { ComposedMessage } from "./writer";

const B = "=_Varnoke_abcdefghijklmnopqrstuvwx";

function message(over: Partial<ComposedMessage> = {}): ComposedMessage {
  return {
    from: { name: "Ann Sender", address: "ann@example.com" },
    to: [{ name: "Bob", address: "bob@example.org" }],
    subject: "Hello",
    text: "Plain body",
    html: null,
    inReplyTo: null,
    references: [],
    attachments: [],
    calendar: null,
    notifyTo: null,
    report: null,
    date: Date.UTC(2026, 11, 17, 12, 0, 0),
    ...over,
  };
}

function headerSection(mime: string): string[] {
  return mime.slice(0, mime.indexOf("\r\n\r\n")).split("\r\n");
}

/** Content-Type lines of every part, in order. */
function contentTypes(mime: string): string[] {
  return [...mime.matchAll(/^Content-Type: ([^;\r\n]+)/gm)].map((m) => m[1]);
}

const PNG = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

describe("writeMime shapes", () => {
  it("writes text alone as one text/plain part with the header section in order", () => {
    const mime = writeMime(message(), B);
    expect(headerSection(mime)).toEqual([
      "Date: Thu, 17 Dec 2026 12:00:00 +0000",
      "From: Ann Sender <ann@example.com>",
      "To: Bob <bob@example.org>",
      "Subject: Hello",
      "MIME-Version: 1.0",
      "Content-Type: text/plain; charset=utf-8",
      "Content-Transfer-Encoding: quoted-printable",
    ]);
    expect(mime.endsWith("\r\n\r\nPlain body\r\n")).toBe(true);
    expect(mime.replace(/\r\n/g, "")).not.toMatch(/[\r\n]/);
  });

  it("writes an empty To line, Cc only when given, receipts and reply headers", () => {
    const mime = writeMime(
      message({
        to: [],
        cc: [{ address: "c@x.org" }],
        notifyTo: { name: "Ann", address: "ann@example.com" },
        inReplyTo: "parent@x",
        references: ["root@x"],
      }),
      B,
    );
    expect(headerSection(mime).slice(2, 8)).toEqual([
      "To: ",
      "Cc: c@x.org",
      "Subject: Hello",
      "Disposition-Notification-To: Ann <ann@example.com>",
      "In-Reply-To: <parent@x>",
      "References: <root@x>",
    ]);
    expect(mime).toContain("References: <root@x>\r\n <parent@x>\r\nMIME-Version: 1.0");
    const forward = writeMime(message({ references: ["root@x"] }), B);
    expect(forward).not.toMatch(/^(In-Reply-To|References):/m);
  });

  it("adds HTML as multipart/alternative with the plain part first", () => {
    const mime = writeMime(message({ html: "<p>Hi</p>" }), B);
    expect(contentTypes(mime)).toEqual(["multipart/alternative", "text/plain", "text/html"]);
    expect(mime).toContain(`Content-Type: multipart/alternative; boundary="${B}-alt"\r\n\r\n--${B}-alt\r\n`);
    expect(mime.endsWith(`--${B}-alt--\r\n`)).toBe(true);
  });

  it("carries a repeated data-URL picture once, both img elements sharing its Content-ID", () => {
    const html = `<p><img src="data:image/png;base64,${PNG}"> and <img alt=x src='data:image/PNG;base64,${PNG}'>` +
      ` <img src="https://remote.example/a.png"></p>`;
    const mime = writeMime(message({ html }), B);
    expect(contentTypes(mime)).toEqual(["multipart/alternative", "text/plain", "multipart/related", "text/html", "image/png"]);
    const cid = `image1.${B.replace(/[^A-Za-z0-9]/g, "").slice(-16)}@varnoke`;
    expect(mime).toContain(
      `Content-Type: image/png; name="image1.png"\r\nContent-Transfer-Encoding: base64\r\nContent-ID: <${cid}>\r\n` +
        `Content-Disposition: inline; filename="image1.png"\r\n\r\n`,
    );
    expect(mime).toContain(`Content-Type: multipart/related; type="text/html"; boundary="${B}-rel"\r\n\r\n--${B}-rel\r\n`);
    const { html: rewritten } = extractInlineImages(html, B);
    expect(rewritten.match(new RegExp(`cid:${cid.replace(/\./g, "\\.")}`, "g"))).toHaveLength(2);
    expect(rewritten).toContain(`src='cid:${cid}'`);
    expect(rewritten).toContain('src="https://remote.example/a.png"');
  });

  it("names jpeg pictures .jpg and numbers distinct pictures", () => {
    const { images } = extractInlineImages(
      '<img src="data:image/jpg;base64,/9j/AA"><img src="data:image/gif;base64,R0lG"><img src="data:image/jpeg;base64,/9j/ AA">',
      B,
    );
    expect(images.map((i) => [i.mimeType, i.filename])).toEqual([
      ["image/jpeg", "image1.jpg"],
      ["image/gif", "image2.gif"],
    ]);
  });

  it("writes a calendar reply as alternative of text/plain and text/calendar with an upper-case method", () => {
    const mime = writeMime(message({ calendar: { method: "re-ply;x", ics: "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n" } }), B);
    expect(contentTypes(mime)).toEqual(["multipart/alternative", "text/plain", "text/calendar"]);
    expect(mime).toContain("Content-Type: text/calendar; charset=utf-8; method=RE-PLYX\r\nContent-Transfer-Encoding: base64");
  });

  it("writes a read receipt as multipart/report", () => {
    const mime = writeMime(message({ report: { fields: "Reporting-UA: x\nFinal-Recipient: rfc822;bob@example.org\n\n" } }), B);
    expect(contentTypes(mime)).toEqual(["multipart/report", "text/plain", "message/disposition-notification"]);
    expect(mime).toContain(`report-type=disposition-notification; boundary="${B}-rep"`);
    expect(mime).toContain(
      `Content-Type: message/disposition-notification\r\n\r\nReporting-UA: x\r\nFinal-Recipient: rfc822;bob@example.org\r\n--${B}-rep--`,
    );
  });

  it("wraps attachments in multipart/mixed after the content", () => {
    const mime = writeMime(
      message({
        html: "<b>x</b>",
        attachments: [
          { filename: "notes.txt", mimeType: "text/plain", content: new TextEncoder().encode("hello") },
          { filename: "Ωmega; \"final\".pdf", mimeType: "bad type", content: new Uint8Array([1, 2, 3]) },
        ],
      }),
      B,
    );
    expect(contentTypes(mime)).toEqual(["multipart/mixed", "multipart/alternative", "text/plain", "text/html", "text/plain", "application/octet-stream"]);
    expect(mime).toContain('Content-Type: text/plain; name="notes.txt"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename="notes.txt"\r\n\r\naGVsbG8=');
    expect(mime).toContain(
      "Content-Disposition: attachment; filename=\"_mega; _final_.pdf\"; filename*=UTF-8''%CE%A9mega%3B%20%22final%22.pdf",
    );
    expect(mime.endsWith(`--${B}--\r\n`)).toBe(true);
  });

  it.each([0, 1, 2, 3, 56, 57, 58, 59, 114, 1000, 100003])("writes %i attachment bytes as base64 lines of 76 characters", (n) => {
    const content = Uint8Array.from({ length: n }, (_, i) => (i * 131 + 7) & 255);
    const mime = writeMime(message({ attachments: [{ filename: "a.bin", mimeType: null, content }] }), B);
    const body = mime.split('filename="a.bin"\r\n\r\n')[1]!.split(`\r\n--${B}--`)[0]!;
    expect(body).toBe(Buffer.from(content).toString("base64").match(/.{1,76}/g)?.join("\r\n") ?? "");
  });
});

describe("round trip through the MIME parser", () => {
  it("gives back names, bytes, subject, addresses, bodies and the calendar text", async () => {
    const bytes = Uint8Array.from({ length: 5000 }, (_, i) => (i * 37) & 0xff);
    const msg = message({
      from: { name: "Zoë \"Z\" Öztürk", address: "zoe@example.com" },
      to: [
        { name: "Doe, Jane", address: "jane@example.org" },
        { name: "Σωκράτης Παπαδόπουλος", address: "s@example.gr" },
        { address: "bare@example.net" },
      ],
      cc: [{ name: "(paren) user", address: "p@example.org" }],
      subject: "Ünïcödé subject with a long tail of words — ✓ ".repeat(3).trim(),
      text: "Line one\nA line with trailing space \nTabs\tand = signs\n" + "x".repeat(200),
      html: `<p>Hi <img src="data:image/png;base64,${PNG}"></p>`,
      calendar: { method: "REPLY", ics: "BEGIN:VCALENDAR\r\nSUMMARY:Καφές\r\nEND:VCALENDAR\r\n" },
      attachments: [
        { filename: "données été.bin", mimeType: "application/x-thing", content: bytes },
        { filename: "plain.txt", mimeType: null, content: new Uint8Array(0) },
      ],
    });
    const parsed = await PostalMime.parse(writeMime(msg));
    expect(parsed.subject).toBe(msg.subject);
    expect(parsed.from).toEqual({ name: msg.from.name, address: msg.from.address });
    expect(parsed.to).toEqual([
      { name: "Doe, Jane", address: "jane@example.org" },
      { name: "Σωκράτης Παπαδόπουλος", address: "s@example.gr" },
      { name: "", address: "bare@example.net" },
    ]);
    expect(parsed.cc).toEqual([{ name: "(paren) user", address: "p@example.org" }]);
    expect(parsed.text?.replace(/\n$/, "")).toBe(msg.text);
    expect(parsed.html).toContain("<img src=\"cid:image1.");
    const files = parsed.attachments.filter((a) => a.disposition === "attachment");
    expect(files.map((a) => [a.filename, a.mimeType])).toEqual([
      ["données été.bin", "application/x-thing"],
      ["plain.txt", "application/octet-stream"],
    ]);
    expect(new Uint8Array(files[0].content as ArrayBuffer)).toEqual(bytes);
    const calendar = parsed.attachments.find((a) => a.mimeType === "text/calendar");
    expect(new TextDecoder().decode(calendar!.content as ArrayBuffer)).toContain("SUMMARY:Καφές");
    const picture = parsed.attachments.find((a) => a.mimeType === "image/png");
    expect(picture?.contentId).toMatch(/^<image1\..*@varnoke>$/);
  });

  it("keeps any subject, display name and body text through the parser", async () => {
    await fc.assert(
      fc.asyncProperty(
        fc.string({ unit: "grapheme", minLength: 1, maxLength: 80 }).filter((s) => s.trim() === s && /\S/.test(s) && !/[\r\n]/.test(s)),
        fc.string({ unit: "grapheme", maxLength: 300 }),
        async (name, text) => {
          const body = text.replace(/\r\n?/g, "\n");
          const parsed = await PostalMime.parse(writeMime(message({ subject: name, to: [{ name, address: "t@x.org" }], text: body })));
          expect(parsed.subject).toBe(name);
          expect(parsed.to?.[0].name).toBe(name);
          expect((parsed.text ?? "").replace(/\n$/, "")).toBe(body.replace(/\n$/, ""));
        },
      ),
      { numRuns: 150 },
    );
  });
});

describe("header text", () => {
  it("cuts 30 Greek letters into a 44-byte word and a 16-byte word on two lines", () => {
    const words = encodeHeaderText("α".repeat(30)).split("\r\n ");
    expect(words).toHaveLength(2);
    const decoded = words.map((w) => atob(w.replace(/^=\?UTF-8\?B\?|\?=$/g, "")).length);
    expect(decoded).toEqual([44, 16]);
  });

  it("never splits a character across words", () => {
    fc.assert(
      fc.property(fc.string({ unit: "binary", minLength: 1, maxLength: 200 }), (text) => {
        const encoded = encodeHeaderText(text);
        if (encoded === text) return;
        for (const word of encoded.split("\r\n ")) {
          const b = Uint8Array.from(atob(word.replace(/^=\?UTF-8\?B\?|\?=$/g, "")), (c) => c.charCodeAt(0));
          expect(b.length).toBeLessThanOrEqual(45);
          expect(() => new TextDecoder("utf-8", { fatal: true }).decode(b)).not.toThrow();
        }
      }),
    );
  });

  it.each([
    [{ address: "a@x.org" }, "a@x.org"],
    [{ name: "  ", address: "a@x.org" }, "a@x.org"],
    [{ name: "Plain Name", address: "a@x.org" }, "Plain Name <a@x.org>"],
    [{ name: "Doe, Jane", address: "a@x.org" }, '"Doe, Jane" <a@x.org>'],
    [{ name: 'Say "hi" \\ bye', address: "a@x.org" }, '"Say \\"hi\\" \\\\ bye" <a@x.org>'],
    [{ name: "J. R.", address: "a@x.org" }, '"J. R." <a@x.org>'],
    [{ name: "Jürgen", address: "a@x.org" }, "=?UTF-8?B?SsO8cmdlbg==?= <a@x.org>"],
  ])("formatAddress(%j)", (entry, expected) => {
    expect(formatAddress(entry)).toBe(expected);
  });

  it.each([
    "a@x.org\r\nBcc: victim@x.org",
    "a@x.org\nX: y",
    "a b@x.org",
    "a@x.org>, <c@x.org",
    "a@x\u0000.org",
    "a@x.org\u2028",
  ])("refuses the address %j", (address) => {
    expect(() => formatAddress({ address })).toThrow(/address/);
    expect(() => writeMime(message({ to: [{ address }] }))).toThrow(/address/);
  });

  it.each(["id@x>\r\nBcc: v@x", "id @x", "<id@x>", "id@x\u0007"])("refuses the message id %j", (id) => {
    expect(() => writeMime(message({ inReplyTo: id }))).toThrow(/message id/);
    expect(() => writeMime(message({ inReplyTo: "ok@x", references: [id] }))).toThrow(/message id/);
  });

  it("folds a long address list at commas so no line passes 998 octets", async () => {
    const to = Array.from({ length: 300 }, (_, i) => ({ name: i % 3 ? `Person ${i}` : `Pérsonne ${i}`, address: `p${i}@example.org` }));
    const mime = writeMime(message({ to }), B);
    for (const line of mime.split("\r\n")) expect(new TextEncoder().encode(line).length).toBeLessThanOrEqual(998);
    const header = addressHeader("To", to);
    expect(header).toMatch(/,\r\n /);
    const parsed = await PostalMime.parse(mime);
    expect(parsed.to?.map((a) => a.address)).toEqual(to.map((a) => a.address));
    // A short list stays on one line.
    expect(addressHeader("To", to.slice(1, 3))).toBe("To: Person 1 <p1@example.org>, Person 2 <p2@example.org>");
  });

  it("keeps a very long plain subject within the line limit", async () => {
    const subject = "word ".repeat(400).trim();
    const mime = writeMime(message({ subject }), B);
    for (const line of mime.split("\r\n")) expect(line.length).toBeLessThanOrEqual(998);
    expect((await PostalMime.parse(mime)).subject).toBe(subject);
  });
});

describe("quoted-printable", () => {
  it.each([
    ["a".repeat(100), `${"a".repeat(75)}=\r\n${"a".repeat(25)}`],
    ["ends in space \nnext", "ends in space=20\r\nnext"],
    ["tab\tand =", "tab=09and =3D"],
    ["crlf\r\nand cr\rend", "crlf\r\nand cr\r\nend"],
    ["é", "=C3=A9"],
    ["", ""],
  ])("%j", (input, expected) => {
    expect(encodeQuotedPrintable(input)).toBe(expected);
  });

  it("moves a final space that would pass 76 characters to a line of its own", () => {
    const out = encodeQuotedPrintable("b".repeat(74) + " ");
    expect(out).toBe(`${"b".repeat(74)}=\r\n=20`);
  });

  it("keeps every line within 76 characters and decodes back to the text", async () => {
    await fc.assert(
      fc.asyncProperty(fc.string({ unit: "grapheme", maxLength: 400 }), async (text) => {
        const encoded = encodeQuotedPrintable(text);
        for (const line of encoded.split("\r\n")) {
          expect(line.length).toBeLessThanOrEqual(76);
          expect(line).not.toMatch(/[ \t]$/);
        }
        const raw = `Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n${encoded}`;
        const parsed = await PostalMime.parse(raw);
        expect((parsed.text ?? "").replace(/\n$/, "")).toBe(text.replace(/\r\n?/g, "\n").replace(/\n$/, ""));
      }),
      { numRuns: 300 },
    );
  });
});

describe("helpers", () => {
  it("keeps the first and the last 19 of more than 20 references", () => {
    const ids = Array.from({ length: 30 }, (_, i) => `r${i}@x`);
    const trimmed = trimReferences(ids, "parent@x");
    expect(trimmed).toHaveLength(20);
    expect(trimmed[0]).toBe("r0@x");
    expect(trimmed.at(-1)).toBe("parent@x");
    expect(trimmed.slice(1, 3)).toEqual(["r12@x", "r13@x"]);
    expect(trimReferences(["a@x", "b@x"], "b@x")).toEqual(["a@x", "b@x"]);
    expect(trimReferences(["a@x"], null)).toEqual(["a@x"]);
  });

  it.each([
    ["application/pdf", "application/pdf"],
    ["image/svg+xml", "image/svg+xml"],
    ["text/plain; charset=x", "application/octet-stream"],
    ['text/plain"\r\nX-Evil: 1', "application/octet-stream"],
    ["nosubtype", "application/octet-stream"],
    [null, "application/octet-stream"],
  ])("attachmentType(%j)", (input, expected) => {
    expect(attachmentType(input)).toBe(expected);
  });

  it("makes boundaries and message ids of the expected form", () => {
    expect(newBoundary()).toMatch(/^=_Varnoke_[A-Za-z0-9]{1,24}$/);
    expect(newBoundary()).not.toBe(newBoundary());
    expect(makeMessageId("ann@Example.COM")).toMatch(/^[0-9a-f-]{36}@Example\.COM$/);
    expect(makeMessageId("no-domain")).toMatch(/@varnoke\.invalid$/);
    expect(makeMessageId("a@<>\r\n")).toMatch(/@varnoke\.invalid$/);
  });
});

describe("long attachment names", () => {
  const greek = "Αναφορά τριμήνου για το διοικητικό συμβούλιο ".repeat(8) + "τελικό.pdf";
  it.each([
    ["a Greek name of about 700 bytes", greek],
    ["an ASCII name of 1200 characters", `${"quarterly-report-".repeat(70)}final.pdf`],
    ["a name with a semicolon and 400 accented letters", `${"é".repeat(400)}; draft.txt`],
  ])("%s keeps every line within 998 octets and reads back whole", async (_name, filename) => {
    const mime = writeMime(message({ attachments: [{ filename, mimeType: "application/pdf", content: new Uint8Array([7, 8]) }] }));
    const longest = Math.max(...mime.split("\r\n").map((l) => new TextEncoder().encode(l).length));
    expect(longest).toBeLessThanOrEqual(998);
    const parsed = await PostalMime.parse(mime);
    const file = parsed.attachments.find((a) => a.disposition === "attachment")!;
    expect(file.filename).toBe(filename);
    expect(new Uint8Array(file.content as ArrayBuffer)).toEqual(new Uint8Array([7, 8]));
  });

  it("splits the encoded name between escapes, never inside one", () => {
    const mime = writeMime(message({ attachments: [{ filename: greek, mimeType: null, content: new Uint8Array(1) }] }));
    const parts = [...mime.matchAll(/filename\*(\d+)\*=(?:UTF-8'')?([^;\r\n]*)/g)];
    expect(parts.length).toBeGreaterThan(10);
    expect(parts.map((p) => Number(p[1]))).toEqual(parts.map((_p, i) => i));
    for (const [, , value] of parts) expect(value).toMatch(/^(?:[A-Za-z0-9!#$&+\-.^_`|~]|%[0-9A-F]{2})+$/);
  });
});
