/**
 * Synchronisation passes against a real Dovecot through the test host:
 * first looks, new mail, interrupted passes, renumbered folders, vanished
 * messages and flags, the offline settings, and broken connections.
 */
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { MailAccount } from "../accounts/account";
import type { ImapClient } from "../imap";
import { bridgeSockets } from "../net";
import { appendMany, breakingSockets, hookedSockets, recordingSockets, message, startEngineBed, type EngineBed } from "./testing/engineBed";
import type { NewInboxMail, NewMailSteps } from "./types";

let bed: EngineBed;
const extra = [
  "first", "burst", "killed", "year", "renum", "flags", "bad", "garbage", "mid", "big", "nopw",
].map((user) => ({ user, password: `${user}-pw` }));

beforeAll(async () => {
  bed = await startEngineBed({ users: extra });
});
afterAll(async () => {
  await bed?.stop();
});

const user = (name: string) => bed.servers.users.find((u) => u.user === name)!;

/** Every row of a folder: uid, and whether its file exists. */
async function rowsOf(account: MailAccount, folder = "INBOX") {
  const rows = await bed.host.sql.query<{ id: number; uid: number | null; file: string | null; headers_only: number }>(
    "select id, uid, file, headers_only from messages where account = ? and folder = ? order by uid",
    [account.id, folder],
  );
  for (const r of rows) {
    expect(r.file, `row ${r.id} has a file`).not.toBeNull();
    expect((await bed.host.store.files.get(r.file!)).length).toBeGreaterThan(0);
  }
  return rows;
}

async function serverUids(client: ImapClient, folder = "INBOX") {
  await client.examine(folder);
  return (await client.uidSearch("ALL")).sort((a, b) => a - b);
}

/** New-mail steps that only record what they were given. */
function recordingSteps(): NewMailSteps & { calls: NewInboxMail[] } {
  const calls: NewInboxMail[] = [];
  return {
    calls,
    async run(mail) {
      calls.push(mail);
      return { blocked: 0, junked: 0, muted: 0, ruled: 0, removed: [], quiet: [] };
    },
  };
}

describe("first look and new mail", () => {
  it("stores a 1,000-message folder newest first in rounds of 50 and ends with the right state", async () => {
    const side = await bed.side(user("first"));
    const uids = await appendMany(side, "INBOX", 1000);
    const account = await bed.account(user("first"));
    const steps = recordingSteps();
    const notices: string[] = [];
    const recorded = recordingSockets();
    const result = await bed
      .engine({ sockets: recorded.api, newMail: steps, notify: (t, b) => notices.push(`${t}: ${b}`) })
      .sync(account);
    expect(result.errors).toEqual([]);
    expect(result.added).toBe(1000);
    const rows = await rowsOf(account);
    expect(rows.map((r) => r.uid)).toEqual(uids);
    const f = await bed.host.store.folder(account.id, "INBOX");
    expect(f).toMatchObject({ last_seen_uid: Math.max(...uids), backfill_uid: Math.min(...uids), backfill_done: 1 });
    expect(f!.uidvalidity).toBeGreaterThan(0);
    // Newest first, 50 whole messages per round, and one search of the folder for the whole pass;
    // the other kept folders, empty by their STATUS, are not searched.
    const wholeFetches = recorded.lines.filter((l) => /UID FETCH .* BODY\.PEEK\[\]\)$/.test(l));
    expect(wholeFetches).toHaveLength(20);
    expect(wholeFetches[0]).toContain(`UID FETCH ${uids[950]}:${uids[999]} `);
    expect(recorded.lines.filter((l) => / UID SEARCH /.test(l))).toEqual([expect.stringMatching(/ UID SEARCH ALL$/)]);
    // A first download is never new mail.
    expect(steps.calls[0].syncedBefore).toBe(false);
    expect(steps.calls[0].fresh).toEqual([]);
    expect(result.newInInbox).toBe(0);
    expect(notices).toEqual([]);
    await side.logout();
  }, 180000);

  it("stores all of 120 messages delivered at once, judges exactly those as new, and notices them", async () => {
    const side = await bed.side(user("burst"));
    await appendMany(side, "INBOX", 3);
    const account = await bed.account(user("burst"));
    const steps = recordingSteps();
    const notices: string[] = [];
    const engine = bed.engine({ newMail: steps, notify: (t, b) => notices.push(b) });
    await engine.sync(account);
    const fresh = await appendMany(side, "INBOX", 120, 100);
    const result = await engine.sync(account);
    expect(result.errors).toEqual([]);
    expect(result.added).toBe(120);
    expect(result.newInInbox).toBe(120);
    expect((await rowsOf(account)).map((r) => r.uid)).toEqual(await serverUids(side));
    const freshRows = await bed.host.store.heldUids(account.id, "INBOX", (await bed.host.store.folder(account.id, "INBOX"))!.uidvalidity);
    expect(freshRows.filter((u) => fresh.includes(u))).toHaveLength(120);
    expect(steps.calls[1].fresh).toHaveLength(120);
    expect(notices).toEqual(["120 new messages"]);
    await side.logout();
  });

  it("a second sync call while a pass runs answers the same result", async () => {
    const account = await bed.account(user("burst"));
    const engine = bed.engine();
    const a = engine.sync(account);
    expect(engine.isSyncing(account.id)).toBe(true);
    const b = engine.sync(account);
    expect(b).toBe(a);
    expect(await a).toBe(await b);
    expect(engine.isSyncing(account.id)).toBe(false);
  });
});

