/** The messages between the page's spell checker and its worker. */
import type { SpellLang } from "./tokens";

export type SpellRequest = { id: number } & (
  | { type: "config"; files: Partial<Record<SpellLang, string>>; mine: string[] }
  | { type: "check"; words: { word: string; lang: SpellLang }[] }
  | { type: "suggest"; word: string; lang: SpellLang }
  | { type: "learn"; word: string }
);

export interface SpellReply {
  id: number;
  answer: unknown;
}

/** What the page needs of the worker (a `Worker` is one). */
export interface SpellPort {
  postMessage(message: SpellRequest): void;
  addEventListener(type: "message", listener: (e: MessageEvent<SpellReply>) => void): void;
}
