/**
 * What changed on the server reaches the store, against a real Dovecot: with
 * QRESYNC (only the changes since the folder's last mod-sequence, expunges
 * included), with CONDSTORE alone, and with neither (the held UIDs against
 * the server's list). Expunges, flags set and cleared elsewhere, keywords, a
 * renumbered folder and a pass cut off in that step.
 */
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { MailAccount } from "../accounts/account";
import type { ImapClient } from "../imap";
import { appendMany, cuttingSockets, recordingSockets, startEngineBed, type EngineBed } from "./testing/engineBed";

async function serverUids(client: ImapClient, folder = "INBOX") {
  await client.select(folder);
  return (await client.uidSearch("ALL")).sort((a, b) => a - b);
}

async function expunge(client: ImapClient, uids: number[]) {
  await client.uidStore(uids, ["\\Deleted"], true);
  await client.exec([`UID EXPUNGE ${uids.join(",")}`]);
}

describe.each([
  { kind: "QRESYNC", hide: [] as string[] },
  { kind: "CONDSTORE without QRESYNC", hide: ["QRESYNC"] },
  { kind: "neither", hide: ["CONDSTORE", "QRESYNC"] },
])("a server with $kind", ({ kind, hide }) => {
  let bed: EngineBed;
  const names = ["flow", "cut", "renum", "old", "upgrade"];
  beforeAll(async () => {
    bed = await startEngineBed({ users: names.map((user) => ({ user, password: `${user}-pw` })), hideCapabilities: hide });
  });
  afterAll(async () => {
    await bed?.stop();
  });
  const user = (name: string) => bed.servers.users.find((u) => u.user === name)!;

  async function rows(account: MailAccount, folder = "INBOX") {
    const list = await bed.host.store.list({ account: account.id, folder, limit: 1000 });
    return new Map(list.map((r) => [r.uid!, r]));
  }

  it("takes expunges, flags set and cleared, keywords and new mail, then a quiet pass changes nothing", async () => {
    const side = await bed.side(user("flow"));
    const uids = await appendMany(side, "INBOX", 8);
    const account = await bed.account(user("flow"));
    const engine = bed.engine();
    expect((await engine.sync(account)).errors).toEqual([]);

    await side.select("INBOX");
    await side.uidStore([uids[1]], ["\\Seen", "\\Flagged"], true);
    await side.uidStore([uids[2]], ["$label2", "project-x"], true);
    await expunge(side, [uids[4], uids[5]]);
    const fresh = await appendMany(side, "INBOX", 2, 50);
    const second = await engine.sync(account);
    expect(second.errors).toEqual([]);
    expect(second.added).toBe(2);
    expect(second.changed).toEqual(["INBOX"]);
    let held = await rows(account);
    expect([...held.keys()].sort((a, b) => a - b)).toEqual(await serverUids(side));
    expect([...held.keys()]).toEqual(expect.arrayContaining(fresh));
    expect(held.get(uids[1])).toMatchObject({ seen: true, flagged: true });
    expect(held.get(uids[2])!.tags).toBe(" $label2 project-x ");
    expect(held.get(uids[3])).toMatchObject({ seen: false, flagged: false });

    // Cleared elsewhere: the flag and one keyword go.
    await side.select("INBOX");
    await side.uidStore([uids[1]], ["\\Flagged"], false);
    await side.uidStore([uids[2]], ["project-x"], false);
    expect((await engine.sync(account)).errors).toEqual([]);
    held = await rows(account);
    expect(held.get(uids[1])).toMatchObject({ seen: true, flagged: false });
    expect(held.get(uids[2])!.tags).toBe(" $label2 ");

    // An expunge alone, nothing else changed.
    await side.select("INBOX");
    await expunge(side, [uids[7]]);
    expect(await engine.sync(account)).toMatchObject({ errors: [], changed: ["INBOX"] });
    expect((await rows(account)).has(uids[7])).toBe(false);

    const recorded = recordingSockets();
    const quiet = await bed.engine({ sockets: recorded.api }).sync(account);
    expect(quiet.errors).toEqual([]);
    expect(quiet).toMatchObject({ added: 0, changed: [], foldersChanged: false });
    if (kind === "QRESYNC") {
      // Nothing changed since the folder's mod-sequence: the folder is not even opened.
      expect(recorded.lines.filter((l) => /^A\d+ (EXAMINE|UID SEARCH|UID FETCH)/.test(l))).toEqual([]);
    }
    await side.logout();
  });

  it("a pass cut off while taking the server's changes leaves them for the next pass", async () => {
    const side = await bed.side(user("cut"));
    const uids = await appendMany(side, "INBOX", 6);
    const account = await bed.account(user("cut"));
    const engine = bed.engine();
    await engine.sync(account);
    await side.select("INBOX");
    await side.uidStore([uids[0]], ["\\Flagged"], true);
    await expunge(side, [uids[3]]);
    // The first command of that step: the change query, or the search and the flags' fetch.
    const cutter = cuttingSockets(/CHANGEDSINCE|UID SEARCH ALL|UID FETCH [\d:,]+ \(UID FLAGS INTERNALDATE RFC822\.SIZE\)$/);
    const cut = await bed.engine({ sockets: cutter.api }).sync(account);
    expect(cutter.cuts).toBeGreaterThan(0);
    expect(cut.errors.length).toBeGreaterThan(0);
    expect((await engine.sync(account)).errors).toEqual([]);
    const held = await rows(account);
    expect([...held.keys()].sort((a, b) => a - b)).toEqual(await serverUids(side));
    expect(held.get(uids[0])).toMatchObject({ flagged: true });
    await side.logout();
  });

  it("a renumbered folder starts again, and its flags are taken in the new numbering", async () => {
    const side = await bed.side(user("renum"));
    await side.exec(['CREATE "Projects"']);
    await appendMany(side, "Projects", 4);
    const account = await bed.account(user("renum"));
    const engine = bed.engine();
    await engine.sync(account);
    await bed.host.store.setKeep(account.id, "Projects", true);
    await engine.sync(account);
    const old = (await bed.host.store.folder(account.id, "Projects"))!.uidvalidity;
    await side.exec(['DELETE "Projects"']);
    await side.exec(['CREATE "Projects"']);
    const uids = await appendMany(side, "Projects", 3, 20);
    expect((await engine.sync(account)).errors).toEqual([]);
    expect((await bed.host.store.folder(account.id, "Projects"))!.uidvalidity).not.toBe(old);
    await side.select("Projects");
    await side.uidStore([uids[2]], ["\\Seen"], true);
    expect((await engine.sync(account)).errors).toEqual([]);
    const held = await rows(account, "Projects");
    expect([...held.keys()].sort((a, b) => a - b)).toEqual(uids);
    expect([...held.values()].map((r) => r.seen)).toEqual([true, false, false]);
    await side.logout();
  });

  it.runIf(kind !== "neither")("a folder held without a known mod-sequence takes every flag once, then only changes", async () => {
    const side = await bed.side(user("upgrade"));
    const uids = await appendMany(side, "INBOX", 5);
    const account = await bed.account(user("upgrade"));
    const engine = bed.engine();
    await engine.sync(account);
    // As a store synced before mod-sequences were kept: none known for the folder.
    await bed.host.sql.exec("delete from kv where key like 'modseq:%'");
    await side.select("INBOX");
    await side.uidStore([uids[0]], ["\\Flagged"], true);
    await expunge(side, [uids[2]]);
    const first = recordingSockets();
    expect((await bed.engine({ sockets: first.api }).sync(account)).errors).toEqual([]);
    expect(first.lines.filter((l) => /CHANGEDSINCE 0\b/.test(l))).toHaveLength(1);
    let held = await rows(account);
    expect([...held.keys()].sort((a, b) => a - b)).toEqual(await serverUids(side));
    expect(held.get(uids[0])).toMatchObject({ flagged: true });
    await side.select("INBOX");
    await side.uidStore([uids[1]], ["\\Seen"], true);
    const recorded = recordingSockets();
    expect((await bed.engine({ sockets: recorded.api }).sync(account)).errors).toEqual([]);
    held = await rows(account);
    expect(held.get(uids[1])).toMatchObject({ seen: true });
    expect(recorded.lines.filter((l) => /CHANGEDSINCE \d/.test(l))).toEqual([expect.not.stringMatching(/CHANGEDSINCE 0\b/)]);
    await side.logout();
  });

  it.runIf(kind !== "neither")("takes a flag set on the oldest of 850 messages, beyond the newest 800", async () => {
    const side = await bed.side(user("old"));
    const uids = await appendMany(side, "INBOX", 850);
    const account = await bed.account(user("old"));
    const engine = bed.engine();
    await engine.sync(account);
    await side.select("INBOX");
    await side.uidStore([uids[0]], ["\\Flagged"], true);
    await expunge(side, [uids[1]]);
    const recorded = recordingSockets();
    expect((await bed.engine({ sockets: recorded.api }).sync(account)).errors).toEqual([]);
    const held = await rows(account);
    expect(held.get(uids[0])).toMatchObject({ flagged: true });
    expect(held.has(uids[1])).toBe(false);
    expect(held.size).toBe(849);
    // Only what changed was asked for: no flags of the newest 800, and with QRESYNC no list of every UID.
    const wide = kind === "QRESYNC" ? / UID SEARCH ALL$| RFC822\.SIZE\)$/ : / RFC822\.SIZE\)$/;
    expect(recorded.lines.filter((l) => wide.test(l))).toEqual([]);
    await side.logout();
  }, 120000);
});
