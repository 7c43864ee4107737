import { describe, expect, it } from "vitest";
import type { MessageRecipient } from "../lib/store/types";
import { itemState } from "./OutboxView";
import { readPrefs } from "./prefs";
import { correspondent } from "./rowText";

const to = (address: string, name: string | null = null, kind = "to"): MessageRecipient => ({ kind, name, address, position: 0 });

describe("the correspondent of a row", () => {
  const base = { draft: false, recipients: [] as MessageRecipient[], from_name: "Ann Lee", from_addr: "ann@x.org" };
  it.each([
    ["a received message names its sender", { ...base }, "Ann Lee"],
    ["without a name, the address", { ...base, from_name: " " }, "ann@x.org"],
    ["with neither", { ...base, from_name: null, from_addr: null }, "(unknown sender)"],
    ["an outgoing row names its To recipients", { ...base, outgoing: true, recipients: [to("bo@x.org", "Bo"), to("cy@x.org"), to("di@x.org", "Di", "cc")] }, "To Bo, cy@x.org"],
    ["an outgoing row without To recipients falls back to the sender", { ...base, outgoing: true, recipients: [to("di@x.org", "Di", "cc")] }, "Ann Lee"],
    // The store decides what is outgoing by the folder's role, not by a folder called "Sent".
    ["a row of a folder named like Sent, not marked outgoing", { ...base, outgoing: false, recipients: [to("bo@x.org", "Bo")] }, "Ann Lee"],
    ["a draft read outside a list", { ...base, draft: true, recipients: [to("bo@x.org", "Bo")] }, "To Bo"],
  ])("%s", (_, row, want) => {
    expect(correspondent(row)).toBe(want);
  });
});

describe("stored list choices", () => {
  it.each([
    ["nothing stored", null, { sort: { by: "date", dir: "desc" }, conversations: true }],
    ["a whole value", { sort: { by: "size", dir: "asc" }, conversations: false }, { sort: { by: "size", dir: "asc" }, conversations: false }],
    ["missing fields", { sort: { by: "subject" } }, { sort: { by: "subject", dir: "desc" }, conversations: true }],
    ["unknown values", { sort: { by: "colour", dir: "up" }, conversations: "yes" }, { sort: { by: "date", dir: "desc" }, conversations: true }],
    ["not an object", "date", { sort: { by: "date", dir: "desc" }, conversations: true }],
  ])("%s", (_, stored, want) => {
    expect(readPrefs(stored)).toEqual(want);
  });
});

describe("the state of an outbox item", () => {
  const now = Date.UTC(2026, 5, 1, 12);
  it.each([
    ["failed", { failed: 1, send_at: now + 60000 }, "Not sent"],
    ["scheduled later", { failed: 0, send_at: now + 3600000 }, "Goes "],
    ["due", { failed: 0, send_at: now - 1 }, "Waiting"],
    ["as soon as possible", { failed: 0, send_at: null }, "Waiting"],
  ])("%s", (_, item, want) => {
    expect(itemState(item, now).text.startsWith(want)).toBe(true);
  });
});
