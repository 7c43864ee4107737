import { describe, expect, it } from "vitest";
import { namespaceOfList } from "./folders";

const at = (delimiter: string | null, ...paths: string[]) => paths.map((path) => ({ path, delimiter }));

describe("the namespace a folder list shows, for a server without NAMESPACE", () => {
  it.each([
    ["every folder below the Inbox", at(".", "INBOX", "INBOX.Sent", "INBOX.Drafts.Old"), { prefix: "INBOX.", delimiter: "." }],
    ["below the Inbox in another case", at("/", "Inbox", "inbox/Sent"), { prefix: "inbox/", delimiter: "/" }],
    ["folders inside and outside", at(".", "INBOX", "INBOX.Sent", "Archive"), { prefix: "", delimiter: "." }],
    ["only the Inbox", at("/", "INBOX"), { prefix: "", delimiter: "/" }],
    ["a name that merely starts like the Inbox", at(".", "INBOX", "INBOXES"), { prefix: "", delimiter: "." }],
    ["no delimiter at all", at(null, "INBOX", "Sent"), { prefix: "", delimiter: null }],
  ])("%s", (_, listed, expected) => {
    expect(namespaceOfList(listed)).toEqual(expected);
  });
});
