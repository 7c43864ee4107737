/**
 * What changed in a folder since a known state (RFC 7162): ENABLE, and a
 * UID FETCH of flags with CHANGEDSINCE, which with QRESYNC enabled also names
 * the UIDs expunged since then (VANISHED (EARLIER)).
 */
import { ImapError } from "./errors";
import { expandUidSet, parseFetchLine, type FetchedMessage } from "./messages";
import type { ImapLine } from "./reader";
import type { ImapSession } from "./session";

/** ENABLE words: answers those the server says it enabled (upper case); a refusal enables nothing. */
export async function enable(session: ImapSession, words: readonly string[]): Promise<Set<string>> {
  const wanted = words.filter((w) => /^[A-Za-z0-9+=.-]+$/.test(w));
  if (wanted.length === 0 || !session.capabilities.has("ENABLE")) return new Set();
  const reply = await session.exec([`ENABLE ${wanted.join(" ")}`]);
  const out = new Set<string>();
  if (!reply.ok) return out;
  for (const line of reply.lines) {
    const m = /^\* ENABLED(?: (.*))?$/i.exec(line.text);
    if (m) for (const w of (m[1] ?? "").split(" ")) if (w !== "") out.add(w.toUpperCase());
  }
  return out;
}

/** Most UIDs a VANISHED answer is expanded to; a longer one is answered as unknown. */
const VANISHED_LIMIT = 200000;

/**
 * The UIDs of the untagged VANISHED lines (with or without EARLIER), or null
 * when a set is unreadable or longer than the client expands.
 */
export function parseVanished(lines: readonly ImapLine[]): number[] | null {
  const out: number[] = [];
  for (const line of lines) {
    const m = /^\* VANISHED (?:\(EARLIER\) )?(\S+)\s*$/i.exec(line.text);
    if (!m) continue;
    const uids = expandUidSet(m[1], VANISHED_LIMIT - out.length);
    if (!uids) return null;
    out.push(...uids);
  }
  return out;
}

/** What changed among a range of UIDs since a mod-sequence. */
export interface ChangedSince {
  /** Messages whose flags changed, with their flags now. */
  changed: FetchedMessage[];
  /** UIDs expunged since then (only with `vanished`); null when the server's answer could not be read whole. */
  vanished: number[] | null;
}

/**
 * UID FETCH range (UID FLAGS) (CHANGEDSINCE modseq [VANISHED]). The range is
 * written as given (such as 1:500); `vanished` needs QRESYNC enabled.
 */
export async function uidFetchChanged(session: ImapSession, range: string, modseq: number, vanished: boolean): Promise<ChangedSince> {
  if (!/^[0-9:,*]+$/.test(range) || !Number.isSafeInteger(modseq) || modseq < 0) {
    throw new ImapError("that change query cannot be sent", true, { code: "input" });
  }
  const reply = await session.exec([`UID FETCH ${range} (UID FLAGS) (CHANGEDSINCE ${modseq}${vanished ? " VANISHED" : ""})`]);
  if (!reply.ok) throw new ImapError(`those messages could not be fetched (${reply.detail})`);
  const changed: FetchedMessage[] = [];
  for (const line of reply.lines) {
    const message = parseFetchLine(line);
    if (message) changed.push(message);
  }
  return { changed, vanished: vanished ? parseVanished(reply.lines) : [] };
}
