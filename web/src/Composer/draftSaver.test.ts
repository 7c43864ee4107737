import { describe, expect, it } from "vitest";
import type { MailAccount } from "../lib/accounts/account";
import { DraftSaver, type DraftController, type DraftSnapshot } from "./draftSaver";

const account = (id: string, address: string) => ({ id, address }) as MailAccount;
const work = account("work", "me@work.example");
const home = account("home", "me@home.example");

/** A controller that records its calls and fails the saves it is told to. */
function recorder() {
  const calls: string[] = [];
  let failNext = 0;
  const controller: DraftController = {
    async saveDraft(a, d) {
      await Promise.resolve();
      if (failNext > 0) {
        failNext--;
        calls.push(`fail ${a.id} ${d.subject}`);
        throw new Error("disk full");
      }
      calls.push(`save ${a.id} ${d.subject}`);
    },
    async discardDraft(id) {
      calls.push(`discard ${id}`);
    },
  };
  return { calls, controller, failOnce: () => (failNext = 1) };
}

function saver(state: { current: DraftSnapshot | null }, controller: DraftController, start = {}) {
  return new DraftSaver(controller, () => state.current, start, () => 1000);
}

const snap = (a: MailAccount, subject: string, blank = false): DraftSnapshot => ({
  account: a,
  blank,
  draft: { to: [], subject, text: "" },
});

describe("DraftSaver", () => {
  it("saves only after a change, one save after another, under one key in the account's domain", async () => {
    const events: string[] = [];
    let release: () => void = () => {};
    const controller: DraftController = {
      async saveDraft(_a, d) {
        events.push(`start ${d.subject}`);
        if (d.subject === "a") await new Promise<void>((r) => (release = r));
        events.push(`end ${d.subject}`);
      },
      discardDraft: async () => {},
    };
    const state = { current: snap(work, "a") };
    const s = saver(state, controller);
    await s.save();
    expect(events).toEqual([]);
    s.touch();
    const first = s.save();
    await new Promise((r) => setTimeout(r, 0));
    state.current = snap(work, "b");
    s.touch();
    const second = s.save();
    await new Promise((r) => setTimeout(r, 0));
    release();
    await Promise.all([first, second]);
    expect(events).toEqual(["start a", "end a", "start b", "end b"]);
    expect(s.key).toMatch(/^[0-9a-f-]{36}@work\.example$/);
    expect(s.lastSaved).toBe(1000);
  });

  it("a failed save keeps the change marked, so the next save writes it", async () => {
    const r = recorder();
    const s = saver({ current: snap(work, "a") }, r.controller);
    s.touch();
    r.failOnce();
    await expect(s.save()).rejects.toThrow("disk full");
    expect(s.dirty).toBe(true);
    await s.save();
    expect(r.calls).toEqual(["fail work a", "save work a"]);
  });

  it("on a change of account saves in the new one first and only then discards the old copy", async () => {
    const r = recorder();
    const state = { current: snap(work, "a") };
    const s = saver(state, r.controller);
    s.touch();
    await s.save();
    state.current = snap(home, "a");
    s.touch();
    r.failOnce();
    await expect(s.save()).rejects.toThrow();
    expect(r.calls).toEqual(["save work a", "fail home a"]);
    expect(s.savedIn).toBe("work");
    await s.save();
    expect(r.calls.slice(2)).toEqual(["save home a", "discard work"]);
  });

  it("saves no blank message, nothing once closed, and moves a reopened draft out of its old account", async () => {
    const r = recorder();
    const state = { current: snap(work, "", true) };
    const s = saver(state, r.controller, { key: "k@work.example", account: "home" });
    s.touch();
    await s.save();
    expect(r.calls).toEqual([]);
    state.current = snap(work, "x");
    s.touch();
    await s.save();
    s.touch();
    const late = s.save();
    await s.discard();
    await late;
    s.touch();
    await s.save(true);
    expect(r.calls).toEqual(["save work x", "discard home", "discard work"]);
    expect(s.key).toBe("k@work.example");
  });
});
