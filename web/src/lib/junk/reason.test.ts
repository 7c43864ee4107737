import { describe, expect, it } from "vitest";
import type { AuthResults, ServerVerdict } from "../mime/serverHeaders";
import { JUNK_DEFAULTS, type JunkPrefs } from "./prefs";
import { junkReasonFor, junkReasonText, type JunkEvidence, type JunkReason } from "./reason";

const auth = (over: Partial<AuthResults> = {}): AuthResults => ({ domain: "bank.example", dmarc: null, spf: null, dkim: null, policy: null, verdict: "unknown", list: false, ...over });
const spam: ServerVerdict = { spam: true, score: 9, required: 5, by: "SpamAssassin" };

function evidence(over: Partial<JunkEvidence>): JunkEvidence {
  return {
    auth: auth(),
    verdict: null,
    trustedByFrom: false,
    hasSender: true,
    lookAlike: () => null,
    filterScore: async () => null,
    unknownStranger: async () => false,
    ...over,
  };
}

describe("why new mail goes to Junk", () => {
  it.each<[string, Partial<JunkEvidence>, Partial<JunkPrefs>, JunkReason | null]>([
    ["DMARC reject, even from a contact", { auth: auth({ verdict: "fail", dmarc: "fail", policy: "reject" }), trustedByFrom: true }, {}, { by: "sender", domain: "bank.example", policy: "reject" }],
    ["DMARC fail with policy none", { auth: auth({ verdict: "fail", dmarc: "fail", policy: "none" }) }, {}, null],
    ["server spam from a stranger", { verdict: spam }, {}, { by: "server", filter: "SpamAssassin", score: 9, required: 5 }],
    ["server spam from a contact", { verdict: spam, trustedByFrom: true }, {}, null],
    ["server spam from a forged contact", { verdict: spam, trustedByFrom: true, auth: auth({ verdict: "fail", spf: "fail" }) }, {}, { by: "server", filter: "SpamAssassin", score: 9, required: 5 }],
    ["server spam with server checks off", { verdict: spam }, { server: false }, null],
    ["a look-alike", { lookAlike: () => ({ domain: "paypa1.com", like: "paypal.com" }) }, {}, { by: "lookalike", domain: "paypa1.com", like: "paypal.com" }],
    ["filter at exactly 0.9", { filterScore: async () => 0.9 }, {}, { by: "filter", p: 0.9 }],
    ["filter at 0.89", { filterScore: async () => 0.89 }, {}, null],
    ["a forged contact the filter scores", { trustedByFrom: true, auth: auth({ verdict: "fail" }), filterScore: async () => 0.95 }, {}, { by: "filter", p: 0.95 }],
    ["a stranger with known senders only", { unknownStranger: async () => true }, { knownOnly: true }, { by: "unknown" }],
    ["a stranger without that setting", { unknownStranger: async () => true }, {}, null],
  ])("%s", async (_, over, prefs, reason) => {
    expect(await junkReasonFor({ ...JUNK_DEFAULTS, ...prefs }, evidence(over))).toEqual(reason);
  });

  it.each<[JunkReason, string]>([
    [{ by: "filter", p: 0.937 }, "The junk filter on this computer is 93% sure this is junk, from what you have marked before."],
    [{ by: "server", filter: "Rspamd", score: 16, required: 15 }, "Your mail server's spam filter marked this as spam (score 16 where 15 is spam)."],
    [{ by: "server", filter: "SpamAssassin", score: null, required: null }, "Your mail server's spam filter marked this as spam."],
    [{ by: "sender", domain: "bank.example", policy: "quarantine" }, "It failed the sender check, and bank.example asks for mail like that to be put in Junk."],
  ])("explains %j", (reason, text) => {
    expect(junkReasonText(reason)).toBe(text);
  });
});
