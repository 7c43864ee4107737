/**
 * The spell-check worker's state: one speller per language, loaded on the
 * first word of that language, and the words the user taught.
 */
import nspell from "nspell";
import { FlatWordList, flatSuggest, readAffix } from "./flatWordList";
import type { SpellLang } from "./tokens";

export interface Speller {
  correct(word: string): boolean;
  suggest(word: string): string[];
}

/** Fetches a dictionary file's text; rejects when it cannot. */
export type FetchText = (url: string) => Promise<string>;

const SUGGESTIONS = 8;

/** Whether a .dic text carries affix flags ("word/FLAGS" lines) near its start. */
export function hasAffixFlags(dic: string): boolean {
  return /^[^\s/]+\/\S+/m.test(dic.slice(0, 20000));
}

/** The speller for one dictionary pair: Hunspell rules when the words carry flags, else a flat list. */
export function makeSpeller(aff: string, dic: string): Speller {
  if (hasAffixFlags(dic)) {
    const checker = nspell(aff, dic);
    return { correct: (w) => checker.correct(w), suggest: (w) => checker.suggest(w).slice(0, SUGGESTIONS) };
  }
  const list = new FlatWordList(dic);
  const affix = readAffix(aff);
  return { correct: (w) => list.correct(w), suggest: (w) => flatSuggest(list, affix, w) };
}

export class SpellCore {
  private readonly spellers = new Map<string, Promise<Speller | null>>();
  private mine = new Set<string>();

  /** `files`: dictionary location (without .aff/.dic) by language. */
  constructor(
    readonly files: Readonly<Partial<Record<SpellLang, string>>>,
    private readonly fetchText: FetchText,
  ) {}

  setMine(words: readonly string[]): void {
    this.mine = new Set(words);
  }

  learn(word: string): void {
    this.mine.add(word);
  }

  private speller(lang: SpellLang): Promise<Speller | null> {
    let loading = this.spellers.get(lang);
    if (!loading) {
      const base = this.files[lang];
      loading = base
        ? Promise.all([this.fetchText(`${base}.aff`), this.fetchText(`${base}.dic`)]).then(
            ([aff, dic]) => makeSpeller(aff, dic),
            () => null,
          )
        : Promise.resolve(null);
      this.spellers.set(lang, loading);
    }
    return loading;
  }

  private learned(word: string): boolean {
    const lowerFirst = word.slice(0, 1).toLowerCase() + word.slice(1);
    return this.mine.has(word) || this.mine.has(word.toLowerCase()) || this.mine.has(lowerFirst);
  }

  async check(words: readonly { word: string; lang: SpellLang }[]): Promise<boolean[]> {
    return Promise.all(
      words.map(async ({ word, lang }) => {
        if (this.learned(word)) return true;
        const speller = await this.speller(lang);
        return speller == null || speller.correct(word);
      }),
    );
  }

  async suggest(word: string, lang: SpellLang): Promise<string[]> {
    const speller = await this.speller(lang);
    return speller ? speller.suggest(word) : [];
  }
}
