/** Training the filter from a message the user marked as junk or not junk, and taking that back. */
import { parseMimeForRecord } from "../mime/ingest";
import type { SqlApi } from "../store/sqlApi";
import { JunkFilter, type JunkKind } from "./filter";
import { junkTokens } from "./tokens";

/** A message's `trained` mark: 1 wanted, 2 junk. */
export type TrainedMark = 1 | 2;

const side = (mark: TrainedMark): JunkKind => (mark === 2 ? "spam" : "ham");

/** The tokens of a message's bytes; attachments count by name and type only, so their bodies stay undecoded. */
export async function tokensOfRaw(raw: Uint8Array): Promise<string[]> {
  return junkTokens(await parseMimeForRecord(raw));
}

/** Moves a message's training from `was` (or none) to `now`. */
export async function retrain(sql: SqlApi, tokens: readonly string[], was: TrainedMark | null, now: TrainedMark): Promise<void> {
  const filter = new JunkFilter(sql);
  if (was === now) return;
  if (was !== null) await filter.learn(tokens, side(was), -1);
  await filter.learn(tokens, side(now), 1);
}

/** Takes back `retrain`: the new side is unlearned and the previous one, if any, learned again. */
export async function untrain(sql: SqlApi, tokens: readonly string[], was: TrainedMark | null, now: TrainedMark): Promise<void> {
  const filter = new JunkFilter(sql);
  if (was === now) return;
  await filter.learn(tokens, side(now), -1);
  if (was !== null) await filter.learn(tokens, side(was), 1);
}
