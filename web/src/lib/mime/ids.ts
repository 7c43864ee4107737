/** Message identifiers, the base subject and the conversation key. */
import type { ParsedMime } from "./types";

/** The id inside the first pair of angle brackets (or the whole trimmed value); null when empty. */
export function normaliseMessageId(value: string | null | undefined): string | null {
  const trimmed = (value ?? "").trim();
  const m = /<([^>]*)>/.exec(trimmed);
  const id = (m ? m[1] : trimmed).trim();
  return id || null;
}

/** Every id in angle brackets, in order; text outside brackets is ignored. */
export function referenceIds(value: string | string[] | null | undefined): string[] {
  const text = Array.isArray(value) ? value.join(" ") : (value ?? "");
  const ids: string[] = [];
  for (const m of text.matchAll(/<([^>]*)>/g)) {
    const id = m[1].trim();
    if (id) ids.push(id);
  }
  return ids;
}

const REPLY_PREFIX = /^\s*(?:re|aw|antw|sv|vs|fw|fwd|wg|tr|απ|σχετ)\s*(?:\[\d+\])?\s*:\s*/iu;

/** The subject without reply and forward prefixes ("Re:", "AW:", "Fwd[2]:" …), white space collapsed. */
export function baseSubject(subject: string | null | undefined): string {
  let s = (subject ?? "").trim();
  for (;;) {
    const next = s.replace(REPLY_PREFIX, "");
    if (next === s) break;
    s = next;
  }
  return s.replace(/\s+/g, " ").trim();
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
