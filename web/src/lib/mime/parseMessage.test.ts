import { readFileSync } from "node:fs";
import { relative } from "node:path";
import { describe, expect, it } from "vitest";
import { parseMessage } from "./parseMessage";
import { corpusFiles, corpusRoot } from "./testing/corpus";

const enc = (s: string) => new TextEncoder().encode(s.replace(/\n/g, "\r\n"));
const PNG_B64 = "iVBORw0KGgo=";

const related = enc(`From: Ann <ann@example.org>
To: "Group": Bob <BOB@example.org>, cy@example.org;, Dee <dee@example.org>
Cc: eve@example.org
Reply-To: Desk <desk@example.org>
Subject: Pictures
Message-ID: <m1@example.org>
References: <r1@x>
  <r2@x>
X-Thing: first
X-Thing: second
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="out"

--out
Content-Type: multipart/related; boundary="rel"

--rel
Content-Type: text/html; charset=utf-8

<p>Hi <img src="cid:logo%40x"> <img src=cid:gone> <img src="https://t.example/p.gif"><script>x()</script>
<font color="red">red</font></p>
--rel
Content-Type: image/png
Content-ID: <logo@x>
Content-Disposition: inline
Content-Transfer-Encoding: base64

${PNG_B64}
--rel--
--out
Content-Type: application/pdf
Content-Disposition: attachment
Content-Transfer-Encoding: base64

JVBERg==
--out
Content-Type: text/calendar

BEGIN:VCALENDAR
END:VCALENDAR
--out--
`);

describe("parseMessage", () => {
  it("reads bodies, pictures, attachments, people and headers", async () => {
    const m = await parseMessage(related);
    expect(m.html).toContain(`src="data:image/png;base64,${PNG_B64}"`);
    expect(m.html).not.toContain("script");
    expect(m.html).not.toContain("cid:gone");
    expect(m.blockedImages).toBe(1);
    expect(m.html).toContain('data-varnoke-remote-src="https://t.example/p.gif"');
    expect(m.composeHtml).toContain("<font");
    expect(m.html).not.toContain("<font");
    expect(m.text).toContain("Hi");
    expect(m.attachments.map((a) => [a.filename, a.mimeType, a.inline, a.contentId])).toEqual([
      ["image.png", "image/png", true, "logo@x"],
      ["document.pdf", "application/pdf", false, null],
      ["invite.ics", "text/calendar", false, null],
    ]);
    expect(m.attachments[1]!.bytes).toEqual(new TextEncoder().encode("%PDF"));
    expect(m.to).toEqual([
      { name: "Bob", address: "bob@example.org" },
      { name: null, address: "cy@example.org" },
      { name: "Dee", address: "dee@example.org" },
    ]);
    expect(m.cc).toEqual([{ name: null, address: "eve@example.org" }]);
    expect(m.replyTo).toEqual([{ name: "Desk", address: "desk@example.org" }]);
    expect(m.references).toEqual(["r1@x", "r2@x"]);
    expect(m.messageId).toBe("m1@example.org");
    expect(m.headers["x-thing"]).toBe("first");
    expect(m.headers["subject"]).toBe("Pictures");
  });

  it("gives a plain message its text and no HTML", async () => {
    const m = await parseMessage(enc("From: a@b.org\nSubject: s\n\nline one\nline two\n"));
    expect(m).toMatchObject({ html: null, composeHtml: null, blockedImages: 0, messageId: null, attachments: [] });
    expect(m.text).toBe("line one\nline two\n");
  });

  it("reads every message of the real-world corpus without throwing", async () => {
    const files = corpusFiles();
    expect(files.length).toBeGreaterThan(50);
    for (const file of files) {
      const m = await parseMessage(new Uint8Array(readFileSync(file)));
      expect(typeof m.text, relative(corpusRoot, file)).toBe("string");
    }
  });

  it("keeps the header fields of a message nested too deep for the parser", async () => {
    let body = "";
    for (let i = 0; i < 200; i++) body += `Content-Type: multipart/mixed; boundary="b${i}"\n\n--b${i}\n`;
    const m = await parseMessage(enc(`From: a@b.org\nSubject: deep\nMIME-Version: 1.0\n${body}\nend\n`));
    expect(m.headers["subject"]).toBe("deep");
  });
});
