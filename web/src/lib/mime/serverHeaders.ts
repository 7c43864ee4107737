/**
 * What the receiving servers already concluded about a message: the spam
 * verdicts of common server filters and the Authentication-Results outcome.
 * Every reader here takes any header text, of any size, without throwing.
 */

export type HeaderMap = Map<string, string>;

/** Lower-case names, the first occurrence of a name wins, folded lines joined by one space, values trimmed. */
export function headerMap(headers: readonly { key: string; value: string }[]): HeaderMap {
  const map: HeaderMap = new Map();
  for (const h of headers) {
    const key = h.key.trim().toLowerCase();
    if (key === "" || map.has(key)) continue;
    map.set(key, h.value.replace(/\r?\n[ \t]+/g, " ").trim());
  }
  return map;
}

export interface ServerVerdict {
  spam: boolean;
  score: number | null;
  required: number | null;
  by: "SpamAssassin" | "Rspamd" | "Microsoft";
}

const startsYes = (text: string | undefined) => text !== undefined && /^\s*yes\b/i.test(text);

function numberAfter(text: string | undefined, label: RegExp): number | null {
  if (text === undefined) return null;
  const m = label.exec(text);
  if (!m) return null;
  const n = Number(m[1]);
  return Number.isFinite(n) ? n : null;
}

function spamAssassin(h: HeaderMap): ServerVerdict | null {
  const status = h.get("x-spam-status");
  const flag = h.get("x-spam-flag");
  if (status === undefined && flag === undefined) return null;
  const score = numberAfter(status, /score=\s*([-+]?\d+(?:\.\d+)?)/i);
  const required = numberAfter(status, /required=\s*([-+]?\d+(?:\.\d+)?)/i);
  const spam = startsYes(status) || startsYes(flag) || (score !== null && required !== null && score >= required);
  return { spam, score, required, by: "SpamAssassin" };
}

function rspamd(h: HeaderMap): ServerVerdict | null {
  const result = h.get("x-spamd-result");
  const plain = h.get("x-spam");
  if (result === undefined && plain === undefined) return null;
  const m = result === undefined ? null : /:\s*(true|false)\s*\[\s*([-+]?\d+(?:\.\d+)?)\s*\/\s*([-+]?\d+(?:\.\d+)?)\s*\]/i.exec(result);
  const spam = (m !== null && m[1].toLowerCase() === "true") || startsYes(plain);
  return { spam, score: m ? Number(m[2]) : null, required: m ? Number(m[3]) : null, by: "Rspamd" };
}

function microsoft(h: HeaderMap): ServerVerdict | null {
  const org = h.get("x-ms-exchange-organization-scl");
  const report = h.get("x-forefront-antispam-report");
  let scl = numberAfter(org, /([-+]?\d+)/);
  if (scl === null) scl = numberAfter(report, /SCL:\s*([-+]?\d+)/i);
  const sfvSpam = report !== undefined && /SFV:\s*(?:SPM|BLK)\b/i.test(report);
  if (scl === null && !sfvSpam) return null;
  return { spam: sfvSpam || (scl !== null && scl >= 5), score: scl, required: 5, by: "Microsoft" };
}

/**
 * Every filter family present is read: spam when any of them says spam (the
 * numbers are that one's), else the first present. A sender's own "No" header
 * thus hides no other filter's verdict.
 */
export function serverVerdict(h: HeaderMap): ServerVerdict | null {
  const found = [spamAssassin(h), rspamd(h), microsoft(h)].filter((v): v is ServerVerdict => v !== null);
  return found.find((v) => v.spam) ?? found[0] ?? null;
}

export type AuthVerdict = "pass" | "fail" | "unknown";

export interface AuthResults {
  domain: string | null;
  dmarc: string | null;
  spf: string | null;
  dkim: string | null;
  policy: "reject" | "quarantine" | "none" | null;
  verdict: AuthVerdict;
  list: boolean;
}

const RESULT_WORDS = new Set(["pass", "fail", "softfail", "none", "neutral", "temperror", "permerror", "policy"]);

function methodResults(text: string, method: string): string[] {
  const out: string[] = [];
  const re = new RegExp(`(?:^|[;\\s])${method}\\s*=\\s*([a-z]+)`, "gi");
  for (const m of text.matchAll(re)) {
    const word = m[1].toLowerCase();
    if (RESULT_WORDS.has(word)) out.push(word);
  }
  return out;
}

function dmarcPolicy(text: string): AuthResults["policy"] {
  for (const clause of text.split(";")) {
    const at = /(?:^|\s)dmarc\s*=\s*[a-z]+/i.exec(clause);
    if (!at) continue;
    const rest = clause.slice(at.index + at[0].length);
    const p = /(?:^|[^a-z.])(?:p|action)\s*=\s*(oreject|reject|quarantine|none)\b/i.exec(rest);
    if (p) {
      const word = p[1].toLowerCase();
      return word === "oreject" ? "reject" : (word as "reject" | "quarantine" | "none");
    }
  }
  return null;
}

function domainOf(address: string | null | undefined): string | null {
  if (!address) return null;
  const at = address.lastIndexOf("@");
  const d = at < 0 ? "" : address.slice(at + 1).trim().toLowerCase().replace(/\.$/, "");
  return d === "" ? null : d;
}

/** The first Authentication-Results header, read for DMARC, SPF and DKIM. */
export function readAuthResults(h: HeaderMap, senderAddress: string | null): AuthResults {
  const text = h.get("authentication-results") ?? "";
  const dkims = methodResults(text, "dkim");
  const dmarc = methodResults(text, "dmarc")[0] ?? null;
  const spf = methodResults(text, "spf")[0] ?? null;
  const dkim = dkims.includes("pass") ? "pass" : (dkims[0] ?? null);
  const from = /header\.from\s*=\s*([^\s;()]+)/i.exec(text);
  const domain = from ? from[1].toLowerCase() : domainOf(senderAddress);
  let verdict: AuthVerdict = "unknown";
  if (dmarc === "pass") verdict = "pass";
  else if (dmarc === "fail" || (spf === "fail" && dkim !== "pass")) verdict = "fail";
  else if (spf === "pass" || dkim === "pass") verdict = "pass";
  return { domain, dmarc, spf, dkim, policy: dmarcPolicy(text), verdict, list: h.has("list-id") };
}

/** The reader's warning for a failed sender check, or null. */
export function authWarning(auth: AuthResults): string | null {
  if (auth.verdict !== "fail" || !auth.domain) return null;
  const d = auth.domain;
  const text = `This may not really be from ${d}. The sender check failed: ${d} says it did not send this message.`;
  return auth.list ? `${text} It came through a mailing list, which can also cause this.` : text;
}

/** A List-Id or List-Unsubscribe header, or Precedence bulk or list. */
export function isMailingList(h: HeaderMap): boolean {
  return h.has("list-id") || h.has("list-unsubscribe") || /^\s*(?:bulk|list)\b/i.test(h.get("precedence") ?? "");
}
