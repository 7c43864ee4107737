import { describe, expect, it } from "vitest";
import { ImapError } from "../imap";
import { refusedCommand } from "../imap/errors";
import { SmtpError } from "../smtp";
import { refusedBy } from "../smtp/errors";
import { isRecoverable } from "./retry";

describe("whether failed mail work is tried again", () => {
  it.each([
    ["a move to a folder the server says is missing", refusedCommand("m", "[TRYCREATE] Mailbox doesn't exist: X"), false, "nonexistent"],
    ["a command naming a nonexistent folder", refusedCommand("m", "[NONEXISTENT] Unknown mailbox"), false, "nonexistent"],
    ["a plain NO to a command", refusedCommand("m", "[SERVERBUG] Internal error"), true, "refused"],
    ["a read-only folder", new ImapError("m", true, { code: "read-only" }), false, "read-only"],
    ["a dropped IMAP connection", new ImapError("m", false, { code: "closed" }), true, "closed"],
    ["a 5xx SMTP refusal", refusedBy(550, "m"), false, "refused"],
    ["a 4xx SMTP refusal (greylisting)", refusedBy(451, "m"), true, "refused"],
    ["a refused SMTP sign-in", refusedBy(535, "m", "auth"), false, "auth"],
    ["a message that may have been delivered", new SmtpError("m", { maybeSent: true }), false, "maybe-sent"],
    ["a store or file failure", new Error("disk full"), true, undefined],
  ])("%s", (_, error, recoverable, code) => {
    expect(isRecoverable(error)).toBe(recoverable);
    expect((error as { code?: string }).code).toBe(code);
  });
});
