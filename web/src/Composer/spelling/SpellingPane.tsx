/**
 * The Spelling pane of the settings: checking on or off, the built-in
 * checker or the computer's, the English and Greek choices, and the words
 * the user taught. Every change is stored at once.
 */
import { useCallback, useEffect, useId, useState } from "react";
import { appController } from "../../lib/controller/accessor";
import { errorText } from "../../lib/errors/errorText";
import { spellChecker, type SpellPrefs } from "./index";

interface Loaded {
  prefs: SpellPrefs;
  words: string[];
}

export function SpellingPane() {
  const [state, setState] = useState<Loaded | null>(null);
  const [error, setError] = useState<string | null>(null);
  const checkedBy = useId();
  const englishId = useId();
  const greekId = useId();

  const load = useCallback(async () => {
    const spell = spellChecker();
    const [prefs, words] = await Promise.all([spell.settings(), spell.learnedWords()]);
    setState({ prefs, words });
  }, []);

  useEffect(() => {
    void load().catch((e: unknown) => setError(errorText(e)));
    return spellChecker().onChange(() => void load().catch(() => undefined));
  }, [load]);

  const run = async (change: () => Promise<void>) => {
    setError(null);
    try {
      await change();
      appController().changed();
    } catch (e) {
      setError(errorText(e));
    }
  };

  const set = (patch: Partial<SpellPrefs>) => {
    if (!state) return;
    const prefs = { ...state.prefs, ...patch };
    setState({ ...state, prefs });
    void run(() => spellChecker().setPrefs(prefs));
  };

  if (!state) return error ? <p role="alert" className="text-sm text-red-600">{error}</p> : null;
  const { prefs, words } = state;

  return (
    <div className="space-y-5 text-sm">
      <label className="flex items-center gap-2">
        <input type="checkbox" checked={prefs.on} onChange={(e) => set({ on: e.target.checked })} />
        <span className="text-body">Check spelling as I type</span>
      </label>

      <fieldset disabled={!prefs.on} className="space-y-2 disabled:opacity-60" aria-labelledby={checkedBy}>
        <legend id={checkedBy} className="t-section mb-1">
          Checked by
        </legend>
        <label className="flex items-center gap-2">
          <input type="radio" name={checkedBy} checked={prefs.checker === "varnoke"} onChange={() => set({ checker: "varnoke" })} />
          <span className="text-body">This app: English and Greek, built in</span>
        </label>
        <label className="flex items-center gap-2">
          <input type="radio" name={checkedBy} checked={prefs.checker === "computer"} onChange={() => set({ checker: "computer" })} />
          <span className="text-body">Your computer: every language it has</span>
        </label>
      </fieldset>

      {prefs.checker === "computer" ? (
        <p className="t-meta max-w-prose">
          Your computer's own checker underlines words in every language it has a dictionary for (French, German,
          Spanish and the rest). Its dictionaries are the Hunspell ones installed on this computer: add a language by
          installing its hunspell-&lt;language&gt; package, such as hunspell-fr or hunspell-de. Right-click a word for
          its suggestions. Words you teach it belong to the computer and count in every program that uses it. Nothing
          you type leaves your computer.
        </p>
      ) : (
        <>
          <p className="t-meta max-w-prose">
            Each word is checked in its own language — Greek letters in Greek, Latin letters in English — so you never
            pick one. The dictionaries are inside the app: nothing you type leaves your computer. For other languages,
            choose your computer's checker above.
          </p>
          <div className="flex flex-wrap gap-4">
            <label htmlFor={englishId} className="flex flex-col gap-1">
              <span className="text-muted">English</span>
              <select
                id={englishId}
                className="input"
                disabled={!prefs.on}
                value={prefs.english}
                onChange={(e) => set({ english: e.target.value as SpellPrefs["english"] })}
              >
                <option value="gb">British (colour, organise)</option>
                <option value="us">American (color, organize)</option>
                <option value="off">Don't check English</option>
              </select>
            </label>
            <label htmlFor={greekId} className="flex flex-col gap-1">
              <span className="text-muted">Greek</span>
              <select
                id={greekId}
                className="input"
                disabled={!prefs.on}
                value={prefs.greek ? "on" : "off"}
                onChange={(e) => set({ greek: e.target.value === "on" })}
              >
                <option value="on">Ελληνικά (check Greek)</option>
                <option value="off">Don't check Greek</option>
              </select>
            </label>
          </div>
        </>
      )}

      <section aria-label="Words you added">
        <h3 className="t-section mb-2">Words you added (right-click an underlined word → Learn spelling)</h3>
        {words.length === 0 ? (
          <p className="t-meta">None yet.</p>
        ) : (
          <ul className="flex flex-wrap gap-2">
            {words.map((w) => (
              <li key={w} className="flex items-center gap-1 rounded-field border border-line py-0.5 pl-2.5 pr-1">
                <span className="text-body">{w}</span>
                <button
                  type="button"
                  className="btn-ghost px-1.5 py-0.5 text-xs"
                  aria-label={`Forget ${w}`}
                  onClick={() => void run(() => spellChecker().forget(w))}
                >
                  Forget
                </button>
              </li>
            ))}
          </ul>
        )}
      </section>
      {error && (
        <p role="alert" className="text-red-600">
          {error}
        </p>
      )}
    </div>
  );
}
