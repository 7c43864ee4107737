import { readFileSync } from "node:fs";
import { parseMime } from "../mime/ingest";
import { corpusFiles } from "../mime/testing/corpus";
import { tokensOfRaw } from "./train";
import { describe, expect, it } from "vitest";
import type { ParsedMime } from "../mime/types";
import { junkTokens } from "./tokens";

function mail(over: Partial<ParsedMime>): ParsedMime {
  return { headers: [], to: [], cc: [], bcc: [], replyTo: [], attachments: [], ...over };
}

describe("junk tokens", () => {
  it.each<[string, Partial<ParsedMime>, string[], string[]]>([
    ["a long subject word and folded words", { subject: "qqqqqqqqqqqqqqqqqqqqqqqqq Café ok" }, ["s:long:q20", "s:cafe"], ["s:ok"]],
    ["a blank subject", { subject: "  " }, ["s:(none)"], []],
    ["body words lose trailing apostrophes and hyphens", { text: "Winners' prize-- now" }, ["winners", "prize", "now"], ["winners'"]],
    [
      "the sender, its domain and its last two labels",
      { from: { name: "", address: "Bob@Mail.Shop.Example" } },
      ["from:bob@mail.shop.example", "from@mail.shop.example", "from@shop.example", "from:(no name)"],
      [],
    ],
    [
      "link hosts from href and text, counted",
      { html: `<a href="HTTPS://Go.Track.Example/x">x</a> see http://b.example/ and http://[bad/`, text: "" },
      ["url:go.track.example", "url:track.example", "url:b.example", "links:few", "html-only"],
      [],
    ],
    ["no links", { text: "plain words here" }, ["links:0"], ["html-only"]],
    [
      "attachments by type and extension",
      { attachments: [{ filename: "Invoice.PDF.exe", mimeType: "Application/Octet-Stream", disposition: "attachment", content: new Uint8Array() }] },
      ["att:application/octet-stream", "att.exe"],
      [],
    ],
    [
      "header clues",
      {
        from: { name: "Bank", address: "a@bank.example" },
        headers: [
          { key: "x-spam-status", value: "Yes, score=9 required=5" },
          { key: "authentication-results", value: "mx; spf=softfail; dkim=none; dmarc=fail" },
          { key: "x-mailer", value: "PHPMailer 6.0 (x)" },
          { key: "list-unsubscribe", value: "<mailto:u@bank.example>" },
          { key: "reply-to", value: "other@elsewhere.example" },
        ],
      },
      ["server:spam", "dmarc:fail", "spf:softfail", "dkim:none", "mailer:phpmailer", "list-unsubscribe", "reply-to:other"],
      ["from:(no name)"],
    ],
  ])("%s", (_, over, present, absent) => {
    const tokens = junkTokens(mail(over));
    for (const t of present) expect(tokens).toContain(t);
    for (const t of absent) expect(tokens).not.toContain(t);
  });

  it("keeps each token once and at most 2000", () => {
    const text = Array.from({ length: 3000 }, (_, i) => `word${i} word${i}`).join(" ");
    const tokens = junkTokens(mail({ text }));
    expect(tokens).toHaveLength(2000);
    expect(new Set(tokens).size).toBe(2000);
  });

  it("counts many hosts", () => {
    const text = Array.from({ length: 12 }, (_, i) => `http://h${i}.example/`).join(" ");
    expect(junkTokens(mail({ text }))).toContain("links:many");
  });
});

describe("tokens of stored bytes", () => {
  it("are those of a full parse for every message of the real-world corpus, attachments left undecoded", async () => {
    for (const file of corpusFiles()) {
      const raw = new Uint8Array(readFileSync(file));
      expect([...(await tokensOfRaw(raw))].sort(), file).toEqual([...junkTokens(await parseMime(raw))].sort());
    }
  });
});
