/** Provider presets by domain and the mail autoconfiguration lookup. */
import { BridgeFetch, type BridgeFetchFn } from "../net/fetch";
import type { SocketApi } from "../net/socketApi";
import type { Security, ServerSettings } from "./account";

export type Provider = "google" | "microsoft" | "icloud" | "yahoo" | "fastmail" | "zoho" | "other";
export type Server = Omit<ServerSettings, "username">;

export interface ProviderPreset {
  provider: Provider;
  imap: Server;
  smtp: Server;
  signIn?: "google" | "microsoft";
  appPasswordHelp?: string;
}

export interface LookedUp extends ProviderPreset {
  source: "guess" | "autoconfig";
}

export const GOOGLE_DOMAINS = ["gmail.com", "googlemail.com"];
export const MICROSOFT_DOMAINS = ["outlook.com", "hotmail.com", "live.com", "msn.com"];
const ICLOUD_DOMAINS = ["icloud.com", "me.com", "mac.com"];
const FASTMAIL_DOMAINS = ["fastmail.com", "fastmail.fm"];

export const GOOGLE_SERVERS = {
  imap: { host: "imap.gmail.com", port: 993, security: "tls" },
  smtp: { host: "smtp.gmail.com", port: 465, security: "tls" },
} as const satisfies { imap: Server; smtp: Server };
export const OFFICE365_IMAP: Server = { host: "outlook.office365.com", port: 993, security: "tls" };
export const OFFICE365_SMTP: Server = { host: "smtp.office365.com", port: 587, security: "starttls" };
const OUTLOOK_SMTP: Server = { host: "smtp-mail.outlook.com", port: 587, security: "starttls" };

/** The domain of an address (after its first "@", up to a further one), or null. */
export function domainOf(address: string): string | null {
  const at = address.indexOf("@");
  if (at < 0) return null;
  const domain = address.slice(at + 1).split("@")[0]!.toLowerCase().trim();
  return domain || null;
}

const tls = (host: string, port: number): Server => ({ host, port, security: "tls" });

export function presetFor(address: string): ProviderPreset | null {
  const domain = domainOf(address);
  if (domain == null) return null;
  if (GOOGLE_DOMAINS.includes(domain)) {
    return {
      provider: "google",
      ...GOOGLE_SERVERS,
      signIn: "google",
      appPasswordHelp: "https://myaccount.google.com/apppasswords",
    };
  }
  if (MICROSOFT_DOMAINS.includes(domain)) {
    return { provider: "microsoft", imap: OFFICE365_IMAP, smtp: OUTLOOK_SMTP, signIn: "microsoft" };
  }
  if (ICLOUD_DOMAINS.includes(domain)) {
    return {
      provider: "icloud",
      imap: tls("imap.mail.me.com", 993),
      smtp: { host: "smtp.mail.me.com", port: 587, security: "starttls" },
      appPasswordHelp: "https://account.apple.com/account/manage",
    };
  }
  if (domain.startsWith("yahoo.")) {
    return {
      provider: "yahoo",
      imap: tls("imap.mail.yahoo.com", 993),
      smtp: tls("smtp.mail.yahoo.com", 465),
      appPasswordHelp: "https://login.yahoo.com/account/security/app-passwords",
    };
  }
  if (FASTMAIL_DOMAINS.includes(domain)) {
    return {
      provider: "fastmail",
      imap: tls("imap.fastmail.com", 993),
      smtp: tls("smtp.fastmail.com", 465),
      appPasswordHelp: "https://app.fastmail.com/settings/security/integrations",
    };
  }
  if (/^zoho(mail)?\./.test(domain)) {
    return { provider: "zoho", imap: tls("imap.zoho.com", 993), smtp: tls("smtp.zoho.com", 465) };
  }
  return { provider: "other", imap: tls(`mail.${domain}`, 993), smtp: tls(`mail.${domain}`, 465) };
}

