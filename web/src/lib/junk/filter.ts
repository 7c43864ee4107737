/**
 * The learning junk filter: token counts in `junk_clues`, the numbers of
 * trained messages in `junk:counts`, Robinson's token probabilities combined
 * with Fisher's chi-square method. It keeps nothing in memory.
 */
import type { SqlApi } from "../store/sqlApi";
import { JUNK_COUNTS_KEY, READY_COUNT, junkCounts, resetJunkFilter } from "./counts";

export interface JunkScore {
  /** Junk probability, 0 to 1. */
  p: number;
  /** The tokens that decided it with their probabilities, strongest first. */
  clues: [string, number][];
}

export type JunkKind = "spam" | "ham";

const CLUE_LIMIT = 150;
const STRENGTH = 0.45;
const PRIOR = 0.5;
const MIN_DEVIATION = 0.1;
const CHUNK = 500;
/** The score from which the engine moves a message to Junk. */
export const JUNK_THRESHOLD = 0.9;

/** The upper tail of the chi-square distribution for an even number of degrees of freedom. */
export function chiSquareTail(x: number, d: number): number {
  const m = x / 2;
  let term = Math.exp(-m);
  let sum = term;
  for (let i = 1; i < d / 2; i++) {
    term = (term * m) / i;
    sum += term;
  }
  return Math.min(sum, 1);
}

/** A token's probability of junk, or null when it is too close to even to count. */
export function tokenProbability(spam: number, ham: number, totalSpam: number, totalHam: number): number | null {
  const a = Math.min(1, spam / totalSpam);
  const b = Math.min(1, ham / totalHam);
  const q = a + b === 0 ? PRIOR : a / (a + b);
  const n = spam + ham;
  const f = (STRENGTH * PRIOR + n * q) / (STRENGTH + n);
  if (Math.abs(f - 0.5) < MIN_DEVIATION) return null;
  return Math.min(0.99, Math.max(0.01, f));
}

export class JunkFilter {
  constructor(private readonly sql: SqlApi) {}

  counts(): Promise<{ spam: number; ham: number }> {
    return junkCounts(this.sql);
  }

  async ready(): Promise<boolean> {
    const c = await this.counts();
    return c.spam >= READY_COUNT && c.ham >= READY_COUNT;
  }

  /**
   * Learns one message (weight 1) or unlearns one (weight -1), in one batch.
   * The totals are counted up in SQL from the stored value, so learns that
   * overlap never lose a count.
   */
  async learn(tokens: readonly string[], kind: JunkKind, weight: 1 | -1 = 1): Promise<void> {
    const spam = kind === "spam" ? weight : 0;
    const ham = kind === "ham" ? weight : 0;
    const list = JSON.stringify([...new Set(tokens)]);
    const statements = [
      {
        sql: `insert into junk_clues (token, spam, ham) select value, ?, ? from json_each(?) where true
              on conflict(token) do update set spam = max(0, spam + ?), ham = max(0, ham + ?)`,
        params: [Math.max(0, spam), Math.max(0, ham), list, spam, ham],
      },
      {
        sql: `insert into kv (key, value) values (?, json_object('spam', ?, 'ham', ?))
              on conflict(key) do update set value = json_object(
                'spam', max(0, coalesce(json_extract(kv.value, '$.spam'), 0) + ?),
                'ham', max(0, coalesce(json_extract(kv.value, '$.ham'), 0) + ?))`,
        params: [JUNK_COUNTS_KEY, Math.max(0, spam), Math.max(0, ham), spam, ham],
      },
    ];
    if (weight < 0) statements.splice(1, 0, { sql: "delete from junk_clues where spam <= 0 and ham <= 0", params: [] });
    await this.sql.batch(statements);
  }

  /** The counts of the tokens that have a row. */
  async known(tokens: readonly string[]): Promise<Map<string, { spam: number; ham: number }>> {
    const out = new Map<string, { spam: number; ham: number }>();
    const distinct = [...new Set(tokens)];
    for (let i = 0; i < distinct.length; i += CHUNK) {
      const rows = await this.sql.query<{ token: string; spam: number; ham: number }>(
        "select token, spam, ham from junk_clues where token in (select value from json_each(?))",
        [JSON.stringify(distinct.slice(i, i + CHUNK))],
      );
      for (const r of rows) out.set(r.token, { spam: Number(r.spam), ham: Number(r.ham) });
    }
    return out;
  }

  async score(tokens: readonly string[]): Promise<JunkScore> {
    const { spam: S, ham: H } = await this.counts();
    if (S === 0 || H === 0) return { p: 0.5, clues: [] };
    const known = await this.known(tokens);
    const clues: [string, number][] = [];
    for (const token of new Set(tokens)) {
      const c = known.get(token);
      if (!c || (c.spam <= 0 && c.ham <= 0)) continue;
      const p = tokenProbability(c.spam, c.ham, S, H);
      if (p !== null) clues.push([token, p]);
    }
    // Array sort is stable, so ties keep the message's token order.
    clues.sort((x, y) => Math.abs(y[1] - 0.5) - Math.abs(x[1] - 0.5));
    const kept = clues.slice(0, CLUE_LIMIT);
    if (kept.length === 0) return { p: 0.5, clues: [] };
    let lnP = 0;
    let lnQ = 0;
    for (const [, p] of kept) {
      lnP += Math.log(p);
      lnQ += Math.log(1 - p);
    }
    const hs = chiSquareTail(-2 * lnP, 2 * kept.length);
    const sp = chiSquareTail(-2 * lnQ, 2 * kept.length);
    return { p: (1 + hs - sp) / 2, clues: kept };
  }

  reset(): Promise<void> {
    return resetJunkFilter(this.sql);
  }
}
