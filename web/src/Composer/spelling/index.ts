/** The page's one spell checker, made on first use over the mail store's SQL interface. */
import { mailController } from "../../lib/controller/controller";
import { SpellChecker } from "./spellChecker";

export { SpellChecker, defaultSpellPrefs, type SpellMode, type SpellPrefs } from "./spellChecker";

let made: SpellChecker | null = null;

export function spellChecker(): SpellChecker {
  made ??= new SpellChecker(() => mailController().store.sql);
  return made;
}

/** Puts another checker in place (pages that run without the mail store); answers the one it replaced. */
export function setSpellChecker(checker: SpellChecker | null): SpellChecker | null {
  const before = made;
  made = checker;
  return before;
}
