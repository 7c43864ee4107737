import { describe, expect, it } from "vitest";
import { serverQuirks } from "./quirks";

describe("server quirks", () => {
  it.each([
    ["a Dovecot server", { kind: "imap", host: "mail.example.org" }, false, true],
    ["Gmail signed in with a password", { kind: "imap", host: "imap.gmail.com" }, true, true],
    ["a Google account", { kind: "google" }, true, true],
    ["a Microsoft account", { kind: "microsoft" }, true, false],
    ["a look-alike host", { kind: "imap", host: "mail.gmail.com.evil.org" }, false, true],
  ])("%s", (_, input, savesSent, tagKeywords) => {
    const q = serverQuirks(input);
    expect([q.savesSent, q.tagKeywords]).toEqual([savesSent, tagKeywords]);
  });

  it("a refused DELETE is a folder already gone only when the server says so", () => {
    const { folderGone } = serverQuirks({});
    const gone = ["[NONEXISTENT] Mailbox doesn't exist: Old", "Mailbox does not exist", "No such mailbox", "Folder not found"];
    const refused = ["[CANNOT] Can't delete mailbox with children", "[SERVERBUG] Internal error", "Permission denied"];
    expect(gone.map(folderGone)).toEqual(gone.map(() => true));
    expect(refused.map(folderGone)).toEqual(refused.map(() => false));
  });
});
