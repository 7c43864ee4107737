import { describe, expect, it } from "vitest";
import { headerMap } from "../mime/serverHeaders";
import { performUnsubscribe, readUnsubscribe, type UnsubscribeInfo } from "./unsubscribe";

const map = (lines: Record<string, string>) => headerMap(Object.entries(lines).map(([key, value]) => ({ key, value })));

describe("reading unsubscribe headers", () => {
  it.each<[string, Record<string, string>, UnsubscribeInfo | null]>([
    [
      "https with one-click",
      { "List-Unsubscribe": "<https://l.example/u?id=1>, <mailto:leave@l.example>", "List-Unsubscribe-Post": "List-Unsubscribe = One-Click" },
      { oneClick: "https://l.example/u?id=1", mailto: { address: "leave@l.example", subject: "unsubscribe", body: "unsubscribe" }, web: null },
    ],
    ["https without one-click", { "List-Unsubscribe": "< https://l.example/u >" }, { oneClick: null, mailto: null, web: "https://l.example/u" }],
    ["only plain http", { "List-Unsubscribe": "<http://l.example/u>" }, null],
    [
      "mailto with subject and body, other fields ignored",
      { "List-Unsubscribe": "<MAILTO:Leave%40L.example?subject=Stop%07now&body=bye%0D%0Athanks&cc=boss@else.example>" },
      { oneClick: null, mailto: { address: "leave@l.example", subject: "Stopnow", body: "bye\r\nthanks" }, web: null },
    ],
    ["mailto with white space in the address", { "List-Unsubscribe": "<mailto:a%20b@l.example>" }, null],
    ["mailto with a control character", { "List-Unsubscribe": "<mailto:a%0A@l.example>" }, null],
    ["mailto that does not decode", { "List-Unsubscribe": "<mailto:%E0%A4%A@l.example>" }, null],
    ["no header", {}, null],
  ])("%s", (_, headers, info) => {
    expect(readUnsubscribe(map(headers))).toEqual(info);
  });
});

describe("carrying it out", () => {
  const calls: string[] = [];
  const means = (status: number) => ({
    post: async (url: string) => {
      calls.push(`post ${url}`);
      return { ok: status < 300, status };
    },
    mail: async (address: string) => void calls.push(`mail ${address}`),
    open: async (url: string) => void calls.push(`open ${url}`),
  });
  const mailto = { address: "leave@l.example", subject: "unsubscribe", body: "unsubscribe" };

  it.each<[string, UnsubscribeInfo, number, string | Error]>([
    ["one-click accepted", { oneClick: "https://l.example/u", mailto, web: null }, 200, "posted"],
    ["one-click failing falls back to mail", { oneClick: "https://l.example/u", mailto, web: null }, 500, "mailed"],
    ["one-click failing without mail", { oneClick: "https://l.example/u", mailto: null, web: null }, 500, new Error("the list's server answered 500")],
    ["only a web page", { oneClick: null, mailto: null, web: "https://l.example/u" }, 200, "opened"],
  ])("%s", async (_, info, status, outcome) => {
    calls.length = 0;
    const run = performUnsubscribe(info, means(status));
    if (outcome instanceof Error) await expect(run).rejects.toThrow(outcome.message);
    else expect(await run).toBe(outcome);
  });
});
