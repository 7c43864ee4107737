import { describe, expect, it } from "vitest";
import { headerMap } from "../mime/serverHeaders";
import { isKnownSender, knownSendersOf, phishingSignals, phishingTexts } from "./known";

const known = knownSendersOf(
  [{ name: "Anna  Papadopoulou", address: "anna@partner.example" }, { name: "Bob", address: "bob@gmail.com" }],
  ["written@client.example"],
  ["me@mycompany.example", "me.too@gmail.com"],
);

describe("known senders", () => {
  it.each([
    ["a colleague at my company domain", "boss@sub.mycompany.example", true],
    ["a stranger at my free-mail domain", "stranger@gmail.com", false],
    ["someone written to", "Written@Client.example", true],
    ["an address-book entry", "anna@partner.example", true],
    ["nobody", "", false],
  ])("%s", (_, address, isKnown) => {
    expect(isKnownSender(known, address)).toBe(isKnown);
  });
});

describe("phishing signals", () => {
  const signals = (over: { fromName?: string; fromAddr?: string; replyTo?: string; headers?: Record<string, string> }) =>
    phishingSignals(
      {
        fromName: over.fromName ?? null,
        fromAddr: over.fromAddr ?? "x@stranger.example",
        replyTo: over.replyTo ?? null,
        headers: headerMap(Object.entries(over.headers ?? {}).map(([key, value]) => ({ key, value }))),
      },
      known,
    );

  it.each([
    ["a Reply-To elsewhere", { replyTo: "Collect@Other.example" }, { replyTo: "collect@other.example" }],
    ["a Reply-To at the same registrable domain", { replyTo: "help@mail.stranger.example" }, { replyTo: null }],
    ["a Reply-To on a list", { replyTo: "list@other.example", headers: { "List-Id": "<x>" } }, { replyTo: null }],
    ["a name that shows another address", { fromName: "support@bank.example" }, { nameShows: "support@bank.example" }],
    ["a contact's name with another address", { fromName: "anna papadopoulou" }, { notTheirs: { name: "Anna  Papadopoulou", addresses: ["anna@partner.example"] } }],
    ["a single-word contact name", { fromName: "Bob" }, { notTheirs: null }],
    ["a look-alike of a brand", { fromAddr: "service@paypa1.com" }, { lookAlike: { domain: "paypa1.com", like: "paypal.com" } }],
  ])("%s", (_, over, expected) => {
    expect(signals(over)).toMatchObject(expected);
  });

  it("says each signal in order", () => {
    const s = signals({ fromAddr: "x@paypa1.com", fromName: "Anna Papadopoulou <anna@partner.example>", replyTo: "y@other.example" });
    expect(phishingTexts(s, "x@paypa1.com")).toEqual([
      "paypa1.com looks like paypal.com, but it is a different address.",
      "The name shows anna@partner.example, but it came from x@paypa1.com.",
      "A reply would go to y@other.example, not to x@paypa1.com.",
    ]);
  });
});
