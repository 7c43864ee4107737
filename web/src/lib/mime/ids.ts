/** Message identifiers, the base subject and the conversation key. */
import type { ParsedMime } from "./types";

/** The id inside the first pair of angle brackets (or the whole trimmed value); null when empty. */
export function normaliseMessageId(value: string | null | undefined): string | null {
  const trimmed = (value ?? "").trim();
  const [first] = bracketed(trimmed, 1);
  const id = (first ?? trimmed).trim();
  return id || null;
}

/**
 * The texts inside pairs of angle brackets, in order (at most `limit`): each
 * pair is a "<" and the first ">" after it. One forward scan, so a value of
 * many unmatched "<" costs no more than its length.
 */
function bracketed(text: string, limit = Infinity): string[] {
  const out: string[] = [];
  let from = 0;
  while (out.length < limit) {
    const open = text.indexOf("<", from);
    if (open < 0) break;
    const close = text.indexOf(">", open + 1);
    if (close < 0) break;
    out.push(text.slice(open + 1, close));
    from = close + 1;
  }
  return out;
}

/** Every id in angle brackets, in order; text outside brackets is ignored. */
export function referenceIds(value: string | string[] | null | undefined): string[] {
  const text = Array.isArray(value) ? value.join(" ") : (value ?? "");
  return bracketed(text)
    .map((id) => id.trim())
    .filter((id) => id !== "");
}

const REPLY_PREFIX = /\s*(?:re|aw|antw|sv|vs|fw|fwd|wg|tr|απ|σχετ)\s*(?:\[\d+\])?\s*:\s*/iuy;

/** The subject without reply and forward prefixes ("Re:", "AW:", "Fwd[2]:" …), white space collapsed. */
export function baseSubject(subject: string | null | undefined): string {
  const s = (subject ?? "").trim();
  // Prefixes are taken off one after another from the front; a sticky match
  // moves forward instead of copying the rest of the subject each time.
  let at = 0;
  for (;;) {
    REPLY_PREFIX.lastIndex = at;
    const m = REPLY_PREFIX.exec(s);
    if (!m || m[0].length === 0) break;
    at += m[0].length;
  }
  return s.slice(at).replace(/\s+/g, " ").trim();
}

/** The From address of a parsed message (the first member of a group), or null. */
export function fromAddressOf(parsed: ParsedMime): { name: string; address: string } | null {
  const from = parsed.from;
  if (!from) return null;
  if (from.address) return { name: from.name ?? "", address: from.address };
  const member = from.group?.find((m) => m.address);
  return member?.address ? { name: member.name ?? "", address: member.address } : null;
}

/**
 * The conversation key: the oldest referenced id, else the replied-to id,
 * else the own id when there is no subject, else the sender's domain and the
 * base subject, else a fresh random key.
 */
export function threadKey(parsed: ParsedMime): string {
  const refs = referenceIds(parsed.references);
  if (refs.length) return "ref:" + refs[0];
  const inReplyTo = normaliseMessageId(parsed.inReplyTo);
  if (inReplyTo) return "ref:" + inReplyTo;
  const base = baseSubject(parsed.subject);
  const messageId = normaliseMessageId(parsed.messageId);
  if (messageId && !base) return "ref:" + messageId;
  if (base) {
    const address = fromAddressOf(parsed)?.address ?? "";
    const at = address.lastIndexOf("@");
    const domain = at >= 0 ? address.slice(at + 1).toLowerCase() : "";
    return `subj:${domain}:${base.toLowerCase()}`;
  }
  return "msg:" + crypto.randomUUID();
}
