/** The learning filter over the real executor: training, unlearning, the ready point, scores and reset. */
import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import { startStoreHost, type StoreHost } from "../store/testing/storeHost";
import { JunkFilter } from "./filter";

let bed: StoreHost;
let filter: JunkFilter;

beforeAll(async () => {
  bed = await startStoreHost();
  await bed.store.init();
  await bed.store.ensureLocal();
  filter = new JunkFilter(bed.sql);
});

beforeEach(() => filter.reset());

async function train(kind: "spam" | "ham", times: number, tokens: (i: number) => string[]) {
  for (let i = 0; i < times; i++) await filter.learn(tokens(i), kind);
}

const rowCount = async () => (await bed.sql.query<{ n: number }>("select count(*) as n from junk_clues"))[0].n;

describe("training", () => {
  it("is ready from 20 of each, not at 19 junk whatever the wanted count", async () => {
    await train("spam", 19, () => ["viagra"]);
    await train("ham", 40, () => ["meeting"]);
    expect(await filter.ready()).toBe(false);
    await filter.learn(["viagra"], "spam");
    expect(await filter.counts()).toEqual({ spam: 20, ham: 40 });
    expect(await filter.ready()).toBe(true);
  });

  it("counts every one of many learns that overlap", async () => {
    await Promise.all(Array.from({ length: 12 }, (_, i) => filter.learn(["shared", `own${i}`], i % 3 === 0 ? "ham" : "spam")));
    expect(await filter.counts()).toEqual({ spam: 8, ham: 4 });
    expect(await filter.known(["shared"])).toEqual(new Map([["shared", { spam: 8, ham: 4 }]]));
  });

  it("unlearns to nothing, leaves no row for a token never learned, and never goes below 0", async () => {
    await filter.learn(["alpha", "beta"], "spam");
    await filter.learn(["beta", "gamma"], "spam", -1);
    await filter.learn(["beta"], "spam", -1);
    expect(await filter.known(["alpha", "beta", "gamma"])).toEqual(new Map([["alpha", { spam: 1, ham: 0 }]]));
    expect(await rowCount()).toBe(1);
    expect(await filter.counts()).toEqual({ spam: 0, ham: 0 });
  });

  it("counts the same message twice when it is learned twice", async () => {
    await filter.learn(["twice"], "spam");
    await filter.learn(["twice"], "spam");
    expect((await filter.known(["twice"])).get("twice")).toEqual({ spam: 2, ham: 0 });
  });

  it("forgets everything on reset, and makes every message untrained", async () => {
    const id = await bed.store.putLocal("local", "INBOX", new TextEncoder().encode("Subject: x\r\n\r\nbody\r\n"));
    await bed.store.setTrained(id, 2);
    await bed.sql.exec("insert into kv (key, value) values ('junk:seeded:acc', 'true')");
    await filter.learn(["alpha"], "spam");
    await filter.reset();
    expect(await rowCount()).toBe(0);
    expect(await filter.counts()).toEqual({ spam: 0, ham: 0 });
    expect((await bed.store.get(id))?.trained).toBeNull();
    expect(await bed.sql.query("select key from kv where key like 'junk:%'")).toEqual([]);
  });
});

describe("scoring", () => {
  const spamWords = (i: number) => ["cheap", "pills", "winner", `s${i}`];
  const hamWords = (i: number) => ["agenda", "minutes", "project", `h${i}`];

  beforeEach(async () => {
    await train("spam", 20, spamWords);
    await train("ham", 20, hamWords);
  });

  it.each([
    ["only junk clues", ["cheap", "pills", "winner"], (p: number) => expect(p).toBeGreaterThan(0.99)],
    ["only wanted clues", ["agenda", "minutes", "project"], (p: number) => expect(p).toBeLessThan(0.01)],
    ["no known tokens", ["unheard", "of"], (p: number) => expect(p).toBe(0.5)],
  ])("%s", async (_, tokens, check) => {
    check((await filter.score(tokens)).p);
  });

  it("gives its clues strongest first and leaves out tokens near even", async () => {
    await filter.learn(["even"], "spam");
    await filter.learn(["even"], "ham");
    const { clues } = await filter.score(["even", "s1", "cheap"]);
    expect(clues.map(([t]) => t)).toEqual(["cheap", "s1"]);
    expect(clues[0][1]).toBeGreaterThan(clues[1][1]);
  });

  it("has no verdict while one side is untrained", async () => {
    await filter.reset();
    await train("spam", 30, spamWords);
    expect(await filter.score(["cheap"])).toEqual({ p: 0.5, clues: [] });
  });
});
