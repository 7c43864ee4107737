/**
 * The real-world message corpus of the shared folder beside the repository
 * (`../shared/corpus/mail-gem`), read in place, never copied.
 */
import { readdirSync, statSync } from "node:fs";
import { join, resolve } from "node:path";

export const corpusRoot = resolve(import.meta.dirname, "../../../../../../shared/corpus/mail-gem");

/** Every message file of the corpus, in a stable order. */
export function corpusFiles(): string[] {
  const files: string[] = [];
  const walk = (dir: string) => {
    for (const name of readdirSync(dir).sort()) {
      const path = join(dir, name);
      if (statSync(path).isDirectory()) walk(path);
      else if (name !== "LICENSE") files.push(path);
    }
  };
  walk(corpusRoot);
  return files;
}
