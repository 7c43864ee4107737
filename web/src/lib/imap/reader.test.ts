import { describe, expect, it } from "vitest";
import { ImapError } from "./errors";
import { ImapReader } from "./reader";
import { ScriptedStream } from "./testing/scriptedStream";

function reader(stream: ScriptedStream, extra: { keepBytes?: boolean; timeoutMs?: number } = {}) {
  return new ImapReader(stream, { timeoutMs: extra.timeoutMs ?? 2000, keepBytes: extra.keepBytes });
}

/** Delivers `data` to the stream in pieces of `size` bytes, as a slow network would. */
function trickle(stream: ScriptedStream, data: Uint8Array, size: number) {
  for (let i = 0; i < data.length; i += size) stream.send(data.subarray(i, i + size));
}

const bytes = (s: string) => Uint8Array.from(s, (c) => c.charCodeAt(0));

describe("ImapReader", () => {
  it("reads literals byte-exact across arbitrary read boundaries, and the rest of their line", async () => {
    const body = Uint8Array.from({ length: 3000 }, (_, i) => (i * 37) & 0xff); // not valid UTF-8
    const head = bytes(`* 1 FETCH (UID 7 BODY[] {${body.length}}\r\n`);
    const tail = bytes(` FLAGS (\\Seen))\r\n* 2 FETCH (UID 8 BODY[] {0}\r\n)\r\n`);
    const wire = new Uint8Array([...head, ...body, ...tail]);
    for (const size of [1, 7, 4096, wire.length]) {
      const stream = new ScriptedStream();
      trickle(stream, wire, size);
      const r = reader(stream, { keepBytes: true });
      const first = await r.line();
      expect(first.text).toBe("* 1 FETCH (UID 7 BODY[] {{LIT:0}} FLAGS (\\Seen))");
      expect(first.bytes?.[0]).toEqual(body);
      expect(first.literals[0]).toBe(new TextDecoder().decode(body));
      const second = await r.line();
      expect(second.text).toBe("* 2 FETCH (UID 8 BODY[] {{LIT:0}})");
      expect(second.bytes?.[0]).toEqual(new Uint8Array(0));
    }
  });

  it("keeps no byte copies unless asked", async () => {
    const stream = new ScriptedStream();
    stream.send("* LIST () \"/\" {3}\r\nabc\r\n");
    expect(await reader(stream).line()).toEqual({ text: '* LIST () "/" {{LIT:0}}', literals: ["abc"] });
  });

  it("drops one carriage return and answers a last line without a line feed", async () => {
    const stream = new ScriptedStream();
    stream.send("a\r\r\nb\nlast");
    stream.end();
    const r = reader(stream);
    expect([await r.rawLine(), await r.rawLine(), await r.rawLine()]).toEqual(["a\r", "b", "last"]);
    await expect(r.rawLine()).rejects.toThrow("the server closed the connection");
  });

  it("fails on a line of 2 MiB without a line feed", async () => {
    const stream = new ScriptedStream();
    trickle(stream, new Uint8Array(2 * 1048576).fill(0x41), 65536);
    const err = await reader(stream).line().catch((e: unknown) => e);
    expect(err).toBeInstanceOf(ImapError);
    expect((err as ImapError).message).toBe("that server sent one line longer than a whole message should be");
    expect((err as ImapError).permanent).toBe(false);
  });

  it("reads a 2 MiB literal", async () => {
    const stream = new ScriptedStream();
    const body = new Uint8Array(2 * 1048576).fill(0x61);
    stream.send(`* 1 FETCH (UID 1 BODY[] {${body.length}}\r\n`);
    trickle(stream, body, 100000);
    stream.send(")\r\n");
    const line = await reader(stream, { keepBytes: true }).line();
    expect(line.bytes?.[0].length).toBe(body.length);
  });

  it("lets an untagged SEARCH reply pass the line cap", async () => {
    const uids = Array.from({ length: 200000 }, (_, i) => 1000000 + i).join(" ");
    expect(uids.length).toBeGreaterThan(1048576);
    const stream = new ScriptedStream();
    trickle(stream, bytes(`* SEARCH ${uids}\r\nA1 OK done\r\n`), 65536);
    const r = reader(stream);
    expect((await r.line()).text.length).toBe(9 + uids.length);
    expect((await r.line()).text).toBe("A1 OK done");
  });

  it.each([
    ["the stream ends inside a literal", "the server closed the connection", true],
    ["the literal never ends", "read timed out", false],
  ])("fails when %s", async (_, message, end) => {
    const stream = new ScriptedStream();
    stream.send("* 1 FETCH (BODY[] {100}\r\nonly a part");
    if (end) stream.end();
    await expect(reader(stream, { timeoutMs: 100 }).line()).rejects.toThrow(message);
  });

  it("refuses a literal announcement beyond any message size without allocating it", async () => {
    const stream = new ScriptedStream();
    stream.send("* 1 FETCH (BODY[] {99999999999999}\r\n");
    await expect(reader(stream).line()).rejects.toThrow("that server announced a literal larger than any message");
  });
});
