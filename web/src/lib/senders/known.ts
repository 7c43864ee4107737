/** Who the user knows, and the tricks of a sender who pretends to be someone else. */
import { notJunkSenders } from "../junk/prefs";
import { foldText } from "../store/fold";
import type { SqlApi } from "../store/sqlApi";
import { FREE_MAIL_DOMAINS, lookAlikeDomain, registrableDomain } from "./domains";
import { isMailingList, type HeaderMap } from "../mime/serverHeaders";

export interface KnownSenders {
  addresses: Set<string>;
  mine: Set<string>;
  domains: Set<string>;
  ownDomains: Set<string>;
  names: Map<string, { name: string; addresses: string[] }>;
}

export interface PhishingSignals {
  lookAlike: { domain: string; like: string } | null;
  replyTo: string | null;
  nameShows: string | null;
  notTheirs: { name: string; addresses: string[] } | null;
}

const domainOf = (address: string) => address.slice(address.lastIndexOf("@") + 1);
const foldName = (name: string) => foldText(name).trim().replace(/\s+/g, " ");
const FREE = new Set(FREE_MAIL_DOMAINS);

/** The sender context from plain lists (the store-reading `knownSenders` builds them). */
export function knownSendersOf(
  book: readonly { name: string; address: string }[],
  others: readonly string[],
  myAddresses: readonly string[],
): KnownSenders {
  const lower = (a: string) => a.trim().toLowerCase();
  const addresses = new Set([...book.map((b) => lower(b.address)), ...others.map(lower)].filter((a) => a !== ""));
  const mine = new Set(myAddresses.map(lower).filter((a) => a !== ""));
  const ownDomains = new Set([...mine].map((a) => registrableDomain(domainOf(a))).filter((d) => !FREE.has(d)));
  const domains = new Set([...addresses, ...mine].map((a) => registrableDomain(domainOf(a))));
  const names = new Map<string, { name: string; addresses: string[] }>();
  for (const b of book) {
    if (b.name.trim() === "") continue;
    const key = foldName(b.name);
    const entry = names.get(key) ?? { name: b.name.trim(), addresses: [] };
    if (!entry.addresses.includes(lower(b.address))) entry.addresses.push(lower(b.address));
    names.set(key, entry);
  }
  return { addresses, mine, domains, ownDomains, names };
}

/** The address book, the people written to, the VIPs and the Not-junk list, beside my own addresses. */
export async function knownSenders(sql: SqlApi, myAddresses: readonly string[]): Promise<KnownSenders> {
  const book = await sql.query<{ name: string; address: string }>(
    "select coalesce(p.name, '') as name, lower(e.address) as address from people_emails e left join people p on p.id = e.person",
  );
  const written = await sql.query<{ address: string }>("select lower(address) as address from contacts where sent > 0");
  const vips = await sql.query<{ address: string }>("select lower(address) as address from vips");
  const safe = await notJunkSenders(sql);
  return knownSendersOf(book, [...written, ...vips].map((r) => r.address).concat(safe), myAddresses);
}

export function isKnownSender(known: KnownSenders, address: string | null | undefined): boolean {
  const a = (address ?? "").trim().toLowerCase();
  if (a === "") return false;
  return known.addresses.has(a) || known.mine.has(a) || known.ownDomains.has(registrableDomain(domainOf(a)));
}

const ADDRESS_SHAPE = /^[^\s@]+@[^\s@]+$/;
const ADDRESS_IN_NAME = /[^\s@<>"'()]+@[^\s@<>"'()]+\.[A-Za-z]{2,}/;

export function phishingSignals(
  message: { fromName: string | null; fromAddr: string | null; replyTo: string | null; headers: HeaderMap },
  known: KnownSenders,
): PhishingSignals {
  const none: PhishingSignals = { lookAlike: null, replyTo: null, nameShows: null, notTheirs: null };
  const f = (message.fromAddr ?? "").trim().toLowerCase();
  if (f === "") return none;
  const stranger = !known.addresses.has(f) && !known.mine.has(f);
  const lookAlike = stranger ? lookAlikeDomain(domainOf(f), known.domains) : null;
  const reply = (message.replyTo ?? "").trim().toLowerCase();
  const replyTo =
    reply !== "" &&
    reply !== f &&
    ADDRESS_SHAPE.test(reply) &&
    registrableDomain(domainOf(reply)) !== registrableDomain(domainOf(f)) &&
    !isMailingList(message.headers) &&
    !known.addresses.has(reply) &&
    !known.mine.has(reply)
      ? reply
      : null;
  const shown = ADDRESS_IN_NAME.exec(message.fromName ?? "")?.[0].toLowerCase() ?? null;
  const name = foldName(message.fromName ?? "");
  const person = name.includes(" ") ? known.names.get(name) : undefined;
  return {
    lookAlike,
    replyTo,
    nameShows: shown !== null && shown !== f ? shown : null,
    notTheirs: person && !person.addresses.includes(f) ? person : null,
  };
}

/** The reader's sentences for the signals present. */
export function phishingTexts(signals: PhishingSignals, sender: string): string[] {
  const out: string[] = [];
  if (signals.lookAlike) out.push(`${signals.lookAlike.domain} looks like ${signals.lookAlike.like}, but it is a different address.`);
  if (signals.nameShows) out.push(`The name shows ${signals.nameShows}, but it came from ${sender}.`);
  if (signals.notTheirs) out.push(`${signals.notTheirs.name} is in your Contacts as ${signals.notTheirs.addresses.join(", ")}, not ${sender}.`);
  if (signals.replyTo) out.push(`A reply would go to ${signals.replyTo}, not to ${sender}.`);
  return out;
}
