import { describe, expect, it } from "vitest";
import type { MailFolder } from "../lib/store/types";
import { countLabel, viewTitle, type MailView } from "./mailView";
import { expandIds, nextSelection } from "./selection";

describe("nextSelection", () => {
  it.each([
    ["the row after the furthest one gone", [1, 2, 3, 4, 5], [2, 3], 4],
    ["skips rows that go too", [1, 2, 3, 4, 5], [4, 2, 5, 3], 1],
    ["the last row gone: the one before", [1, 2, 3], [3], 2],
    ["every row gone: nothing", [1, 2], [1, 2], null],
    ["ids not listed: the first row", [7, 8], [99], 7],
    ["nothing listed", [], [1], null],
  ])("%s", (_, order, gone, want) => {
    expect(nextSelection(order, gone)).toBe(want);
  });
});

describe("expandIds", () => {
  it("replaces conversation heads by their members once each", () => {
    const groups = new Map([
      [10, [10, 11, 12]],
      [20, [20, 12]],
    ]);
    expect(expandIds([10, 5, 20, 11], groups)).toEqual([10, 11, 12, 5, 20]);
  });
});

describe("countLabel", () => {
  it.each([
    [1, "Moved to Trash"],
    [0, "Moved to Trash"],
    [3, "Moved to Trash — 3 messages"],
  ])("%i", (n, want) => {
    expect(countLabel(n, "Moved to Trash")).toBe(want);
  });
});

describe("viewTitle", () => {
  const data = {
    accounts: [{ id: "local" }, { id: "a" }],
    folders: [{ account: "a", path: "INBOX", name: "INBOX", role: "inbox" }, { account: "a", path: "&A5UDuwO7A6wDtAOx-", name: "&A5UDuwO7A6wDtAOx-", role: null }] as MailFolder[],
    vips: [{ address: "ann@x.org", name: "Ann" }],
    smart: [{ id: "s1", name: "Big ones", rule: {} }],
    tags: [{ key: "$label1", name: "Important", colour: "#f00" }],
  };
  it.each([
    [{ kind: "role", role: "inbox" }, "Inbox"],
    [{ kind: "starred" }, "Starred"],
    [{ kind: "starred", colour: 4 }, "Starred blue"],
    [{ kind: "vip" }, "VIPs"],
    [{ kind: "vip", address: "ann@x.org" }, "Ann"],
    [{ kind: "vip", address: "bo@x.org" }, "bo@x.org"],
    [{ kind: "smart", id: "s1" }, "Big ones"],
    [{ kind: "smart", id: "gone" }, "Smart Mailbox"],
    [{ kind: "tag", key: "$Label1" }, "Important"],
    [{ kind: "tag", key: "to_do" }, "to do"],
    [{ kind: "folder", account: "a", path: "INBOX" }, "Inbox"],
    [{ kind: "folder", account: "a", path: "&A5UDuwO7A6wDtAOx-" }, "Ελλάδα"],
    [{ kind: "folder", account: "a", path: "Missing" }, "Missing"],
  ] as [MailView, string][])("%j", (view, want) => {
    expect(viewTitle(view, data)).toBe(want);
  });

  it("calls the Inbox view All inboxes with two server mailboxes", () => {
    expect(viewTitle({ kind: "role", role: "inbox" }, { ...data, accounts: [...data.accounts, { id: "b" }] })).toBe("All inboxes");
  });
});
