/**
 * The page's side of spell checking: the settings (kv `spell`) and the
 * learned words (kv `spell:words`), a cache of answers by language and
 * word, and the one worker that holds the dictionaries.
 */
import { kvGet, kvSet } from "../../lib/store/kv";
import type { SqlApi } from "../../lib/store/sqlApi";
import type { SpellPort, SpellReply, SpellRequest } from "./spellProtocol";
import type { SpellLang, SpellToken } from "./tokens";

export interface SpellPrefs {
  on: boolean;
  english: "us" | "gb" | "off";
  greek: boolean;
  checker: "varnoke" | "computer";
}

export type SpellMode = "off" | "computer" | "varnoke";

/** The defaults: American English for a browser set to exactly en-US, else British. */
export function defaultSpellPrefs(language: string = typeof navigator === "undefined" ? "" : navigator.language): SpellPrefs {
  return { on: true, english: language.toLowerCase() === "en-us" ? "us" : "gb", greek: true, checker: "varnoke" };
}

/** Dictionary locations (without .aff/.dic) by language, relative to `base`. */
export function dictionaryFiles(prefs: SpellPrefs, base: string): Partial<Record<SpellLang, string>> {
  const files: Partial<Record<SpellLang, string>> = {};
  if (prefs.english !== "off") files.en = new URL(`dict/en-${prefs.english}`, base).href;
  if (prefs.greek) files.el = new URL("dict/el", base).href;
  return files;
}

type Request = SpellRequest extends infer R ? (R extends { id: number } ? Omit<R, "id"> : never) : never;

export interface SpellCheckerOptions {
  /** Makes the worker; the built-in spell-check worker by default. */
  worker?: () => SpellPort;
  /** Where `dict/` lies; the page's base address by default. */
  base?: string;
}

function builtInWorker(): SpellPort {
  return new Worker(new URL("./spellWorker.ts", import.meta.url), { type: "module", name: "spelling" });
}

export class SpellChecker {
  private prefs: SpellPrefs = defaultSpellPrefs();
  private words: string[] = [];
  private cache = new Map<string, boolean>();
  private readonly listeners = new Set<() => void>();
  private loading: Promise<void> | null = null;
  private port: SpellPort | null = null;
  private nextId = 1;
  private readonly waiting = new Map<number, (answer: unknown) => void>();

  constructor(
    private readonly sql: () => SqlApi,
    private readonly options: SpellCheckerOptions = {},
  ) {}

  private worker(): SpellPort {
    if (!this.port) {
      this.port = (this.options.worker ?? builtInWorker)();
      this.port.addEventListener("message", (e: MessageEvent<SpellReply>) => {
        const done = this.waiting.get(e.data.id);
        this.waiting.delete(e.data.id);
        done?.(e.data.answer);
      });
    }
    return this.port;
  }

  private request(message: Request): Promise<unknown> {
    const id = this.nextId++;
    return new Promise((resolve) => {
      this.waiting.set(id, resolve);
      this.worker().postMessage({ ...message, id } as SpellRequest);
    });
  }

  private ready(): Promise<void> {
    this.loading ??= this.reload();
    return this.loading;
  }

  /** Reads the settings and learned words again, tells the worker and every listener. */
  reload(): Promise<void> {
    const run = (async () => {
      const stored = await kvGet<Partial<SpellPrefs>>(this.sql(), "spell").catch(() => null);
      this.prefs = { ...defaultSpellPrefs(), ...(stored ?? {}) };
      const words = await kvGet<string[]>(this.sql(), "spell:words").catch(() => null);
      this.words = Array.isArray(words) ? words.filter((w) => typeof w === "string") : [];
      this.cache = new Map();
      const base = this.options.base ?? document.baseURI;
      void this.request({ type: "config", files: dictionaryFiles(this.prefs, base), mine: [...this.words] });
      for (const listener of [...this.listeners]) listener();
    })();
    this.loading = run;
    return run;
  }

  onChange(listener: () => void): () => void {
    const entry = () => listener();
    this.listeners.add(entry);
    return () => {
      this.listeners.delete(entry);
    };
  }

  async settings(): Promise<SpellPrefs> {
    await this.ready();
    return { ...this.prefs };
  }

  async learnedWords(): Promise<string[]> {
    await this.ready();
    return [...this.words];
  }

  async mode(): Promise<SpellMode> {
    await this.ready();
    if (!this.prefs.on) return "off";
    return this.prefs.checker === "computer" ? "computer" : "varnoke";
  }

  /** The words among the tokens that are spelt wrong. */
  async check(tokens: readonly Pick<SpellToken, "word" | "lang">[]): Promise<Set<string>> {
    if ((await this.mode()) === "off") return new Set();
    const cache = this.cache;
    const ask = new Map<string, { word: string; lang: SpellLang }>();
    for (const t of tokens) {
      const key = `${t.lang}:${t.word}`;
      if (!cache.has(key) && !ask.has(key)) ask.set(key, { word: t.word, lang: t.lang });
    }
    if (ask.size > 0) {
      const list = [...ask.values()];
      const answer = await this.request({ type: "check", words: list });
      const flags = Array.isArray(answer) ? answer : [];
      list.forEach((w, i) => cache.set(`${w.lang}:${w.word}`, flags[i] !== false));
    }
    const wrong = new Set<string>();
    for (const t of tokens) if (cache.get(`${t.lang}:${t.word}`) === false) wrong.add(t.word);
    return wrong;
  }

  async suggest(word: string, lang: SpellLang): Promise<string[]> {
    await this.ready();
    const answer = await this.request({ type: "suggest", word, lang });
    return Array.isArray(answer) ? answer.filter((w): w is string => typeof w === "string") : [];
  }

  async learn(word: string): Promise<void> {
    await this.ready();
    if (!this.words.includes(word)) {
      this.words = [...this.words, word].sort((a, b) => a.localeCompare(b));
      await kvSet(this.sql(), "spell:words", this.words);
    }
    this.cache.set(`en:${word}`, true);
    this.cache.set(`el:${word}`, true);
    void this.request({ type: "learn", word });
  }

  async forget(word: string): Promise<void> {
    await this.ready();
    this.words = this.words.filter((w) => w !== word);
    await kvSet(this.sql(), "spell:words", this.words);
    await this.reload();
  }

  async setPrefs(prefs: SpellPrefs): Promise<void> {
    await kvSet(this.sql(), "spell", prefs);
    await this.reload();
  }
}
