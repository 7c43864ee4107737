import { readFileSync } from "node:fs";
import { relative } from "node:path";
import { corpusFiles, corpusRoot } from "./testing/corpus";
import fc from "fast-check";
import PostalMime from "postal-mime";
import { describe, expect, it } from "vitest";
import { findCalendarPart, ingestMessage, ingestParsed, parseMime, parseMimeForRecord } from "./ingest";
import type { FetchItem, ParsedMime } from "./ingest";
import { base64DecodedSize, leanCopy, readPlainContentType } from "./lean";

const encoder = new TextEncoder();
const bytesOf = (text: string) => encoder.encode(text);

/**
 * The record reading must give what a full parse gives: the same fields,
 * bodies and attachment list, with the decoded length in place of the bytes
 * of every attachment it left out, the very bytes of every other one, and
 * so the same calendar part.
 */
async function expectSameAsFullParse(raw: Uint8Array, label = "") {
  const full = await parseMime(raw);
  const fast = await parseMimeForRecord(raw);
  const strip = (p: ParsedMime) => ({ ...p, attachments: p.attachments.map(({ content: _, size: __, ...rest }) => rest) });
  expect(strip(fast), label).toEqual(strip(full));
  fast.attachments.forEach((a, i) => {
    const want = full.attachments[i].content;
    if (a.size === undefined) expect(a.content, `${label} attachment ${i}`).toEqual(want);
    else expect([a.size, a.content.length], `${label} attachment ${i}`).toEqual([want.length, 0]);
  });
  expect(findCalendarPart(fast), label).toBe(findCalendarPart(full));
  return fast;
}

function base64Lines(data: Uint8Array, width: number, padEachLine: boolean): string[] {
  const b64 = (chunk: Uint8Array) => btoa(String.fromCharCode(...chunk));
  if (padEachLine) {
    // Some mailers encode every line on its own, padding each.
    const lines: string[] = [];
    const step = Math.max(1, Math.floor((width * 3) / 4) - 1);
    for (let i = 0; i < data.length; i += step) lines.push(b64(data.subarray(i, i + step)));
    return lines;
  }
  const text = b64(data);
  const lines: string[] = [];
  for (let i = 0; i < text.length; i += width) lines.push(text.slice(i, i + width));
  return lines;
}

type Leaf = {
  kind: "leaf";
  headers: string[];
  body: string[];
};
type Multi = {
  kind: "multi";
  subtype: string;
  boundary: string;
  extra: string;
  children: Node[];
  preamble: string[];
  epilogue: string[];
  closing: "" | "--" | "-- \t" | "missing";
  /** A field name without a colon in front, which the parser takes for an empty Content-Type. */
  bare: boolean;
};
type Node = Leaf | Multi;

const CALENDAR = [
  "BEGIN:VCALENDAR",
  "METHOD:REQUEST",
  "BEGIN:VEVENT",
  "UID:u1",
  "DTSTART:20260105T100000Z",
  "END:VEVENT",
  "END:VCALENDAR",
  "",
].join("\r\n");
/** One of the values, each as often as its weight says. */
function weighted<T>(...choices: [T, number][]): fc.Arbitrary<T> {
  return fc.oneof(...choices.map(([value, weight]) => ({ arbitrary: fc.constant(value), weight })));
}

const someBytes = fc.oneof(fc.uint8Array({ maxLength: 700 }), fc.constant(bytesOf(CALENDAR)));
const fileName = weighted(
  ['name="report.pdf"', 3],
  ['name="invite.ics"', 1],
  ['name="physics.pdf"', 1],
  ['name="=?UTF-8?Q?caf=C3=A9.ics?="', 1],
  ["name=plain.bin", 1],
  ["", 2],
);
const disposition = weighted(
  ["", 2],
  ["attachment", 2],
  ["inline", 1],
  ["ATTACHMENT", 1],
  ['attachment; filename="a.ics"', 1],
  ['attachment; filename="Q3.pdf"', 2],
  // invite.ics in RFC 2231 sections and in an encoded word
  ['attachment; filename*0="invite.i"; filename*1="cs"', 1],
  ['attachment; filename="=?UTF-8?B?aW52aXRlLmljcw==?="', 1],
);
const fileType = weighted(
  ["application/pdf", 8],
  ["Image/PNG", 3],
  ["application/octet-stream", 3],
  ["application/ics", 1],
  ["text/calendar; method=REQUEST", 1],
  ["text/plain", 1],
  // not in the plain form: the whole message is parsed as it is
  ["application/pdf (scanned)", 1],
);
const transfer = weighted(["base64", 6], ["BASE64", 1], [" base64 ", 1], ["base64 (x)", 1], ["7bit", 1]);

