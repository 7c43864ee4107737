import { describe, expect, it } from "vitest";
import { MailEngine } from "./mailEngine";

describe("draft bytes", () => {
  it("carry the key as Message-ID and the Bcc line right after the first line", () => {
    const engine = new MailEngine({ store: null as never, sockets: null as never, secrets: null as never, now: () => 0 });
    const account = { id: "a", kind: "imap", address: "me@example.org", name: "Me", aliases: [] } as never;
    const text = new TextDecoder().decode(
      engine.draftBytes(account, {
        key: "k1@example.org",
        to: [{ address: "you@example.org" }],
        bcc: [{ name: "Hidden", address: "h@example.org" }, { address: "i@example.org" }],
        subject: "Plan",
        text: "Hello",
      }),
    );
    const lines = text.split("\r\n");
    expect(lines[0]).toMatch(/^Date: /);
    expect(lines.slice(1, 3)).toEqual(["Message-ID: <k1@example.org>", "Bcc: h@example.org, i@example.org"]);
    expect(() => engine.draftBytes(account, { key: "a>b\r\nX: y", to: [], subject: "", text: "" })).toThrow();
  });
});
