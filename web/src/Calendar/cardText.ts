/** Texts of the event card: notes as plain text with their links, and the people in the order the card lists them. */
import { cleanJoinLink, type EventPerson } from "../lib/calendar/details";

const HTML_TAG = /<\/?(div|p|br|span|a|table|tr|td|ul|ol|li|b|i|strong|em|font|html|body)\b[^>]*>/i;
const SAFE_LINK = /^(https?:|mailto:)/i;
const BLOCKS = new Set(["P", "DIV", "LI", "TR", "H1", "H2", "H3", "H4", "TABLE"]);

/**
 * A description as plain text: HTML (when it holds one of the common tags)
 * is parsed as an inert document, never put into the page, and its links keep
 * their address beside their text.
 */
export function htmlToText(input: string): string {
  let text = input.replace(/\r\n?/g, "\n");
  if (HTML_TAG.test(text)) {
    const doc = new DOMParser().parseFromString(text, "text/html");
    for (const el of doc.querySelectorAll("script, style")) el.remove();
    for (const a of doc.querySelectorAll("a[href]")) {
      const href = (a.getAttribute("href") ?? "").trim();
      if (!SAFE_LINK.test(href)) continue;
      const label = (a.textContent ?? "").trim();
      const shown = href.replace(/^mailto:/i, "");
      if (!label || label === href || label === shown) a.textContent = href;
      else if (!label.includes(shown)) a.textContent = `${label} (${href})`;
    }
    for (const br of doc.querySelectorAll("br")) br.replaceWith("\n");
    for (const el of doc.body.querySelectorAll("*")) if (BLOCKS.has(el.tagName)) el.append("\n");
    text = doc.body.textContent ?? "";
  }
  return text
    .replace(/\u00a0/g, " ")
    .replace(/[ \t]+\n/g, "\n")
    .replace(/\n{3,}/g, "\n\n")
    .trim();
}

export type Piece = { text: string } | { text: string; href: string };

const LINKS = /(?:https?:\/\/|mailto:)[^\s<>"']+|[A-Za-z0-9.+_-]+@[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)+/g;
const TRAILING = /[.,;:!?)\]]+$/;

/** Cuts text into plain runs and links (http, https, mailto: and bare addresses). */
export function linkify(text: string): Piece[] {
  const out: Piece[] = [];
  let last = 0;
  const plain = (t: string) => {
    if (!t) return;
    const prev = out[out.length - 1];
    if (prev && !("href" in prev)) prev.text += t;
    else out.push({ text: t });
  };
  for (const m of text.matchAll(LINKS)) {
    const raw = m[0];
    const link = raw.replace(TRAILING, "");
    if (!link) continue;
    plain(text.slice(last, m.index));
    const href = /^https?:/i.test(link) ? cleanJoinLink(link) : /^mailto:/i.test(link) ? link : `mailto:${link}`;
    out.push({ text: link, href });
    last = m.index! + link.length;
  }
  plain(text.slice(last));
  return out;
}

export interface ListedPerson extends EventPerson {
  organiser: boolean;
}

const ANSWER_ORDER = ["ACCEPTED", "TENTATIVE", "NEEDS-ACTION", "DELEGATED", "DECLINED"];

export const ANSWER_LABELS: Record<string, string> = {
  ACCEPTED: "Accepted",
  DECLINED: "Declined",
  TENTATIVE: "Maybe",
  "NEEDS-ACTION": "Not answered",
  DELEGATED: "Delegated",
};

/** An answer as the card's key: missing or unknown answers count as not answered. */
export function answerOf(p: Pick<EventPerson, "status">): string {
  return p.status && p.status in ANSWER_LABELS ? p.status : "NEEDS-ACTION";
}

const same = (a: EventPerson, b: EventPerson) => !!a.email && !!b.email && a.email.toLowerCase() === b.email.toLowerCase();

/** The people of an event: the organiser first (added, as accepted, when not among the attendees), then by answer. */
export function attendeeOrder(organizer: EventPerson | null | undefined, attendees: readonly EventPerson[]): ListedPerson[] {
  const listed: ListedPerson[] = attendees.map((a) => ({ ...a, organiser: !!organizer && same(a, organizer) }));
  if (organizer && !listed.some((p) => p.organiser)) listed.unshift({ ...organizer, status: organizer.status ?? "ACCEPTED", organiser: true });
  const rank = (p: ListedPerson) => (p.organiser ? -1 : ANSWER_ORDER.indexOf(answerOf(p)));
  return listed.map((p, i) => ({ p, i })).sort((a, b) => rank(a.p) - rank(b.p) || a.i - b.i).map(({ p }) => p);
}

/** "5 people · 2 accepted · 1 maybe · 2 not answered". */
export function peopleLine(people: readonly ListedPerson[]): string {
  const count = (s: string) => people.filter((p) => answerOf(p) === s).length;
  const parts = [`${people.length} people`];
  for (const s of ["ACCEPTED", "TENTATIVE", "DECLINED", "NEEDS-ACTION"]) {
    const n = count(s);
    if (n) parts.push(`${n} ${ANSWER_LABELS[s].toLowerCase()}`);
  }
  return parts.join(" · ");
}
