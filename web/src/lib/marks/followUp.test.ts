import { describe, expect, it } from "vitest";
import { asksSomething } from "./followUp";

describe("whether a sent message asks something", () => {
  it.each([
    ["a question mark", "Is it ready ?", true],
    ["a phrase", "Could you send the file", true],
    ["a polite close", "Thanks, see you.", false],
    ["a question only in a quoted line", "Fine.\n> Are you coming?", false],
    ["a question only below the signature", "Fine.\n-- \nWhy not?", false],
    ["a question only in the quoted original", "Done.\nOn Mon, 1 Dec 2026, Ann wrote:\nWhen?", false],
    ["a Greek sentence ending with ;", "Θα έρθεις αύριο;", true],
    ["the Greek question mark", "Θα έρθεις\u037e", true],
    ["a Greek phrase", "Παρακαλώ στείλτε το αρχείο.", true],
    ["a Greek phrase inside a word", "Τοπαρακαλω.", false],
    ["a semicolon after a Latin word", "First; then", false],
  ])("%s", (_, text, asks) => {
    expect(asksSomething(text)).toBe(asks);
  });

  it("stays linear on a megabyte of text", () => {
    const started = performance.now();
    asksSomething("a ".repeat(500000) + " ;");
    expect(performance.now() - started).toBeLessThan(2000);
  });
});
