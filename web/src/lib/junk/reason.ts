/** Why new mail went to Junk: the order of the checks, and the sentence the reader shows. */
import type { AuthResults, ServerVerdict } from "../mime/serverHeaders";
import type { JunkPrefs } from "./prefs";
import { JUNK_THRESHOLD } from "./filter";

export type JunkReason =
  | { by: "sender"; domain: string; policy: "reject" | "quarantine" }
  | { by: "server"; filter: ServerVerdict["by"]; score: number | null; required: number | null }
  | { by: "lookalike"; domain: string; like: string }
  | { by: "filter"; p: number }
  | { by: "unknown" };

/** What the checks found about one new message; the slow ones are asked only when needed. */
export interface JunkEvidence {
  auth: AuthResults;
  verdict: ServerVerdict | null;
  /** In the Not-junk list, written to, or in the address book (by its From). */
  trustedByFrom: boolean;
  hasSender: boolean;
  lookAlike(): { domain: string; like: string } | null;
  /** The filter's probability, or null when it may not score this message. */
  filterScore(): Promise<number | null>;
  /** A stranger (not a known sender) whose message answers none of the user's. */
  unknownStranger(): Promise<boolean>;
}

/**
 * The first check that applies gives the reason. A From that failed
 * authentication earns no trust: a forged contact or own address must not
 * skip the server's verdict and the filter.
 */
export async function junkReasonFor(prefs: JunkPrefs, e: JunkEvidence): Promise<JunkReason | null> {
  const trusted = e.trustedByFrom && e.auth.verdict !== "fail";
  if (prefs.server) {
    const policy = e.auth.policy;
    if (e.auth.verdict === "fail" && e.auth.dmarc === "fail" && e.auth.domain && (policy === "reject" || policy === "quarantine")) {
      return { by: "sender", domain: e.auth.domain, policy };
    }
    if (e.verdict?.spam && !trusted) return { by: "server", filter: e.verdict.by, score: e.verdict.score, required: e.verdict.required };
  }
  if (trusted) return null;
  if (prefs.lookalike && e.hasSender) {
    const like = e.lookAlike();
    if (like) return { by: "lookalike", ...like };
  }
  if (prefs.learn) {
    const p = await e.filterScore();
    if (p !== null && p >= JUNK_THRESHOLD) return { by: "filter", p };
  }
  if (prefs.knownOnly && (await e.unknownStranger())) return { by: "unknown" };
  return null;
}

/** The reader's explanation of a message in Junk. */
export function junkReasonText(reason: JunkReason): string {
  switch (reason.by) {
    case "server": {
      const numbers = reason.score != null && reason.required != null ? ` (score ${reason.score} where ${reason.required} is spam)` : "";
      return `Your mail server's spam filter marked this as spam${numbers}.`;
    }
    case "sender":
      return `It failed the sender check, and ${reason.domain} asks for mail like that to be ${reason.policy === "reject" ? "refused" : "put in Junk"}.`;
    case "lookalike":
      return `It is from ${reason.domain}, which looks like ${reason.like} but is a different address. Mail like this is often made to trick people.`;
    case "unknown":
      return "Only people you know reach the Inbox (Settings → Junk filter), and this sender is not in your Contacts or someone you have written to. Not junk lets their mail in from now on.";
    case "filter":
      return `The junk filter on this computer is ${Math.floor(reason.p * 100)}% sure this is junk, from what you have marked before.`;
  }
}

/** The stored `junk_why` value as a reason, or null when it is none. */
export function readJunkReason(value: unknown): JunkReason | null {
  let v = value;
  if (typeof v === "string") {
    try {
      v = JSON.parse(v);
    } catch {
      return null;
    }
  }
  if (v === null || typeof v !== "object") return null;
  const by = (v as { by?: unknown }).by;
  return by === "sender" || by === "server" || by === "lookalike" || by === "filter" || by === "unknown" ? (v as JunkReason) : null;
}
