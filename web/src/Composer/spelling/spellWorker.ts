/**
 * The spell-check worker: answers `config`, `check`, `suggest` and `learn`
 * requests, each reply carrying the request's id. Dictionary locations come
 * as absolute addresses, since a worker resolves relative ones against its
 * own script. Any failure answers null.
 */
import { SpellCore } from "./spellCore";
import type { SpellRequest } from "./spellProtocol";

async function fetchText(url: string): Promise<string> {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`${url}: ${response.status}`);
  return response.text();
}

let core = new SpellCore({}, fetchText);
let files = "{}";

async function answer(m: SpellRequest): Promise<unknown> {
  switch (m.type) {
    case "config": {
      const wanted = JSON.stringify(m.files);
      if (wanted !== files) {
        files = wanted;
        core = new SpellCore(m.files, fetchText);
      }
      core.setMine(m.mine);
      return null;
    }
    case "check":
      return core.check(m.words);
    case "suggest":
      return core.suggest(m.word, m.lang);
    case "learn":
      core.learn(m.word);
      return null;
  }
}

self.addEventListener("message", (e: MessageEvent<SpellRequest>) => {
  const m = e.data;
  answer(m).then(
    (a) => postMessage({ id: m.id, answer: a ?? null }),
    () => postMessage({ id: m.id, answer: null }),
  );
});
