import { describe, expect, it } from "vitest";
import { pendingOperation } from "./changes";
import type { PendingRow } from "./types";

const row = (kind: string, target: string | null): PendingRow => ({
  id: 1, account: "a", folder: "INBOX", uidvalidity: 7, uid: 3, kind, target, created: 0, attempts: 0, error: null,
});

describe("stored pending rows as operations", () => {
  it.each<[string, string | null, unknown]>([
    ["seen", null, { kind: "seen", target: null }],
    ["expunge", "stray", { kind: "expunge", target: null }],
    ["move", "Archive", { kind: "move", target: "Archive" }],
    ["colour", null, { kind: "colour", target: "0" }],
    ["draft", "key@x", { kind: "draft", target: "key@x" }],
    ["move", null, null],
    ["draft", "", null],
    ["rename", "x", null],
  ])("%s with target %j", (kind, target, expected) => {
    const op = pendingOperation(row(kind, target));
    expect(op === null ? null : { kind: op.kind, target: op.target }).toEqual(expected);
  });
});
