import { describe, expect, it } from "vitest";
import { takeSuggestion } from "./AddressField";

describe("taking a suggestion", () => {
  it.each([
    ["bo", [{ name: "Bob", address: "bob@x.org" }], "Bob <bob@x.org>, "],
    ['"Lee, Ann" <ann@x.org>, bo', [{ name: "Bob", address: "bob@x.org" }], '"Lee, Ann" <ann@x.org>, Bob <bob@x.org>, '],
    ["ann@x.org;  ca", [{ name: null, address: "carl@x.org" }], "ann@x.org;  carl@x.org, "],
    ["ann@x.org, te", [{ name: "Ann", address: "a@x.org" }, { name: "Team; B", address: "b@x.org" }], 'ann@x.org, Ann <a@x.org>, "Team; B" <b@x.org>, '],
  ])("replaces only the typed part of %j", (text, people, want) => {
    expect(takeSuggestion(text, people)).toBe(want);
  });
});
