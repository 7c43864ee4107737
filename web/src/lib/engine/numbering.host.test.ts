/**
 * A server that never says which numbering it uses (no UIDVALIDITY in STATUS
 * or EXAMINE): the folder is reset once per pass and downloaded in rounds,
 * not reset and fetched again round after round.
 */
import { afterAll, beforeAll, expect, it } from "vitest";
import { startImapPeer, type ImapPeer } from "./testing/imapPeer";
import { startEngineBed, type EngineBed } from "./testing/engineBed";

let bed: EngineBed;
let peer: ImapPeer;
const COUNT = 120;

function uidsOf(set: string): number[] {
  return set.split(",").flatMap((part) => {
    const [a, b] = part.split(":").map(Number);
    return b === undefined ? [a] : Array.from({ length: b - a + 1 }, (_, i) => a + i);
  });
}

beforeAll(async () => {
  bed = await startEngineBed();
  peer = await startImapPeer(
    (line, socket) => {
      const [tag, ...rest] = line.split(" ");
      const command = rest.join(" ");
      if (/^LIST /i.test(command)) socket.write(`* LIST () "/" INBOX\r\n${tag} OK done\r\n`);
      else if (/^STATUS /i.test(command)) socket.write(`* STATUS INBOX (MESSAGES ${COUNT} UIDNEXT ${COUNT + 1})\r\n${tag} OK done\r\n`);
      else if (/^UID SEARCH/i.test(command)) {
        socket.write(`* SEARCH ${Array.from({ length: COUNT }, (_, i) => i + 1).join(" ")}\r\n${tag} OK done\r\n`);
      } else if (/^UID FETCH /i.test(command)) {
        const whole = command.includes("BODY.PEEK[]");
        let out = "";
        for (const uid of uidsOf(command.split(" ")[2])) {
          const body = `Subject: Message ${uid}\r\nMessage-ID: <n${uid}@peer.test>\r\n\r\nBody ${uid}\r\n`;
          out += whole
            ? `* ${uid} FETCH (UID ${uid} FLAGS () INTERNALDATE "01-Dec-2026 10:00:00 +0000" RFC822.SIZE ${body.length} BODY[] {${body.length}}\r\n${body})\r\n`
            : `* ${uid} FETCH (UID ${uid} FLAGS () INTERNALDATE "01-Dec-2026 10:00:00 +0000" RFC822.SIZE ${body.length})\r\n`;
        }
        socket.write(`${out}${tag} OK done\r\n`);
      } else socket.write(`${tag} OK done\r\n`);
    },
    { examine: `* ${COUNT} EXISTS\r\n` },
  );
});
afterAll(async () => {
  await Promise.all([peer?.close(), bed?.stop()]);
});

it("stores every message once in rounds of 50, one reset per pass", async () => {
  const account = await bed.account(bed.servers.users[0], {
    imap: { host: "127.0.0.1", port: peer.port, security: "tls", username: "x" },
  });
  const engine = bed.engine();
  for (let pass = 0; pass < 2; pass++) {
    const before = peer.lines.flat().length;
    const result = await engine.sync(account);
    expect(result.errors).toEqual([]);
    const wholeFetches = peer.lines.flat().slice(before).filter((l) => l.includes("BODY.PEEK[]"));
    expect(wholeFetches).toHaveLength(3);
    const rows = await bed.host.sql.query<{ uid: number }>("select uid from messages where account = ? order by uid", [account.id]);
    expect(rows.map((r) => r.uid)).toEqual(Array.from({ length: COUNT }, (_, i) => i + 1));
  }
});