describe("interrupted passes", () => {
  it("a pass killed in the middle of any round and resumed stores every message exactly once, none judged new", async () => {
    const side = await bed.side(user("killed"));
    await appendMany(side, "INBOX", 260, 0, undefined, 20000);
    const account = await bed.account(user("killed"));
    const steps = recordingSteps();
    const stored: number[] = [];
    // Cut passes at changing points until one gets through; each resumes where the last one stopped.
    for (let i = 0; i < 60; i++) {
      const broken = breakingSockets(7 + (i % 11) * 3);
      const result = await bed.engine({ sockets: broken.api, newMail: steps }).sync(account);
      // Whatever was stored has its file.
      stored.push((await rowsOf(account)).length);
      if (result.errors.length === 0) break;
    }
    expect(stored.filter((n) => n > 0 && n < 260).length, stored.join(",")).toBeGreaterThan(1);
    const result = await bed.engine({ newMail: steps }).sync(account);
    expect(result.errors).toEqual([]);
    const rows = await rowsOf(account);
    expect(rows.map((r) => r.uid)).toEqual(await serverUids(side));
    expect(new Set(rows.map((r) => r.uid)).size).toBe(rows.length);
    // Older mail fetched after an interrupted first download is never new mail.
    expect(steps.calls.flatMap((c) => c.fresh)).toEqual([]);
    expect(result.newInInbox).toBe(0);
    expect(await bed.host.store.folder(account.id, "INBOX")).toMatchObject({ backfill_done: 1 });
    await side.logout();
  }, 180000);

  it("new mail that arrives after an interrupted first download is new, and the older mail still arrives", async () => {
    const side = await bed.side(user("mid"));
    await appendMany(side, "INBOX", 120);
    const account = await bed.account(user("mid"));
    const steps = recordingSteps();
    // How many bytes a read brings depends on timing, so a cut after a fixed
    // number of reads may come before the first round was stored: cut later
    // until some mail is stored. Small reads keep one step of the cut well
    // inside one round, so it never overshoots to all of the mail.
    let before = 0;
    for (let at = 14; before === 0 && at < 600; at += 3) {
      await bed.engine({ sockets: breakingSockets(at, "drop", bridgeSockets, 2048).api, newMail: steps }).sync(account);
      before = (await rowsOf(account)).length;
    }
    expect(before).toBeGreaterThan(0);
    expect(before).toBeLessThan(120);
    const late = await appendMany(side, "INBOX", 70, 500);
    const result = await bed.engine({ newMail: steps }).sync(account);
    expect(result.errors).toEqual([]);
    expect((await rowsOf(account)).map((r) => r.uid)).toEqual(await serverUids(side));
    expect(result.newInInbox).toBe(70);
    const freshUids = await bed.host.sql.query<{ uid: number }>(
      "select uid from messages where id in (select value from json_each(?)) order by uid",
      [JSON.stringify(steps.calls.at(-1)!.fresh)],
    );
    expect(freshUids.map((r) => r.uid)).toEqual(late);
    await side.logout();
  });

  it.each([
    ["a dropped connection", "drop", 11],
    ["garbage from the server", "garbage", 11],
  ] as const)("%s mid-FETCH leaves the store consistent and the next pass recovers", async (_, how, at) => {
    const name = how === "drop" ? "bad" : "garbage";
    const side = await bed.side(user(name));
    await appendMany(side, "INBOX", 90);
    const account = await bed.account(user(name));
    const result = await bed.engine({ sockets: breakingSockets(at, how).api }).sync(account);
    expect(result.errors.length).toBeGreaterThan(0);
    await rowsOf(account);
    const again = await bed.engine().sync(account);
    expect(again.errors).toEqual([]);
    expect((await rowsOf(account)).map((r) => r.uid)).toEqual(await serverUids(side));
    await side.logout();
  });
});

