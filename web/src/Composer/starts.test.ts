import { describe, expect, it } from "vitest";
import { blankStart, filesStart, mimeTypeFor, parseMailto } from "./starts";

describe("mimeTypeFor", () => {
  it.each([
    ["Report.PDF", "application/pdf"],
    ["backup.tar.gz", "application/gzip"],
    ["slides.key", "application/vnd.apple.keynote"],
    ["name.", "application/octet-stream"],
    ["README", "application/octet-stream"],
    ["odd.unknownext", "application/octet-stream"],
    ["dir.d/file", "application/octet-stream"],
    ["x.constructor", "application/octet-stream"],
  ])("%s → %s", (name, want) => {
    expect(mimeTypeFor(name)).toBe(want);
  });
});

describe("filesStart", () => {
  it("names a nameless file 'file', composes its name and types it by extension unless given", () => {
    const bytes = new Uint8Array([1]);
    const start = filesStart([{ bytes }, { name: "cafe\u0301.pdf", bytes }, { name: "a.bin", type: "image/png", bytes }]);
    expect(start.attachments.map((a) => [a.filename, a.mimeType, a.inline, a.contentId])).toEqual([
      ["file", "application/octet-stream", false, null],
      ["café.pdf", "application/pdf", false, null],
      ["a.bin", "image/png", false, null],
    ]);
    expect({ ...start, attachments: [] }).toEqual(blankStart());
  });
});

describe("parseMailto", () => {
  const addresses = (l: { address: string }[] | undefined) => (l ?? []).map((r) => r.address);
  it.each([
    ["the scheme in capitals, To only", "MAILTO:Ann@Example.com", { to: ["ann@example.com"] }],
    ["two to parameters and the same address in the path listed once", "mailto:a@x.org?to=b@x.org&TO=a@x.org,c@x.org", { to: ["a@x.org", "b@x.org", "c@x.org"] }],
    ["cc, bcc and invalid entries dropped", "mailto:?cc=c@x.org,nobody&bcc=d@x.org", { to: [], cc: ["c@x.org"], bcc: ["d@x.org"] }],
    ["an encoded CR LF in the subject is one space", "mailto:a@x.org?subject=Hello%0D%0Athere", { subject: "Hello there" }],
    ["an escape that is not UTF-8 still decodes", "mailto:a@x.org?subject=caf%E9", { subject: "café" }],
    ["the body goes to lead with LF line ends", "mailto:a@x.org?body=one%0D%0Atwo%0Dthree", { lead: "one\ntwo\nthree" }],
    ["a later subject replaces an earlier one; a fragment is cut", "mailto:a@x.org?subject=a&subject=b#frag&subject=c", { subject: "b" }],
    ["names without = give empty values; unknown ones are ignored", "mailto:a@x.org?subject&foo=bar&&body", { subject: "", lead: "" }],
  ])("%s", (_name, link, want) => {
    const start = parseMailto(link)!;
    expect(start).not.toBeNull();
    if ("to" in want) expect(addresses(start.to)).toEqual(want.to);
    if ("cc" in want) expect(addresses(start.cc)).toEqual(want.cc);
    if ("bcc" in want) expect(addresses(start.bcc)).toEqual(want.bcc);
    if ("subject" in want) expect(start.subject).toBe(want.subject);
    if ("lead" in want) expect(start.lead).toBe(want.lead);
  });

  it("cuts the subject to 998 and the body to 100000 characters", () => {
    const start = parseMailto(`mailto:?subject=${"s".repeat(2000)}&body=${"b".repeat(200000)}`)!;
    expect([start.subject.length, start.lead!.length]).toEqual([998, 100000]);
  });

  it.each(["https://example.com", " mail:a@x.org", "", "xmailto:a@x.org"])("%j is no mailto: link", (text) => {
    expect(parseMailto(text)).toBeNull();
  });
});