/** Base64 bodies, some with stray bytes: padding inside, white space, non-ASCII, dashes, boundary look-alikes. */
const base64Body = fc
  .record({
    data: someBytes,
    width: fc.constantFrom(76, 64, 4, 1000),
    padEachLine: fc.boolean(),
    junk: fc.array(
      fc.tuple(
        fc.nat(),
        fc.constantFrom(" ", "\t", ".", "é", "-", "--", "--b", "--b--", "=", "==", "\u0000", ""),
        fc.constantFrom("start", "middle", "end"),
      ),
      { maxLength: 3 },
    ),
  })
  .map(({ data, width, padEachLine, junk }) => {
    const lines = base64Lines(data, width, padEachLine);
    for (const [at, text, place] of junk) {
      if (!lines.length) break;
      const i = at % lines.length;
      const line = lines[i];
      const cut = place === "start" ? 0 : place === "end" ? line.length : at % (line.length + 1);
      lines[i] = line.slice(0, cut) + text + line.slice(cut);
    }
    return lines;
  });

const textLine = fc.constantFrom(
  "Plain words here.",
  "a = b and c=3D",
  "soft break at the end=",
  "--",
  "--b",
  "--b1--",
  "-- ",
  "trailing space   ",
  "Grüße aus Zürich",
  "<p style=\"margin:0\">Hi <b>there</b></p>",
  "",
  "From the start",
  "=?UTF-8?Q?not_a_header?=",
);

const attachment: fc.Arbitrary<Leaf> = fc
  .record({ type: fileType, name: fileName, disposition, transfer, body: base64Body, id: fc.boolean(), twice: fc.boolean() })
  .map(({ type, name, disposition, transfer, body, id, twice }) => ({
    kind: "leaf",
    headers: [
      `Content-Type: ${type}${name ? "; " + name : ""}`,
      ...(disposition ? [`Content-Disposition: ${disposition}`] : []),
      `Content-Transfer-Encoding: ${transfer}`,
      ...(twice ? ["Content-Transfer-Encoding: 7bit", "Content-Type: text/plain"] : []),
      ...(id ? ["Content-ID: <pic@example.org>"] : []),
    ],
    body,
  }));

const textPart: fc.Arbitrary<Leaf> = fc
  .record({
    type: fc.constantFrom("text/plain; charset=utf-8", "text/html; charset=utf-8", "text/plain; format=flowed", "text/plain"),
    transfer: fc.constantFrom("", "7bit", "8bit", "8BIT", "binary", "quoted-printable"),
    disposition: fc.constantFrom("", "inline", "attachment; filename=notes.txt"),
    folded: fc.constantFrom(
      "",
      " folded-looking: first line",
      " Content-Type: text/html; charset=utf-8",
      "\tContent-Transfer-Encoding: base64",
    ),
    lines: fc.array(textLine, { maxLength: 8 }),
  })
  .map(({ type, transfer, disposition, folded, lines }) => ({
    kind: "leaf",
    headers: [
      ...(folded ? [folded] : []),
      `Content-Type: ${type}`,
      ...(transfer ? [`Content-Transfer-Encoding: ${transfer}`] : []),
      ...(disposition ? [`Content-Disposition: ${disposition}`] : []),
    ],
    body: lines,
  }));

const boundary = fc.constantFrom("b", "b1", "bb", "b--", "b ", "===============4711==", "x y", "Ab-Cd");