describe("folders that change on the server", () => {
  it("a renumbered folder is reset and fetched again, keeping rows without a UID and their queue", async () => {
    const side = await bed.side(user("renum"));
    await side.exec(['CREATE "Projects"']);
    await appendMany(side, "Projects", 5);
    const account = await bed.account(user("renum"));
    const engine = bed.engine();
    await engine.sync(account);
    await bed.host.store.setKeep(account.id, "Projects", true);
    await engine.sync(account);
    const old = (await bed.host.store.folder(account.id, "Projects"))!.uidvalidity;
    expect((await rowsOf(account, "Projects")).length).toBe(5);
    const localId = await bed.host.store.putLocal(account.id, "Projects", message("local copy"), { seen: true });
    await side.exec(['DELETE "Projects"']);
    await side.exec(['CREATE "Projects"']);
    await appendMany(side, "Projects", 3, 50);
    const result = await engine.sync(account);
    expect(result.errors).toEqual([]);
    const f = (await bed.host.store.folder(account.id, "Projects"))!;
    expect(f.uidvalidity).not.toBe(old);
    const rows = await rowsOf(account, "Projects");
    expect(rows.filter((r) => r.uid !== null).map((r) => r.uid)).toEqual(await serverUids(side, "Projects"));
    expect(rows.find((r) => r.id === localId)).toMatchObject({ uid: null });
    await side.logout();
  });

  it("a folder renumbered in the middle of a pass leaves the store consistent, and the next pass recovers", async () => {
    const side = await bed.side(user("renum"));
    await side.exec(['CREATE "Moving"']);
    await appendMany(side, "Moving", 150, 0, undefined, 20000);
    const account = await bed.account(user("renum"));
    await bed.engine().sync(account);
    await bed.host.store.setKeep(account.id, "Moving", true);
    const renumber = async () => {
      await side.exec(['DELETE "Moving"']);
      await side.exec(['CREATE "Moving"']);
      await appendMany(side, "Moving", 30, 300);
    };
    await bed.engine({ sockets: hookedSockets(12, renumber) }).sync(account);
    const mid = await rowsOf(account, "Moving");
    expect(new Set(mid.map((r) => r.uid)).size).toBe(mid.length);
    const result = await bed.engine().sync(account);
    expect(result.errors).toEqual([]);
    const rows = await rowsOf(account, "Moving");
    const look = await bed.side(user("renum"));
    expect(rows.map((r) => r.uid)).toEqual(await serverUids(look, "Moving"));
    await look.logout();
    const validity = (await bed.host.store.folder(account.id, "Moving"))!.uidvalidity;
    expect(await bed.host.store.heldUids(account.id, "Moving", validity)).toHaveLength(30);
    const subjects = (await bed.host.store.list({ account: account.id, folder: "Moving" })).map((r) => r.subject);
    expect(subjects.every((s) => Number(s!.split(" ")[1]) >= 300)).toBe(true);
    await side.logout();
  });

  it("drops messages deleted on the server and takes flags set there", async () => {
    const side = await bed.side(user("flags"));
    const uids = await appendMany(side, "INBOX", 6);
    const account = await bed.account(user("flags"));
    const engine = bed.engine();
    await engine.sync(account);
    await side.select("INBOX");
    await side.uidStore([uids[1]], ["\\Flagged", "\\Seen"], true);
    await side.uidStore([uids[4]], ["\\Deleted"], true);
    await side.exec([`UID EXPUNGE ${uids[4]}`]);
    await engine.sync(account);
    const rows = await bed.host.store.list({ account: account.id, folder: "INBOX" });
    expect(rows.map((r) => r.uid).sort((a, b) => a! - b!)).toEqual(uids.filter((u) => u !== uids[4]));
    expect(rows.find((r) => r.uid === uids[1])).toMatchObject({ flagged: true, seen: true });
    await side.logout();
  });
});

