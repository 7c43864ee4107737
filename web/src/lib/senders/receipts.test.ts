import { describe, expect, it } from "vitest";
import { headerMap } from "../mime/serverHeaders";
import { receiptFields, receiptOnShow, receiptRequest } from "./receipts";

const map = (lines: Record<string, string>) => headerMap(Object.entries(lines).map(([key, value]) => ({ key, value })));
const me = ["me@home.example"];
const toMe = [{ kind: "to", address: "Me@home.example" }];

describe("receipt requests", () => {
  it.each([
    ["no header", {}, "ann@a.example", toMe, null],
    ["no usable address", { "Disposition-Notification-To": "nobody" }, "ann@a.example", toMe, null],
    ["from my own address", { "Disposition-Notification-To": "me@home.example" }, "me@home.example", toMe, null],
    ["sender asks, sent to me", { "Disposition-Notification-To": "Ann <ANN@a.example>" }, "ann@a.example", toMe, { to: { name: "Ann", address: "ann@a.example" }, automaticOk: true }],
    ["sent to me in Bcc", { "Disposition-Notification-To": "ann@a.example" }, "ann@a.example", [{ kind: "bcc", address: "me@home.example" }], { automaticOk: false }],
    ["to another address than the sender", { "Disposition-Notification-To": "track@b.example" }, "ann@a.example", toMe, { automaticOk: false }],
    ["a Return-Path elsewhere", { "Disposition-Notification-To": "ann@a.example", "Return-Path": "<bounce@c.example>" }, "ann@a.example", toMe, { automaticOk: false }],
  ])("%s", (_, headers, from, recipients, expected) => {
    const got = receiptRequest(map(headers), { from_addr: from, recipients }, me);
    if (expected === null) expect(got).toBeNull();
    else expect(got).toMatchObject(expected);
  });

  it("writes the report fields, without an Original-Message-ID when there is none", () => {
    expect(receiptFields({ finalRecipient: "me@home.example", originalMessageId: null, automatic: false }).split("\r\n").slice(1)).toEqual([
      "Final-Recipient: rfc822;me@home.example",
      "Disposition: manual-action/MDN-sent-manually; displayed",
    ]);
    expect(receiptFields({ finalRecipient: "m@h.example", originalMessageId: "<x@y>", automatic: true })).toContain("Original-Message-ID: <x@y>\r\nDisposition: automatic-action/MDN-sent-automatically; displayed");
  });

  it.each([
    ["always and allowed", { setting: "always" as const }, "send"],
    ["always but not allowed", { setting: "always" as const, request: { to: { name: "", address: "a@a.example" }, automaticOk: false } }, "offer"],
    ["ask", {}, "offer"],
    ["never", { setting: "never" as const }, "nothing"],
    ["answered", { answer: "declined" as const }, "nothing"],
    ["in Junk", { inJunk: true }, "nothing"],
    ["cannot send", { canSend: false }, "nothing"],
  ])("showing a message: %s", (_, over, kind) => {
    const base = { canSend: true, inJunk: false, setting: "ask" as const, request: { to: { name: "", address: "a@a.example" }, automaticOk: true }, answer: null };
    expect(receiptOnShow({ ...base, ...over }).kind).toBe(kind);
  });
});
