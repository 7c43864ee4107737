import { describe, expect, it } from "vitest";
import { BRAND_DOMAINS, FREE_MAIL_DOMAINS, domainSkeleton, lookAlikeDomain, oneEditApart, registrableDomain, unicodeDomain } from "./domains";

describe("registrable domains", () => {
  it.each([
    ["mail.shop.example.com", "example.com"],
    ["www.bbc.co.uk", "bbc.co.uk"],
    ["a.b.example.gr.", "example.gr"],
    ["Example.COM", "example.com"],
    ["localhost", "localhost"],
  ])("%s → %s", (domain, registrable) => {
    expect(registrableDomain(domain)).toBe(registrable);
  });

  it("decodes Punycode labels and keeps those that do not decode", () => {
    expect(unicodeDomain("xn--pypal-4ve.com")).toBe("pаypal.com");
    expect(unicodeDomain("xn--$$$.example")).toBe("xn--$$$.example");
  });

  it("keeps fixed lists of the documented size, without repeats", () => {
    expect(new Set(FREE_MAIL_DOMAINS).size).toBe(26);
    expect(new Set(BRAND_DOMAINS).size).toBe(39);
  });
});

describe("skeletons and edits", () => {
  it.each([
    ["paypa1", "paypal"],
    ["rnicrosoft", domainSkeleton("microsoft")],
    ["gооgle", "gogle"],
    ["dr-op_box", "dropbox"],
  ])("%s reads as %s", (name, skeleton) => {
    expect(domainSkeleton(name)).toBe(skeleton);
  });

  it.each([
    ["amazon", "amazom", true],
    ["amazon", "amzaon", true],
    ["amazon", "amazonn", true],
    ["amazon", "amazon", false],
    ["amazon", "azamon", false],
    ["amazon", "amaz", false],
  ])("%s / %s: %s", (a, b, apart) => {
    expect(oneEditApart(a, b)).toBe(apart);
  });
});

describe("look-alike domains", () => {
  const known = ["partner-firm.example"];
  it.each([
    ["a brand with 0 for o", "dr0pbox.com", { domain: "dr0pbox.com", like: "dropbox.com" }],
    ["the brand itself", "paypal.com", null],
    ["a brand's subdomain", "mail.paypal.com", null],
    ["a brand followed by another domain", "paypal.com.secure-login.example", { domain: "paypal.com.secure-login.example", like: "paypal.com" }],
    ["a brand as a label before the domain", "netflix.account-check.example", { domain: "netflix.account-check.example", like: "netflix.com" }],
    ["a brand as a hyphenated piece", "secure-paypal.example", { domain: "secure-paypal.example", like: "paypal.com" }],
    ["one letter off a long brand name", "amazom.shop", { domain: "amazom.shop", like: "amazon.com" }],
    ["one letter off a correspondent's name", "partner-firn.example", null],
    ["a correspondent's name with the same skeleton", "partner-flrm.example", { domain: "partner-flrm.example", like: "partner-firm.example" }],
    ["Cyrillic letters in Punycode", "xn--pypal-4ve.com", { domain: "pаypal.com", like: "paypal.com" }],
    ["an unrelated domain", "example.org", null],
    ["no domain", "", null],
  ])("%s", (_, domain, result) => {
    expect(lookAlikeDomain(domain, known)).toEqual(result);
  });
});