describe("offline settings", () => {
  it('"year" keeps only the last year of mail', async () => {
    const side = await bed.side(user("year"));
    const recent = await appendMany(side, "INBOX", 4, 0, "01-Dec-2026 10:00:00 +0000");
    await appendMany(side, "INBOX", 3, 10, "01-Jan-2020 10:00:00 +0000");
    const account = await bed.account(user("year"), { offline: "year" });
    const recorded = recordingSockets();
    const engine = bed.engine({ sockets: recorded.api, now: () => Date.parse("2026-12-10T00:00:00Z") });
    const result = await engine.sync(account);
    expect(result.errors).toEqual([]);
    const searches = recorded.lines.filter((l) => / UID SEARCH /.test(l));
    // The rounds search with the date; the flag refresh asks for every UID.
    expect(searches.some((l) => l.endsWith(" UID SEARCH ALL SINCE 10-Dec-2025"))).toBe(true);
    expect(searches.every((l) => / UID SEARCH ALL( SINCE 10-Dec-2025)?$/.test(l))).toBe(true);
    expect((await rowsOf(account)).map((r) => r.uid)).toEqual(recent);
    await appendMany(side, "INBOX", 1, 20, "01-Feb-2019 10:00:00 +0000");
    const fresh = await appendMany(side, "INBOX", 1, 30, "09-Dec-2026 10:00:00 +0000");
    await engine.sync(account);
    expect((await rowsOf(account)).map((r) => r.uid)).toEqual([...recent, ...fresh]);
    await side.logout();
  });

  it("a message above 40 MiB is stored from its headers and fetched whole on demand", async () => {
    const side = await bed.side(user("big"));
    const [uid] = [await side.append("INBOX", message("huge", { size: 42 * 1024 * 1024 }), [])];
    const account = await bed.account(user("big"));
    const engine = bed.engine();
    await engine.sync(account);
    const [row] = await rowsOf(account);
    expect(row).toMatchObject({ uid, headers_only: 1 });
    await engine.sync(account);
    expect((await rowsOf(account))[0].headers_only).toBe(1);
    const bytes = await engine.fetchWhole(row.id);
    expect(bytes!.length).toBeGreaterThan(42 * 1024 * 1024);
    expect((await rowsOf(account))[0].headers_only).toBe(0);
    await side.logout();
  }, 120000);

  it("a missing password is one account-level error, and the pass stops", async () => {
    const account = await bed.account(user("nopw"));
    bed.secrets.values.delete(`pw:${account.id}`);
    const result = await bed.engine().sync(account);
    expect(result.errors).toEqual([
      { folder: null, error: `The password for ${account.address} is missing. Open the account and enter it again.` },
    ]);
  });
});
