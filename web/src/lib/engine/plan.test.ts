import { describe, expect, it } from "vitest";
import { advanceState, keepNewUids, pickBatch, planRound, roundUids, sinceDate, type FolderPosition } from "./plan";

const server = (uidvalidity: number | null, uidnext: number | null) => ({ uidvalidity, uidnext, messages: null, highestModseq: null });
const state = (s: Partial<FolderPosition>): FolderPosition => ({ uidvalidity: 5, lastSeenUid: null, backfillUid: null, backfillDone: false, ...s });
const MiB = 1024 * 1024;

describe("planning a round", () => {
  it.each([
    ["no numbering from the server", state({}), server(null, 9), "resync", "ALL SINCE 5-Jan-2026"],
    ["renumbered", state({ uidvalidity: 4, lastSeenUid: 9 }), server(5, 10), "resync", "ALL SINCE 5-Jan-2026"],
    ["first look", state({}), server(5, 10), "fetch", "ALL SINCE 5-Jan-2026"],
    ["new mail", state({ lastSeenUid: 9, backfillUid: 1 }), server(5, 12), "fetch", "UID 10:* SINCE 5-Jan-2026"],
    ["older mail", state({ lastSeenUid: 9, backfillUid: 4 }), server(5, 10), "backfill", "UID 1:3 SINCE 5-Jan-2026"],
    ["nothing", state({ lastSeenUid: 9, backfillUid: 4, backfillDone: true }), server(5, 10), "nothing", ""],
  ] as const)("%s", (_, s, numbers, kind, criteria) => {
    const since = sinceDate("year", Date.parse("2027-01-05T12:00:00Z"));
    expect(since).toBe("2026-01-05");
    expect(planRound(s, numbers, since)).toMatchObject({ kind, criteria });
  });

  it("a round of new mail that found only the highest old UID moves up to UIDNEXT - 1", () => {
    const s = state({ lastSeenUid: 9 });
    const plan = planRound(s, server(5, 15), null);
    expect(keepNewUids(plan, [9], server(5, 15), s)).toEqual({ uids: [], skipTo: 14 });
    expect(keepNewUids(plan, [9], server(5, 10), s)).toEqual({ uids: [], skipTo: null });
  });
});

describe("choosing a batch", () => {
  const items = (sizes: number[]) => sizes.map((size, i) => ({ uid: i + 1, size }));

  it.each([
    ["at most 50, the highest", items(Array(80).fill(10)), {}, Array.from({ length: 50 }, (_, i) => i + 31)],
    ["stops before the budget", items([10 * MiB, 10 * MiB, 10 * MiB]), {}, [2, 3]],
    ["the first always, even above the budget", items([1, 30 * MiB]), {}, [2]],
    ["a message above 40 MiB weighs nothing", items([20 * MiB, 45 * MiB, 1]), {}, [1, 2, 3]],
    ["new mail from the lowest UID up", items(Array(80).fill(10)), { lowestFirst: true }, Array.from({ length: 50 }, (_, i) => i + 1)],
  ])("%s", (_, list, options, uids) => {
    expect(pickBatch(list, options).map((i) => i.uid)).toEqual(uids);
  });

  it("a round of new mail considers the lowest 200 new UIDs, other rounds the newest", () => {
    const uids = Array.from({ length: 500 }, (_, i) => i + 1);
    expect(roundUids({ kind: "fetch", reason: "", criteria: "", above: 0 }, uids).at(-1)).toBe(200);
    expect(roundUids({ kind: "fetch", reason: "", criteria: "" }, uids)[0]).toBe(301);
  });
});

describe("advancing the state", () => {
  const newMail = { kind: "fetch" as const, reason: "", criteria: "", above: 100 };
  const firstLook = { kind: "fetch" as const, reason: "", criteria: "" };

  it("a complete round of new mail leaves unfinished older mail unfinished", () => {
    const s = state({ lastSeenUid: 100, backfillUid: 60, backfillDone: false });
    expect(advanceState(s, [101, 102], 5, true, newMail)).toEqual({ uidvalidity: 5, lastSeenUid: 102, backfillUid: 60, backfillDone: false });
  });

  it("a round over the whole folder finishes the older mail when it took every UID", () => {
    expect(advanceState(state({}), [3, 7], 5, true, firstLook)).toEqual({ uidvalidity: 5, lastSeenUid: 7, backfillUid: 3, backfillDone: true });
    expect(advanceState(state({}), [3, 7], 5, false, firstLook).backfillDone).toBe(false);
  });
});
