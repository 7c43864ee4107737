import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { parseMime } from "./ingest";
import { corpusFiles, corpusRoot } from "./testing/corpus";
import { junkTokens } from "../junk/tokens";
import { authWarning, headerMap, readAuthResults, serverVerdict } from "./serverHeaders";

const map = (lines: Record<string, string>) => headerMap(Object.entries(lines).map(([key, value]) => ({ key, value })));

describe("server verdicts", () => {
  it.each([
    ["SpamAssassin score reaching the required value", { "X-Spam-Status": "No, score=7.1 required=5.0" }, { spam: true, score: 7.1, required: 5, by: "SpamAssassin" }],
    ["SpamAssassin flag", { "X-Spam-Flag": " YES" }, { spam: true, score: null, required: null, by: "SpamAssassin" }],
    ["Rspamd no spam", { "X-Spamd-Result": "default: False [3.50 / 15.00]" }, { spam: false, score: 3.5, required: 15, by: "Rspamd" }],
    ["Rspamd yes", { "X-Spam": "Yes" }, { spam: true, score: null, required: null, by: "Rspamd" }],
    ["Forefront SFV:SPM with a low SCL", { "X-Forefront-Antispam-Report": "CIP:1.2.3.4;SCL:1;SRV:;SFV:SPM;" }, { spam: true, score: 1, required: 5, by: "Microsoft" }],
    ["Exchange SCL 6 alone", { "X-MS-Exchange-Organization-SCL": "6" }, { spam: true, score: 6, required: 5, by: "Microsoft" }],
    [
      "a sender's own No does not hide another filter's spam",
      { "X-Spam-Status": "No, score=0.1 required=5.0", "X-Spamd-Result": "default: True [16.00 / 15.00]" },
      { spam: true, score: 16, required: 15, by: "Rspamd" },
    ],
    ["nothing", { Subject: "hi" }, null],
  ])("%s", (_, headers, verdict) => {
    expect(serverVerdict(map(headers))).toEqual(verdict);
  });
});

describe("authentication results", () => {
  it.each([
    ["spf=fail; dkim=pass; dmarc=none", { verdict: "pass", dkim: "pass", spf: "fail", dmarc: "none" }],
    ["spf=fail; dkim=none", { verdict: "fail" }],
    ["mx; dkim=fail; dkim=pass header.d=a.example", { dkim: "pass", verdict: "pass" }],
    ["mx; dmarc=fail (p=REJECT sp=NONE dis=NONE) header.from=Bank.Example", { policy: "reject", domain: "bank.example", verdict: "fail" }],
    ["mx; dmarc=fail action=oreject header.from=x.example", { policy: "reject" }],
    ["mx; dmarc=fail (sp=quarantine) header.from=x.example", { policy: null }],
    ["mx; spf=neutral smtp.mail=a@b.example", { spf: "neutral", verdict: "unknown", domain: "sender.example" }],
    ["mx; spf=bogus", { spf: null, verdict: "unknown" }],
  ])("%s", (text, expected) => {
    expect(readAuthResults(map({ "Authentication-Results": text }), "me@sender.example")).toMatchObject(expected);
  });

  it("warns about a failed check with the domain, and mentions a list", () => {
    const auth = readAuthResults(map({ "Authentication-Results": "mx; dmarc=fail", "List-Id": "<l.example>" }), "a@bank.example");
    expect(authWarning(auth)).toBe(
      "This may not really be from bank.example. The sender check failed: bank.example says it did not send this message. It came through a mailing list, which can also cause this.",
    );
    expect(authWarning(readAuthResults(map({ "Authentication-Results": "mx; dmarc=pass" }), "a@b.example"))).toBeNull();
  });

  it("reads a megabyte of header text in linear time", () => {
    const huge = "dkim=".repeat(200000) + " spf=" + "x".repeat(100000);
    const started = performance.now();
    readAuthResults(map({ "Authentication-Results": huge, "X-Spam-Status": huge, "X-Spamd-Result": huge, "X-Forefront-Antispam-Report": huge }), huge);
    serverVerdict(map({ "X-Spamd-Result": ":" + " ".repeat(1_000_000), "X-Spam-Status": "score=" + "1".repeat(1_000_000) }));
    expect(performance.now() - started).toBeLessThan(2000);
  });
});

describe("the real-world corpus", () => {
  it("reads every message's headers and tokens without throwing", async () => {
    for (const file of corpusFiles()) {
      const parsed = await parseMime(new Uint8Array(readFileSync(file)));
      const h = headerMap(parsed.headers);
      serverVerdict(h);
      readAuthResults(h, parsed.from?.address ?? null);
      expect(junkTokens(parsed).length).toBeGreaterThan(0);
    }
  });

  it.each([
    ["plain_emails/raw_email_bad_time.eml", { spam: true, score: null, required: null, by: "SpamAssassin" }],
    ["error_emails/trademark_character_in_subject.eml", { spam: false, score: -1.1, required: 5, by: "SpamAssassin" }],
  ])("%s has the server verdict of its headers", async (file, verdict) => {
    const parsed = await parseMime(new Uint8Array(readFileSync(join(corpusRoot, file))));
    expect(serverVerdict(headerMap(parsed.headers))).toEqual(verdict);
  });

  it("reads spf=neutral as no verdict", async () => {
    const parsed = await parseMime(new Uint8Array(readFileSync(join(corpusRoot, "plain_emails/basic_email.eml"))));
    expect(readAuthResults(headerMap(parsed.headers), parsed.from?.address ?? null)).toMatchObject({ spf: "neutral", verdict: "unknown" });
  });
});