const { node, multi } = fc.letrec<{ node: Node; multi: Multi; message: Leaf; encodedMessage: Leaf }>((tie) => ({
  node: fc.oneof(
    { depthSize: "small", withCrossShrink: true },
    { arbitrary: attachment, weight: 3 },
    { arbitrary: textPart, weight: 2 },
    { arbitrary: tie("multi"), weight: 3 },
    { arbitrary: tie("message"), weight: 1 },
    { arbitrary: tie("encodedMessage"), weight: 1 },
  ),
  multi: fc.record({
    kind: fc.constant("multi" as const),
    subtype: fc.constantFrom("mixed", "alternative", "related", "digest", "report"),
    boundary,
    extra: fc.constantFrom("", "; type=text/html", "; boundary=ignored"),
    children: fc.array(tie("node"), { maxLength: 4 }),
    preamble: fc.array(textLine, { maxLength: 2 }),
    epilogue: fc.array(textLine, { maxLength: 2 }),
    closing: fc.constantFrom("", "--", "-- \t", "missing"),
    bare: weighted([false, 9], [true, 1]),
  }),
  // An attached message, read by postal-mime as a message of its own.
  message: fc.record({ inner: tie("node"), disposition: fc.constantFrom("", "attachment") }).map(({ inner, disposition }) => ({
    kind: "leaf" as const,
    headers: ["Content-Type: message/rfc822", ...(disposition ? [`Content-Disposition: ${disposition}`] : [])],
    body: ["Subject: inner", "From: Inner <inner@example.org>", ...render(inner)],
  })),
  // The same in base64, as some gateways send it.
  encodedMessage: tie("message").map((m) => ({
    ...m,
    headers: [...m.headers, "Content-Transfer-Encoding: base64"],
    body: base64Lines(bytesOf(m.body.join("\r\n")), 76, false),
  })),
}));

function render(node: Node): string[] {
  if (node.kind === "leaf") return [...node.headers, "", ...node.body];
  const lines = [
    ...(node.bare ? ["Content-Type"] : []),
    `Content-Type: multipart/${node.subtype}; boundary="${node.boundary}"${node.extra}`,
    "",
    ...node.preamble,
  ];
  for (const child of node.children) lines.push(`--${node.boundary}`, ...render(child));
  if (node.closing !== "missing") lines.push(`--${node.boundary}${node.closing}`);
  return [...lines, ...node.epilogue];
}

const message = fc
  .record({
    body: fc.oneof({ arbitrary: multi, weight: 4 }, { arbitrary: node, weight: 1 }),
    eol: fc.constantFrom("\r\n", "\n", "\r\r\n"),
    finalEol: fc.boolean(),
    fieldsFirst: fc.boolean(),
  })
  .map(({ body, eol, finalEol, fieldsFirst }) => {
    // The part's own header lines come first or after the message's fields.
    const fields = ["From: Ann <ann@example.org>", "Subject: Quarterly", "Message-ID: <m1@example.org>"];
    const [head, ...rest] = render(body);
    const lines = fieldsFirst ? [...fields, head, ...rest] : [head, ...fields, ...rest];
    return bytesOf(lines.join(eol) + (finalEol ? eol : ""));
  });

describe("record reading against a full parse", () => {
  it("gives the same result on generated message trees", async () => {
    await fc.assert(
      fc.asyncProperty(message, async (raw) => {
        await expectSameAsFullParse(raw);
      }),
      { numRuns: 600 },
    );
  });

  const item: FetchItem = { uid: 3, flags: ["\\Seen"], internalDate: "1-Jan-2026 10:00:00 +0000", size: 1, headersOnly: false };

  it("gives the same record as ingesting a full parse", async () => {
    await fc.assert(
      fc.asyncProperty(message, async (raw) => {
        expect(await ingestMessage(raw, item)).toEqual(ingestParsed(await parseMime(raw), item));
      }),
      { numRuns: 100 },
    );
  });

  it.each([
    ["a mailer's multipart/mixed with alternative bodies and files", "mixed"],
    ["a single 8bit text part with = signs", "single"],
  ])("actually reads a lighter copy of %s", async (_name, shape) => {
    const file = base64Lines(Uint8Array.from({ length: 5000 }, (_, i) => (i * 7) & 255), 76, false);
    const lines =
      shape === "mixed"
        ? [
            "From: a@example.org",
            'Content-Type: multipart/mixed; boundary="===============0123456789=="',
            "",
            "--===============0123456789==",
            'Content-Type: multipart/alternative; boundary="===============9876543210=="',
            "",
            "--===============9876543210==",
            'Content-Type: text/plain; charset="utf-8"',
            "Content-Transfer-Encoding: 8bit",
            "",
            "Grüße, x = 1",
            "--===============9876543210==",
            'Content-Type: text/html; charset="utf-8"',
            "Content-Transfer-Encoding: quoted-printable",
            "",
            "<p style=3D\"margin:0\">Gr=C3=BC=C3=9Fe</p>",
            "--===============9876543210==--",
            "",
            "--===============0123456789==",
            "Content-Type: application/pdf",
            "Content-Transfer-Encoding: base64",
            'Content-Disposition: attachment; filename="budget_1.pdf"',
            "",
            ...file,
            "--===============0123456789==--",
            "",
          ]
        : [
            "From: a@example.org",
            "Content-Type: text/plain; charset=utf-8",
            "Content-Transfer-Encoding: 8bit",
            "",
            "a = b",
            "=== c ===",
          ];
    const raw = bytesOf(lines.join("\r\n"));
    const copy = leanCopy(raw);
    expect(copy).not.toBeNull();
    expect(copy!.bytes.length).toBeLessThan(shape === "mixed" ? 2000 : raw.length + 60);
    const parsed = await expectSameAsFullParse(raw);
    if (shape === "mixed") expect(parsed.attachments[0].size).toBe(5000);
  });

  it("takes the whole message when a Content-Type is not in the plain form", () => {
    const raw = bytesOf(
      [
        "Content-Type: multipart/mixed; boundary*0=ab; boundary*1=cd",
        "",
        "--abcd",
        "Content-Type: image/png",
        "Content-Transfer-Encoding: base64",
        "",
        "AAAA",
        "--abcd--",
      ].join("\r\n"),
    );
    expect(leanCopy(raw)).toBeNull();
  });
});

