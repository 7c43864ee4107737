import { describe, expect, it } from "vitest";
import { createReporter, redactSecrets, type ClientErrorReport } from "./reportClientError";

function setup(route = "/index.html") {
  let now = 1_000_000;
  const sent: ClientErrorReport[] = [];
  const reporter = createReporter({ now: () => now, route: () => route, build: "abc123", send: async (r) => void sent.push(r) });
  return { reporter, sent, advance: (ms: number) => (now += ms) };
}

describe("error reports", () => {
  it("sends the same message once within a minute, again after it", () => {
    const { reporter, sent, advance } = setup();
    reporter.report("  list failed  ");
    advance(30_000);
    reporter.report("list failed");
    expect(sent).toHaveLength(1);
    advance(31_000);
    reporter.report("list failed");
    expect(sent).toHaveLength(2);
    reporter.report("another failure");
    expect(sent).toHaveLength(3);
  });

  it("skips empty messages", () => {
    const { reporter, sent } = setup();
    reporter.report("   ");
    reporter.report(undefined);
    expect(sent).toEqual([]);
  });

  it("sends the message with three stack lines, the route, the build and the workspace, within the limits", () => {
    const { reporter, sent } = setup(`/index.html?${"q".repeat(300)}`);
    reporter.setOrg("org-7");
    const error = { stack: "Error: boom\n  at a (x.js:1)\n  at b (x.js:2)\n  at c (x.js:3)" };
    reporter.report("screen failed: boom", error);
    reporter.report("x".repeat(800));
    expect(sent[0]).toEqual({
      p_message: "screen failed: boom\nError: boom\n  at a (x.js:1)\n  at b (x.js:2)",
      p_route: `/index.html?${"q".repeat(188)}`,
      p_build: "abc123",
      p_org: "org-7",
    });
    expect(sent[1].p_message).toHaveLength(500);
  });

  it("loses a report whose sending fails, without throwing", async () => {
    const reporter = createReporter({
      send: () => {
        throw new Error("offline");
      },
    });
    expect(() => reporter.report("one")).not.toThrow();
    const rejecting = createReporter({ send: () => Promise.reject(new Error("offline")) });
    expect(() => rejecting.report("two")).not.toThrow();
    await new Promise((r) => setTimeout(r, 0));
  });

  it.each([
    ["Authorization: Bearer abcdefghijklmnop", "Authorization: Bearer [redacted]"],
    ["sent bearer abcdefghijklmnop.qrs", "sent bearer [redacted]"],
    ["jwt eyJhbGciOiJI.eyJzdWIiOiIx.sig-nat_ure here", "jwt [redacted] here"],
    ["x-varnoke-token: 0123456789abcdef0123456789abcdef", "x-varnoke-token: [redacted]"],
    ["/cb?code=4/0Aabc&state=xyz", "/cb?code=[redacted]&state=xyz"],
    ['{"password":"hunter2"}', '{"password":"[redacted]"}'],
    ["refresh_token=1//09abc", "refresh_token=[redacted]"],
    ["key sb_publishable_ABCdef123", "key sb_publishable_[redacted]"],
    ["hash 0123456789abcdef0123456789abcdef01 end", "hash [redacted] end"],
    ["Failed to fetch dynamically imported module", "Failed to fetch dynamically imported module"],
    ["exit code 3 in folder INBOX", "exit code 3 in folder INBOX"],
  ])("masks credentials: %j", (text, want) => {
    expect(redactSecrets(text)).toBe(want);
  });
});
