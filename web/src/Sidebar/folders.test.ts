import { describe, expect, it } from "vitest";
import { mutf7Encode } from "../lib/imap/mutf7";
import { folderDepth, folderDisplayName, folderOrder, listedPrefix } from "./folders";

const f = (path: string, role: string | null = null, delimiter: string | null = "/") => ({
  path,
  name: path.split(delimiter ?? "\u0000").pop()!,
  role,
  delimiter,
});

describe("folderDisplayName", () => {
  it.each([
    ["inbox at INBOX, any case", { path: "inbox", name: "Posteingang", role: "inbox" }, true, "Inbox"],
    ["inbox role elsewhere keeps its name", { path: "Mail/In", name: "In", role: "inbox" }, true, "In"],
    ["server name decoded", { path: "x", name: mutf7Encode("Έργα & Σχέδια"), role: null }, true, "Έργα & Σχέδια"],
    ["built-in name left alone", { path: "x", name: "A&-B", role: null }, false, "A&-B"],
  ])("%s", (_, folder, decode, want) => {
    expect(folderDisplayName(folder, decode)).toBe(want);
  });
});

describe("folderOrder", () => {
  it("orders by the role of the top-level folder, then top-level part, then path", () => {
    const folders = [f("Zeta"), f("archive", "archive"), f("Sent", "sent"), f("Sent/2024"), f("INBOX", "inbox"), f("Trash", "trash"), f("alpha")];
    expect(folderOrder(folders).map((x) => x.path)).toEqual(["INBOX", "Sent", "Sent/2024", "archive", "Trash", "alpha", "Zeta"]);
  });

  it("keeps sub-folders with their top-level folder and ignores case and accents", () => {
    const folders = [f("INBOX.b", null, "."), f("Écoles", null, "."), f("INBOX", "inbox", "."), f("INBOX.A", null, "."), f("ecoles.x", null, ".")];
    expect(folderOrder(folders).map((x) => x.path)).toEqual(["INBOX", "INBOX.A", "INBOX.b", "Écoles", "ecoles.x"]);
  });

  it("indents by the delimiter's parts", () => {
    expect(folderDepth(f("INBOX.Archive", null, "."))).toBe(1);
    expect(folderDepth(f("a/b/c"))).toBe(2);
    expect(folderDepth(f("a/b", null, null))).toBe(0);
  });

  describe("under a server's INBOX. namespace", () => {
    const dot = (path: string, role: string | null = null) => f(path, role, ".");
    const folders = [dot("INBOX.Zeta"), dot("INBOX.Zeta.Old"), dot("INBOX.Trash", "trash"), dot("INBOX", "inbox"), dot("INBOX.Sent", "sent"), dot("INBOX.alpha")];

    it("orders the folders under the prefix as top-level folders by their roles", () => {
      expect(folderOrder(folders, "INBOX.").map((x) => x.path)).toEqual([
        "INBOX",
        "INBOX.Sent",
        "INBOX.Trash",
        "INBOX.alpha",
        "INBOX.Zeta",
        "INBOX.Zeta.Old",
      ]);
    });

    it.each([
      ["the Inbox itself", "INBOX", "INBOX.", 0],
      ["a folder under the prefix", "INBOX.Archive", "INBOX.", 0],
      ["the prefix in another case", "inbox.Archive", "INBOX.", 0],
      ["a sub-folder under the prefix", "INBOX.Archive.2024", "INBOX.", 1],
      ["no prefix learned", "INBOX.Archive", "", 1],
      ["a path outside the prefix", "Shared.Team", "INBOX.", 1],
    ])("%s (%s)", (_, path, prefix, depth) => {
      expect(folderDepth(dot(path), prefix)).toBe(depth);
    });
  });
});

describe("listedPrefix", () => {
  it.each([
    ["every folder below the Inbox", ["INBOX", "INBOX.Sent", "INBOX.Trash"], ".", "INBOX."],
    ["the Inbox stored in lower case", ["inbox", "inbox.Sent"], ".", "inbox."],
    ["one folder beside the Inbox", ["INBOX", "INBOX.Sent", "Archive"], ".", ""],
    ["only the Inbox", ["INBOX"], ".", ""],
    ["no delimiter", ["INBOX", "INBOXSent"], null, ""],
  ])("%s", (_, paths, delimiter, want) => {
    expect(listedPrefix(paths.map((path) => ({ path, delimiter })))).toBe(want);
  });
});