describe("real-world corpus against a full parse", () => {
  const root = corpusRoot;
  const files = corpusFiles();

  it("gives the same result for every file", async () => {
    expect(files.length).toBeGreaterThan(50);
    let lighter = 0;
    for (const file of files) {
      const raw = new Uint8Array(readFileSync(file));
      let refused = false;
      try {
        await parseMime(raw);
      } catch {
        refused = true;
      }
      if (refused) {
        await expect(parseMimeForRecord(raw), relative(root, file)).rejects.toThrow();
        continue;
      }
      if (leanCopy(raw)) lighter++;
      await expectSameAsFullParse(raw, relative(root, file));
    }
    expect(lighter).toBeGreaterThan(20);
  });
});

describe("base64DecodedSize", () => {
  /** The decoded length postal-mime gives a base64 attachment with this body. */
  async function parserSize(body: string): Promise<number> {
    const raw = ["Content-Type: application/octet-stream", "Content-Transfer-Encoding: base64", "", body].join("\r\n");
    const email = await PostalMime.parse(raw, { attachmentEncoding: "arraybuffer" });
    return (email.attachments[0].content as ArrayBuffer).byteLength;
  }

  it.each([
    ["", 0],
    ["QQ==", 1],
    ["QUI=", 2],
    ["QUJD", 3],
    ["QUJDR", 3], // a lone last character gives nothing
    ["QQ==QQ==", 2], // padding inside closes a unit
    ["QQ\r\n==\r\nQUJD", 4],
    ["Q Q\t=.=QUJ", 3],
    ["QU\u00e9JD", 3],
  ])("%j", async (body, size) => {
    const bytes = bytesOf(body);
    expect(base64DecodedSize(bytes)).toBe(size);
    expect(await parserSize(body)).toBe(size);
  });

  it("agrees with the parser on arbitrary text, at any alignment", async () => {
    const text = fc
      .array(fc.constantFrom("A", "b", "9", "+", "/", "=", "==", "\r\n", "\n", " ", "-", "é", "*"), { maxLength: 120 })
      .map((p) => p.join(""));
    await fc.assert(
      fc.asyncProperty(text, fc.nat(7), async (body, offset) => {
        const encoded = bytesOf(body);
        // The counter reads aligned words; a body at any offset of a buffer must count the same.
        const shifted = new Uint8Array(encoded.length + offset);
        shifted.set(encoded, offset);
        expect(base64DecodedSize(shifted, offset)).toBe(await parserSize(body));
      }),
      { numRuns: 300 },
    );
  });
});

describe("readPlainContentType", () => {
  it.each([
    ['multipart/mixed; boundary="===============42=="', { value: "multipart/mixed", boundary: "===============42==" }],
    ["Multipart/Alternative;boundary=abc ; Boundary=second", { value: "multipart/alternative", boundary: "abc" }],
    ['multipart/mixed; boundary = "a b";', { value: "multipart/mixed", boundary: "a b" }],
    ["multipart/mixed; boundary=a(b)", null],
    ["multipart/mixed (comment); boundary=ab", null],
    ['multipart/mixed; boundary="a\\"b"', null],
    ["multipart/mixed; boundary*=utf-8''ab", null],
    ['multipart/mixed; boundary="ab"cd', null],
    ["multipart / mixed", null],
    ["", null],
  ])("%j", (text, want) => {
    const got = readPlainContentType(text);
    expect(got && { value: got.value, boundary: got.params.get("boundary") }).toEqual(want);
  });
});