/** The IMAP server to try for an address: the provider's where known, else "mail." and the domain. */
export function guessImapServer(address: string): { host: string; port: number } | null {
  const domain = domainOf(address);
  if (domain == null) return null;
  let host = `mail.${domain}`;
  if (GOOGLE_DOMAINS.includes(domain)) host = "imap.gmail.com";
  else if (ICLOUD_DOMAINS.includes(domain)) host = "imap.mail.me.com";
  else if (FASTMAIL_DOMAINS.includes(domain)) host = "imap.fastmail.com";
  else if (MICROSOFT_DOMAINS.slice(0, 3).includes(domain)) host = "outlook.office365.com";
  else if (domain.startsWith("yahoo.")) host = "imap.mail.yahoo.com";
  return { host, port: 993 };
}

// Every pattern stops at the next "<", so a hostile document is read in one pass.
function firstElement(text: string, name: string, type: string): string | null {
  const open = new RegExp(`<${name}\\b([^<>]*)>`, "gi");
  const typed = new RegExp(`\\btype\\s*=\\s*["']${type}["']`, "i");
  const close = new RegExp(`</${name}\\s*>`, "gi");
  for (let m = open.exec(text); m; m = open.exec(text)) {
    if (!typed.test(m[1]!)) continue;
    const start = m.index + m[0].length;
    close.lastIndex = start;
    const end = close.exec(text);
    return text.slice(start, end ? end.index : text.length);
  }
  return null;
}

function childText(block: string, name: string): string {
  const m = new RegExp(`<${name}\\b[^<>]*>([^<]*)</${name}\\s*>`, "i").exec(block);
  return m ? m[1]!.trim() : "";
}

const HOST = /^[A-Za-z0-9._:[\]-]+$/;

function usable(block: string | null, domain: string): Server | null {
  if (block == null) return null;
  const host = childText(block, "hostname").replace("%EMAILDOMAIN%", domain);
  const port = Number(childText(block, "port"));
  const socket = childText(block, "socketType").toUpperCase();
  const security: Security | null = socket === "SSL" ? "tls" : socket === "STARTTLS" ? "starttls" : null;
  // A document from the network names a host and a port, nothing else.
  if (!HOST.test(host) || !Number.isInteger(port) || port < 1 || port > 65535 || security == null) return null;
  return { host, port, security };
}

/** The first IMAP and SMTP servers of a clientConfig 1.1 document, when both are usable. */
export function readAutoconfig(text: string, address: string): { imap: Server; smtp: Server } | null {
  const domain = domainOf(address) ?? "";
  const imap = usable(firstElement(text, "incomingServer", "imap"), domain);
  const smtp = usable(firstElement(text, "outgoingServer", "smtp"), domain);
  return imap && smtp ? { imap, smtp } : null;
}

export const AUTOCONFIG_LIMIT_MS = 4000;

/** The address of a domain's autoconfiguration document for one address. */
export function autoconfigUrl(address: string): string {
  return `https://autoconfig.${domainOf(address)}/mail/config-v1.1.xml?emailaddress=${encodeURIComponent(address)}`;
}

/**
 * The servers for an address: a known provider's preset, or for any other
 * domain its autoconfiguration document when it answers in time, else the
 * "mail." guess. Failures of the lookup are never reported.
 */
export async function lookupServers(
  address: string,
  sockets: SocketApi,
  limitMs = AUTOCONFIG_LIMIT_MS,
  fetchImpl: BridgeFetchFn = BridgeFetch(sockets),
): Promise<LookedUp | null> {
  const preset = presetFor(address);
  if (preset == null) return null;
  const guess: LookedUp = { ...preset, source: "guess" };
  if (preset.provider !== "other") return guess;
  const stop = new AbortController();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<null>((resolve) => {
    timer = setTimeout(() => resolve(null), limitMs);
  });
  const lookup = (async () => {
    const response = await fetchImpl(autoconfigUrl(address), { signal: stop.signal });
    if (!response.ok) return null;
    return readAutoconfig(await response.text(), address);
  })().catch(() => null);
  try {
    const found = await Promise.race([lookup, late]);
    return found ? { ...preset, ...found, source: "autoconfig" } : guess;
  } finally {
    clearTimeout(timer);
    stop.abort(new Error("the lookup took too long"));
  }
}
