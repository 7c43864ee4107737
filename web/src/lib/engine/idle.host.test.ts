/**
 * The IDLE watcher against a real Dovecot and against scripted servers:
 * new mail seen at once, what counts as a change, renewal, the time-out after
 * DONE, the retry ladder and stopping.
 */
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import type { MailAccount } from "../accounts/account";
import { IdleWatcher } from "./idle";
import { startImapPeer, type ImapPeer } from "./testing/imapPeer";
import { message, startEngineBed, type EngineBed } from "./testing/engineBed";

let bed: EngineBed;
let peer: ImapPeer | null = null;
const watchers: IdleWatcher[] = [];

beforeAll(async () => {
  bed = await startEngineBed();
});
afterEach(async () => {
  for (const w of watchers.splice(0)) w.stop();
  await peer?.close();
  peer = null;
});
afterAll(async () => {
  await bed?.stop();
});

async function until(probe: () => boolean, ms = 5000): Promise<void> {
  const end = Date.now() + ms;
  while (!probe()) {
    if (Date.now() > end) throw new Error("timed out waiting");
    await new Promise((r) => setTimeout(r, 10));
  }
}

async function peerAccount(p: ImapPeer): Promise<MailAccount> {
  return bed.account(bed.servers.users[1], { imap: { host: "127.0.0.1", port: p.port, security: "tls", username: "x" } });
}

function watch(account: MailAccount, opts: ConstructorParameters<typeof IdleWatcher>[3] = {}) {
  const changes: number[] = [];
  const w = new IdleWatcher(bed.engine().context, account, () => changes.push(Date.now()), opts).start();
  watchers.push(w);
  return { w, changes };
}

describe("on Dovecot", () => {
  it("calls back once on connecting and again on a delivery, without a poll", async () => {
    const account = await bed.account(bed.servers.users[0]);
    const { w, changes } = watch(account);
    await until(() => w.state === "idle");
    expect(changes).toHaveLength(1);
    await bed.servers.deliver(message("idle"));
    await until(() => changes.length > 1, 10000);
    w.stop();
    expect(w.state).toBe("stopped");
  });
});

describe("on scripted servers", () => {
  it("a server without IDLE leaves the watcher unsupported after LOGOUT, never calling back", async () => {
    peer = await startImapPeer(() => {}, { idle: false });
    const { w, changes } = watch(await peerAccount(peer));
    await until(() => w.state === "unsupported");
    expect(peer.lines[0].some((l) => / LOGOUT$/.test(l))).toBe(true);
    expect(changes).toEqual([]);
  });

  it("passes on untagged lines before the continuation, and ignores a bare keepalive OK", async () => {
    peer = await startImapPeer((line, socket) => {
      if (line === "W1 IDLE") {
        socket.write("* 4 EXISTS\r\n+ idling\r\n* OK Still here\r\n");
        setTimeout(() => socket.write("* OK [ALERT] disk nearly full\r\n* 1 FETCH (FLAGS (\\Seen))\r\n"), 100);
      }
    });
    const { w, changes } = watch(await peerAccount(peer));
    await until(() => w.state === "idle");
    await until(() => changes.length >= 4);
    await new Promise((r) => setTimeout(r, 200));
    // connect, EXISTS before "+", the ALERT and the FETCH: the bare OK is no change.
    expect(changes).toHaveLength(4);
    expect(w.state).toBe("idle");
  });

  it("renews with DONE, reads the tagged answer and starts the next IDLE with the next tag", async () => {
    peer = await startImapPeer((line, socket) => {
      if (/^W\d+ IDLE$/.test(line)) socket.write("+ idling\r\n");
      else if (line === "DONE") socket.write(`${peer!.lines[0].filter((l) => /^W\d+ IDLE$/.test(l)).at(-1)!.split(" ")[0]} OK done\r\n`);
    });
    const { w } = watch(await peerAccount(peer), { renewMs: 150 });
    await until(() => peer!.lines[0]?.includes("W3 IDLE") ?? false);
    expect(peer.lines[0].filter((l) => l === "DONE").length).toBeGreaterThanOrEqual(2);
    expect(peer.connections).toBe(1);
    expect(w.state).toBe("idle");
  });

  it("a server that never answers DONE is dropped after the time-out and the watcher reconnects", async () => {
    peer = await startImapPeer((line, socket) => {
      if (/^W\d+ IDLE$/.test(line)) socket.write("+ idling\r\n");
    });
    const { w } = watch(await peerAccount(peer), { renewMs: 100, doneTimeoutMs: 300, retryMs: [50] });
    await until(() => peer!.connections >= 2, 5000);
    expect(peer.lines[0]).toContain("DONE");
    await until(() => w.state === "idle");
  });

  it("a server that sends one endless line during IDLE is cut off at the framer's line cap, and the watcher waits to retry", async () => {
    const LIMIT = 64 * 1048576;
    let sent = 0;
    let closed = false;
    peer = await startImapPeer((line, socket) => {
      if (!/^W\d+ IDLE$/.test(line)) return;
      socket.on("close", () => (closed = true));
      socket.write("+ idling\r\n* 1 EXISTS ");
      const chunk = "x".repeat(65536);
      const pump = () => {
        while (!closed && sent < LIMIT) {
          sent += chunk.length;
          if (!socket.write(chunk)) return void socket.once("drain", pump);
        }
      };
      pump();
    });
    const { w } = watch(await peerAccount(peer), { retryMs: [60000] });
    await until(() => w.state === "waiting", 15000);
    await until(() => closed, 5000);
    // The cap is 1 MiB; what was in flight in buffers comes on top, far below the flood.
    expect(sent).toBeLessThan(16 * 1048576);
  });

  it("BYE during IDLE waits by the ladder and reconnects; stop() during a wait ends it at once", async () => {
    peer = await startImapPeer((line, socket) => {
      if (/^W\d+ IDLE$/.test(line)) socket.write("+ idling\r\n* BYE going away\r\n");
    });
    const { w } = watch(await peerAccount(peer), { retryMs: [50, 100, 60000] });
    await until(() => peer!.connections >= 3);
    await until(() => w.state === "waiting");
    const seen = peer.connections;
    await new Promise((r) => setTimeout(r, 300));
    // The third failure waits the last, long step.
    expect(peer.connections).toBe(seen);
    w.stop();
    expect(w.state).toBe("stopped");
    await new Promise((r) => setTimeout(r, 100));
    expect(peer.connections).toBe(seen);
  });
});
