import { describe, expect, it } from "vitest";
import { createShellGlobal, type MessageChannel } from "./transport";

// The message road as the desktop's handler answers it; the POST road is a
// closed port, so a call that takes it fails with "the shell did not answer".
function channelAnswering(answer: unknown): { channel: MessageChannel; posted: string[] } {
  const posted: string[] = [];
  return { posted, channel: { key: "k", post: async (text) => (posted.push(text), answer) } };
}

const settle = (p: Promise<unknown>) => p.then((value) => ({ value }), (error: unknown) => ({ error }));

describe("the message road", () => {
  it.each([
    ["=[{\"n\":1}]", { value: [{ n: 1 }] }],
    ["=", { value: null }],
    ["#AP8=", { value: new Uint8Array([0, 255]) }],
    ["!Command Db_query not found", { error: "Command Db_query not found" }],
    ["", { error: "the shell did not answer: an unreadable answer" }],
    [42, { error: "the shell did not answer: an unreadable answer" }],
  ])("reads the answer %j", async (answer, expected) => {
    const { channel } = channelAnswering(answer);
    expect(await settle(createShellGlobal("http://127.0.0.1:9", undefined, channel).invoke("db_query", {}))).toEqual(expected);
  });

  it("posts the key, the encoded name and the JSON arguments", async () => {
    const { channel, posted } = channelAnswering("=null");
    const shell = createShellGlobal("http://127.0.0.1:9", undefined, channel);
    await shell.invoke("db_query ", { sql: "SELECT ?\n", params: ["é"] });
    await shell.invoke("app_version", undefined);
    expect(posted).toEqual(["k\ndb_query%20\n{\"sql\":\"SELECT ?\\n\",\"params\":[\"é\"]}", "k\napp_version\nnull"]);
  });

  it.each([
    ["file_put", new Uint8Array([1]), { headers: { "x-path": "a" } }],
    ["export_add", null, { headers: { "x-handle": "1" } }],
    ["file_get", { path: "a" }, undefined],
    ["net_read", { id: 1 }, undefined],
  ])("leaves %s to the POST road", async (command, args, options) => {
    const { channel, posted } = channelAnswering("=null");
    const result = await settle(createShellGlobal("http://127.0.0.1:9", undefined, channel).invoke(command, args, options));
    expect(posted).toEqual([]);
    expect(String((result as { error?: unknown }).error)).toMatch(/^the shell did not answer/);
  });
});
