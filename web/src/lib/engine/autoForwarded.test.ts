import { describe, expect, it } from "vitest";
import { markAutoForwarded } from "./outbox";

describe("the auto-forwarded mark", () => {
  it.each([
    ["a header and a body", "Subject: x\r\n\r\nBody\r\n", "Subject: x\r\nAuto-Submitted: auto-forwarded\r\n\r\nBody\r\n"],
    ["a header only, with its line end", "Subject: x\r\n", "Subject: x\r\nAuto-Submitted: auto-forwarded\r\n"],
    ["a header only, without one", "Subject: x", "Subject: x\r\nAuto-Submitted: auto-forwarded\r\n"],
  ])("%s", (_, message, marked) => {
    expect(markAutoForwarded(message)).toBe(marked);
  });
});
