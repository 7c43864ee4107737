/** The tokens the junk filter learns and scores a message by. */
import type { ParsedMime } from "../mime/types";
import { headerMap, readAuthResults, serverVerdict } from "../mime/serverHeaders";
import { foldText } from "../store/fold";

export const TOKEN_LIMIT = 2000;
const BODY_CUT = 65536;
const HOST_LIMIT = 50;

const WORD = /\p{L}[\p{L}\p{N}'’_-]*/gu;
const URL_IN_TEXT = /https?:\/\/[^\s<>"')]+/gi;
const HREF = /href\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>]+))/gi;

function words(text: string, prefix: string, out: Set<string>): void {
  for (const m of foldText(text).matchAll(WORD)) {
    const word = m[0].replace(/['’_-]+$/u, "");
    const chars = [...word];
    if (chars.length < 3) continue;
    out.add(prefix + (chars.length > 20 ? `long:${chars[0]}${Math.floor(chars.length / 10) * 10}` : word));
  }
}

function hostOf(url: string): string | null {
  if (!/^https?:\/\//i.test(url)) return null;
  try {
    const host = new URL(url).hostname.toLowerCase();
    return host === "" ? null : host;
  } catch {
    return null;
  }
}

const lastTwo = (name: string) => name.split(".").slice(-2).join(".");
const labels = (name: string) => name.split(".").length;

/** The message's tokens, each once, in the order they were found, at most 2000. */
export function junkTokens(parsed: ParsedMime): string[] {
  const out = new Set<string>();
  const subject = parsed.subject ?? "";
  if (subject.trim() === "") out.add("s:(none)");
  else words(subject, "s:", out);

  const plain = parsed.text ?? "";
  const html = parsed.html ?? "";
  const plainBlank = plain.trim() === "";
  const body = plainBlank ? html.replace(/<[^>]*>/g, " ") : plain;
  words(body.slice(0, BODY_CUT), "", out);

  const address = parsed.from?.address?.trim().toLowerCase() ?? "";
  if (address !== "") {
    out.add(`from:${address}`);
    const domain = address.slice(address.lastIndexOf("@") + 1);
    if (domain !== "" && domain !== address) {
      out.add(`from@${domain}`);
      if (labels(domain) > 2) out.add(`from@${lastTwo(domain)}`);
    }
  }
  if ((parsed.from?.name ?? "").trim() === "") out.add("from:(no name)");

  const hosts = new Set<string>();
  for (const m of html.matchAll(HREF)) {
    const host = hostOf((m[1] ?? m[2] ?? m[3] ?? "").trim());
    if (host) hosts.add(host);
  }
  for (const m of body.matchAll(URL_IN_TEXT)) {
    const host = hostOf(m[0]);
    if (host) hosts.add(host);
  }
  for (const host of [...hosts].slice(0, HOST_LIMIT)) {
    out.add(`url:${host}`);
    if (labels(host) > 2) out.add(`url:${lastTwo(host)}`);
  }
  const n = hosts.size;
  out.add(`links:${n === 0 ? "0" : n <= 2 ? "few" : n <= 9 ? "some" : "many"}`);
  if (html.trim() !== "" && plainBlank) out.add("html-only");

  for (const att of parsed.attachments) {
    if (att.mimeType) out.add(`att:${att.mimeType.toLowerCase()}`);
    const ext = /\.([a-z0-9]{1,6})$/i.exec(att.filename ?? "");
    if (ext) out.add(`att.${ext[1].toLowerCase()}`);
  }

  const h = headerMap(parsed.headers);
  const verdict = serverVerdict(h);
  if (verdict) out.add(`server:${verdict.spam ? "spam" : "ham"}`);
  const auth = readAuthResults(h, address || null);
  if (auth.dmarc) out.add(`dmarc:${auth.dmarc}`);
  if (auth.spf) out.add(`spf:${auth.spf}`);
  if (auth.dkim) out.add(`dkim:${auth.dkim}`);
  const mailer = /^[A-Za-z0-9._-]+/.exec(h.get("x-mailer") ?? "");
  if (mailer) out.add(`mailer:${mailer[0].toLowerCase()}`);
  if (h.has("list-unsubscribe")) out.add("list-unsubscribe");
  const replyTo = h.get("reply-to");
  if (replyTo !== undefined && address !== "" && !replyTo.toLowerCase().includes(address)) out.add("reply-to:other");

  return [...out].slice(0, TOKEN_LIMIT);
}
