import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { beforeAll, describe, expect, it } from "vitest";
import { FlatWordList, flatSuggest, readAffix } from "./flatWordList";
import { SpellCore, hasAffixFlags } from "./spellCore";
import { spellTokens, wordLanguage } from "./tokens";

const modules = resolve(import.meta.dirname, "../../../node_modules");
const dict = (pkg: string, ext: string) => readFileSync(resolve(modules, pkg, `index.${ext}`), "utf8");

describe("spellTokens", () => {
  const words = (text: string) => spellTokens(text).map((t) => `${t.lang}:${t.word}`);
  it.each([
    ["plain English words", "Hello there frend", ["en:Hello", "en:there", "en:frend"]],
    ["Greek and English side by side", "Καλημέρα my friend", ["el:Καλημέρα", "en:my", "en:friend"]],
    ["inner apostrophes join; the typographic one is made straight", "don’t won't", ["en:don't", "en:won't"]],
    ["capitals after the first letter, all capitals, one letter", "iPhone NASA a I ok", ["en:ok"]],
    ["letters touching digits or underscores", "abc123 x_y 4th snake_case plain", ["en:plain"]],
    ["links, addresses and paths", "see https://exampel.com/x www.foo.bar mail me@hoem.org or src/componant ok", ["en:see", "en:mail", "en:or", "en:ok"]],
    ["quoted lines and the attribution above them", "On Monday Ann wrote:\n> teh quoted\nmine", ["en:mine"]],
    ["the signature up to the next empty line", "body\n-- \nJon Smiht\nTeh Company\n\nafter", ["en:body", "en:after"]],
    ["an elided Greek word", "απ' το σπίτι", ["el:το", "el:σπίτι"]],
    ["mixed scripts in one word are skipped", "καλήmera Привет", []],
    ["decomposed accents are composed", "cafe\u0301 Αθη\u0301να", ["en:café", "el:Αθήνα"]],
  ])("%s", (_name, text, want) => {
    expect(words(text)).toEqual(want);
  });

  it("gives offsets in the node's own text", () => {
    const text = "> no\nteh  wrod";
    const tokens = spellTokens(text);
    expect(tokens.map((t) => text.slice(t.start, t.end))).toEqual(["teh", "wrod"]);
  });

  it.each([
    ["Ωραία", "el"],
    ["ἄνθρωπος", "el"],
    ["naïve", "en"],
    ["o'clock", "en"],
    ["שלום", null],
  ])("wordLanguage(%s) = %s", (word, lang) => {
    expect(wordLanguage(word)).toBe(lang);
  });
});

describe("FlatWordList", () => {
  it("sorts an unsorted list with repeats and skips the count line", () => {
    const list = new FlatWordList("4\r\nγάτα\r\nάλφα\r\n\r\nγάτα\r\nβήτα\r\n");
    expect(list.size).toBe(3);
    expect(["άλφα", "βήτα", "γάτα", "δέλτα", "4"].map((w) => list.has(w))).toEqual([true, true, true, false, false]);
  });

  it("reads TRY, REP with spaces and MAP groups without parentheses", () => {
    const affix = readAffix("TRY abc\nREP 2\nREP a_b c\nREP x y\nMAP 2\nMAP a(á)\nMAP 3x\n");
    expect(affix).toEqual({ tryChars: "abc", rep: [["a b", "c"], ["x", "y"]], map: [["a", "á"]] });
  });

  describe("the real Greek list", () => {
    let list: FlatWordList;
    let affix: ReturnType<typeof readAffix>;
    beforeAll(() => {
      list = new FlatWordList(dict("dictionary-el", "dic"));
      affix = readAffix(dict("dictionary-el", "aff"));
    });

    it("holds about 829,000 words and the affix file's 522 replacement pairs", () => {
      expect(list.size).toBeGreaterThan(820000);
      expect(affix.rep.length).toBe(522);
      expect(affix.map.length).toBe(5);
    });

    it.each([
      ["καλημέρα", true],
      ["σπίτι", true],
      ["Σπίτι", true],
      ["ευχαριστώ", true],
      ["Αθήνα", true],
      ["σπιτι", false],
      ["ευχαριστω", false],
      ["καλημερα", false],
    ])("%s is correct: %s", (word, want) => {
      expect(list.correct(word)).toBe(want);
    });

    it.each([
      ["σπιτι", "σπίτι"],
      ["ευχαριστω", "ευχαριστώ"],
      ["Καλημερα", "Καλημέρα"],
      ["σπτι", "σπίτι"],
    ])("suggests %s → %s", (word, want) => {
      const got = flatSuggest(list, affix, word);
      expect(got).toContain(want);
      expect(got.length).toBeLessThanOrEqual(8);
      expect(got).not.toContain(word);
    });
  });
});

describe("SpellCore over the shipped dictionaries", () => {
  const files: Record<string, string> = {
    "us.aff": dict("dictionary-en", "aff"),
    "us.dic": dict("dictionary-en", "dic"),
    "gb.aff": dict("dictionary-en-gb", "aff"),
    "gb.dic": dict("dictionary-en-gb", "dic"),
    "el.aff": dict("dictionary-el", "aff"),
    "el.dic": dict("dictionary-el", "dic"),
  };
  const fetched: string[] = [];
  const fetchText = async (url: string) => {
    fetched.push(url);
    if (!(url in files)) throw new Error("missing");
    return files[url];
  };

  it("knows Hunspell dictionaries from flat lists by their flags", () => {
    expect([files["us.dic"], files["gb.dic"], files["el.dic"]].map(hasAffixFlags)).toEqual([true, true, false]);
  });

  it("checks colour by the English chosen, Greek always against the Greek list", async () => {
    const us = new SpellCore({ en: "us", el: "el" }, fetchText);
    const gb = new SpellCore({ en: "gb", el: "el" }, fetchText);
    const words = [
      { word: "colour", lang: "en" as const },
      { word: "color", lang: "en" as const },
      { word: "σπιτι", lang: "el" as const },
      { word: "σπίτι", lang: "el" as const },
    ];
    expect(await us.check(words)).toEqual([false, true, false, true]);
    expect(await gb.check(words)).toEqual([true, false, false, true]);
    expect((await us.suggest("recieve", "en")).slice(0, 3)).toContain("receive");
  }, 60000);

  it("loads a language once, on its first word, and counts a missing dictionary as correct", async () => {
    fetched.length = 0;
    const core = new SpellCore({ en: "gb", el: "nowhere" }, fetchText);
    expect(fetched).toEqual([]);
    await Promise.all([core.check([{ word: "teh", lang: "en" }]), core.check([{ word: "wrod", lang: "en" }])]);
    expect(fetched).toEqual(["gb.aff", "gb.dic"]);
    expect(await core.check([{ word: "σπιτι", lang: "el" }])).toEqual([true]);
    expect(await core.suggest("σπιτι", "el")).toEqual([]);
  });

  it("accepts learned words as written, in lower case or with a lower-case first letter", async () => {
    const core = new SpellCore({ en: "gb" }, fetchText);
    core.setMine(["varnoke"]);
    core.learn("Qwzx");
    const got = await core.check(["varnoke", "Varnoke", "VARNOKE", "Qwzx", "qwzx"].map((word) => ({ word, lang: "en" as const })));
    expect(got).toEqual([true, true, true, true, false]);
  });
});
