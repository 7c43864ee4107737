/**
 * Many messages into a server folder against a real Dovecot, as it offers
 * MULTIAPPEND, only LITERAL+, or neither: every message arrives in order
 * with its flags and date, in few writes where the server allows it, and a
 * refusal halfway says how many were stored before it.
 */
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { ImapClient } from "../imap";
import { bridgeSockets } from "../net";
import type { SocketApi } from "../net/socketApi";
import type { AppendItem } from "./copy";
import { message, startEngineBed, type EngineBed } from "./testing/engineBed";

const servers: { name: string; hide: string[]; bed?: EngineBed }[] = [
  { name: "MULTIAPPEND", hide: [] },
  { name: "LITERAL+ without MULTIAPPEND", hide: ["MULTIAPPEND"] },
  { name: "neither", hide: ["MULTIAPPEND", "LITERAL+"] },
];

beforeAll(async () => {
  const users = ["order", "halfway"].map((user) => ({ user, password: `${user}-pw` }));
  await Promise.all(servers.map(async (s) => (s.bed = await startEngineBed({ users, hideCapabilities: s.hide }))));
});
afterAll(async () => {
  await Promise.all(servers.map((s) => s.bed?.stop()));
});

/** Sockets that count the APPEND commands sent, and the writes that carry them. */
function countingAppends(): SocketApi & { commands: number; writes: number } {
  const sockets = {
    ...bridgeSockets,
    commands: 0,
    writes: 0,
    async write(id: number, bytes: Uint8Array) {
      const text = new TextDecoder("latin1").decode(bytes);
      const commands = text.match(/(?:^|\r\n)A\d+ APPEND /g)?.length ?? 0;
      sockets.commands += commands;
      if (commands > 0) sockets.writes++;
      return bridgeSockets.write(id, bytes);
    },
  };
  return sockets;
}

const day = Date.parse("2024-03-05T09:04:00Z");
const items = (n: number, from = 0): AppendItem[] =>
  Array.from({ length: n }, (_, i) => ({
    bytes: message(from + i),
    flags: { seen: i % 2 === 0, flagged: i % 3 === 0, answered: i % 5 === 0 },
    date: day + (from + i) * 60000,
  }));

async function onServer(side: ImapClient, folder: string) {
  await side.examine(folder);
  const fetched = await side.uidFetch(await side.uidSearch("ALL"), "meta");
  return fetched.sort((a, b) => a.uid - b.uid);
}

const subjectNumber = (m: { bytes?: Uint8Array; raw?: string }) => Number(/Subject: Message (\d+)/.exec(new TextDecoder().decode(m.bytes))?.[1]);

describe.each(servers)("appending many messages where the server offers $name", (server) => {
  it("keeps order, flags and dates, in as few writes as the server allows", async () => {
    const bed = server.bed!;
    const user = bed.servers.users.find((u) => u.user === "order")!;
    const account = await bed.account(user);
    const sockets = countingAppends();
    const told: number[] = [];
    const count = await bed.engine({ sockets }).appendAll(account.id, "Imported", items(130), (n) => told.push(n));
    expect(count).toBe(130);
    expect(told).toEqual(Array.from({ length: 130 }, (_, i) => i + 1));
    // 100 messages a batch: two MULTIAPPEND commands, or two writes of APPENDs sent ahead, else one APPEND at a time.
    expect({ commands: sockets.commands, writes: sockets.writes }).toEqual(
      [{ commands: 2, writes: 2 }, { commands: 130, writes: 2 }, { commands: 130, writes: 130 }][server.hide.length],
    );

    const side = await bed.side(user);
    await side.examine("Imported");
    const stored = await side.uidFetch(await side.uidSearch("ALL"), "whole");
    expect(stored.sort((a, b) => a.uid - b.uid).map(subjectNumber)).toEqual(Array.from({ length: 130 }, (_, i) => i));
    const meta = await onServer(side, "Imported");
    for (const i of [0, 1, 3, 5, 99, 100, 129]) {
      const flags = meta[i].flags;
      expect([flags.includes("\\Seen"), flags.includes("\\Flagged"), flags.includes("\\Answered")], `message ${i}`).toEqual([
        i % 2 === 0,
        i % 3 === 0,
        i % 5 === 0,
      ]);
    }
    expect(meta[0].internalDate).toBe("05-Mar-2024 09:04:00 +0000");
    expect(meta[129].internalDate).toBe("05-Mar-2024 11:13:00 +0000");
    await side.logout();
  });

  it("a refusal halfway answers how many were stored before it, and they stay", async () => {
    const bed = server.bed!;
    const user = bed.servers.users.find((u) => u.user === "halfway")!;
    const account = await bed.account(user);
    const side = await bed.side(user);
    let reached: () => void = () => {};
    const hundred = new Promise<void>((r) => (reached = r));
    let stored = 0;
    // Once the first batch is in, the folder is renamed away: the next batch finds no folder to go to.
    async function* source(): AsyncGenerator<AppendItem> {
      yield* items(150);
      await hundred;
      const renamed = await side.exec(["RENAME Target Kept"]);
      expect(renamed.ok).toBe(true);
      yield* items(100, 150);
    }
    const engine = bed.engine();
    await expect(
      engine.appendAll(account.id, "Target", source(), (n) => {
        stored = n;
        if (n === 100) reached();
      }),
    ).rejects.toThrow(/^Target would not take the message \(.*\)$/);
    expect(stored).toBe(100);
    const kept = await onServer(side, "Kept");
    expect(kept).toHaveLength(100);
    await side.logout();
  });
});
