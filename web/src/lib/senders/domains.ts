/**
 * Sender domains: registrable domains, their Unicode form, and domains made
 * to look like one the user deals with or a well-known brand.
 */
import { decode } from "punycode/punycode.es6.js";

/** Registrable domains of consumer mail services: a shared domain says nothing about a company. */
export const FREE_MAIL_DOMAINS: readonly string[] = [
  "gmail.com", "googlemail.com", "yahoo.com", "yahoo.gr", "ymail.com", "outlook.com", "hotmail.com", "live.com", "msn.com",
  "icloud.com", "me.com", "mac.com", "aol.com",
  "gmx.de", "gmx.net", "web.de", "t-online.de",
  "proton.me", "protonmail.com", "posteo.de",
  "yandex.ru", "rediffmail.com", "mail.com",
  "fastmail.com",
  "otenet.gr", "forthnet.gr",
];

/** Registrable domains that phishing mail commonly imitates. */
export const BRAND_DOMAINS: readonly string[] = [
  "paypal.com", "wise.com", "westernunion.com",
  "google.com", "microsoft.com", "apple.com", "office.com", "outlook.com", "yahoo.com", "adobe.com", "samsung.com",
  "amazon.com", "ebay.com", "netflix.com", "facebook.com", "instagram.com",
  "dropbox.com", "docusign.com", "wetransfer.com",
  "dhl.com", "fedex.com", "ups.com", "elta.gr", "acscourier.net",
  "binance.com", "coinbase.com",
  "booking.com", "airbnb.com",
  "europa.eu", "gsis.gr", "aade.gr",
  "cosmote.gr",
  "nbg.gr", "piraeusbank.gr", "eurobank.gr", "alpha.gr", "bankofcyprus.com", "hellenicbank.com",
  "skroutz.gr",
];

const GENERIC_SECOND = new Set(["co", "com", "net", "org", "gov", "ac", "edu", "ltd", "plc", "gob", "or", "ne", "go"]);

const clean = (domain: string) => domain.trim().toLowerCase().replace(/\.$/, "");

/** The last two labels, or three when a generic label sits before a two-letter country label. */
export function registrableDomain(domain: string): string {
  const labels = clean(domain).split(".");
  const n = labels.length;
  const keep = n >= 3 && labels[n - 1]!.length === 2 && GENERIC_SECOND.has(labels[n - 2]!) ? 3 : 2;
  return labels.slice(-keep).join(".");
}

/** Each "xn--" label decoded; a label that does not decode stays as it is. */
export function unicodeDomain(domain: string): string {
  return clean(domain)
    .split(".")
    .map((label) => {
      if (!label.startsWith("xn--")) return label;
      try {
        return decode(label.slice(4)).toLowerCase();
      } catch {
        return label;
      }
    })
    .join(".");
}

const LOOK_ALIKE: Record<string, string> = {
  а: "a", е: "e", о: "o", р: "p", с: "c", х: "x", у: "y", і: "i", ј: "j", ѕ: "s", ԁ: "d", ӏ: "l", һ: "h", ԛ: "q", ԝ: "w", ո: "n", ս: "u",
  α: "a", ο: "o", ν: "v", ρ: "p", τ: "t", ι: "i", κ: "k", υ: "u", χ: "x", ε: "e", β: "b", η: "n", ω: "w", μ: "u",
};
const DIGITS: Record<string, string> = { "0": "o", "1": "l", i: "l", "|": "l", "!": "l", "3": "e", "5": "s", $: "s" };

/** The shape a name is read as: look-alike letters and digits as Latin letters, separators gone, doubled letters once. */
export function domainSkeleton(name: string): string {
  let s = [...name.toLowerCase()].map((c) => LOOK_ALIKE[c] ?? c).join("");
  s = s.normalize("NFKD").replace(/\p{M}+/gu, "");
  s = s.replace(/[0135|!$i]/g, (c) => DIGITS[c]!);
  s = s.replace(/rn/g, "m").replace(/vv/g, "w").replace(/cl/g, "d");
  s = s.replace(/[-_.]/g, "");
  return s.replace(/(.)\1+/gu, "$1");
}

/** One substitution, one swap of neighbours, or one letter more or less. */
export function oneEditApart(a: string, b: string): boolean {
  if (a === b || Math.abs(a.length - b.length) > 1) return false;
  if (a.length === b.length) {
    const diff: number[] = [];
    for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) diff.push(i);
    if (diff.length === 1) return true;
    return diff.length === 2 && diff[1] === diff[0]! + 1 && a[diff[0]!] === b[diff[1]!] && a[diff[1]!] === b[diff[0]!];
  }
  const [long, short] = a.length > b.length ? [a, b] : [b, a];
  for (let i = 0; i < long.length; i++) if (long.slice(0, i) + long.slice(i + 1) === short) return true;
  return false;
}

const nameOf = (registrable: string) => registrable.split(".")[0]!;

/** The known or brand domain the sender's domain imitates, or null. */
export function lookAlikeDomain(
  senderDomain: string | null | undefined,
  knownDomains: Iterable<string>,
  brands: readonly string[] = BRAND_DOMAINS,
): { domain: string; like: string } | null {
  if (!senderDomain || clean(senderDomain) === "") return null;
  const d = unicodeDomain(senderDomain);
  const r = registrableDomain(d);
  const n = nameOf(r);
  const known = new Set([...knownDomains].map((k) => registrableDomain(unicodeDomain(k))));
  const brandSet = new Set(brands.map(registrableDomain));
  if (known.has(r) || brandSet.has(r)) return null;
  const labelsBefore = d.split(".").slice(0, -r.split(".").length);
  const skN = domainSkeleton(n);
  for (const c of new Set([...known, ...brandSet])) {
    const t = nameOf(c);
    if (t.length < 3 || GENERIC_SECOND.has(t) || t === n) continue;
    if (`.${d}`.includes(`.${c}.`)) return { domain: d, like: c };
    if (t.length < 4) continue;
    const skT = domainSkeleton(t);
    if (skT === skN) return { domain: d, like: c };
    if (!brandSet.has(c)) continue;
    if (labelsBefore.some((l) => domainSkeleton(l) === skT)) return { domain: d, like: c };
    if (n.includes("-") && n.split("-").some((piece) => domainSkeleton(piece) === skT)) return { domain: d, like: c };
    if (t.length >= 6 && oneEditApart(n, t)) return { domain: d, like: c };
  }
  return null;
}
