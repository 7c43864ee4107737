/** Reading a list's unsubscribe headers and carrying out the best method it offers. */
import type { HeaderMap } from "../mime/serverHeaders";

export interface UnsubscribeInfo {
  oneClick: string | null;
  mailto: { address: string; subject: string; body: string } | null;
  web: string | null;
}

export interface UnsubscribeMeans {
  post(url: string, body: string): Promise<{ ok: boolean; status: number }>;
  mail(address: string, subject: string, body: string): Promise<void>;
  open(url: string): Promise<void>;
}

const ADDRESS = /^[^\s@<>]+@[^\s@<>]+\.[^\s@<>]+$/;
const CONTROL = /[\u0000-\u001f\u007f]/;
const STRAY_CONTROL = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f]/g;

function decoded(text: string): string | null {
  try {
    return decodeURIComponent(text);
  } catch {
    return null;
  }
}

/** The mail way out, or null: only the address, subject and body count; to, cc and bcc fields are ignored. */
function readMailto(candidate: string): UnsubscribeInfo["mailto"] {
  const rest = candidate.slice("mailto:".length);
  const q = rest.indexOf("?");
  const raw = decoded(q < 0 ? rest : rest.slice(0, q));
  if (raw === null || CONTROL.test(raw)) return null;
  const address = raw.trim().toLowerCase();
  if (!ADDRESS.test(address)) return null;
  let params: URLSearchParams;
  try {
    params = new URLSearchParams(q < 0 ? "" : rest.slice(q + 1));
  } catch {
    return null;
  }
  const field = (name: string) => (params.get(name) ?? "").replace(STRAY_CONTROL, "");
  return { address, subject: field("subject") || "unsubscribe", body: field("body") || "unsubscribe" };
}

export function readUnsubscribe(h: HeaderMap): UnsubscribeInfo | null {
  const header = h.get("list-unsubscribe");
  if (header === undefined) return null;
  const candidates = [...header.matchAll(/<([^<>]*)>/g)].map((m) => m[1]!.trim());
  const https = candidates.find((c) => /^https:\/\//i.test(c)) ?? null;
  const mailCandidate = candidates.find((c) => /^mailto:/i.test(c)) ?? null;
  const mailto = mailCandidate === null ? null : readMailto(mailCandidate);
  const oneClickOffered = /List-Unsubscribe\s*=\s*One-Click/i.test(h.get("list-unsubscribe-post") ?? "");
  const info = { oneClick: oneClickOffered ? https : null, mailto, web: oneClickOffered ? null : https };
  return info.oneClick || info.mailto || info.web ? info : null;
}

export async function performUnsubscribe(info: UnsubscribeInfo, means: UnsubscribeMeans): Promise<"posted" | "mailed" | "opened"> {
  if (info.oneClick) {
    try {
      const answer = await means.post(info.oneClick, "List-Unsubscribe=One-Click");
      if (answer.ok) return "posted";
      throw new Error(`the list's server answered ${answer.status}`);
    } catch (e) {
      if (!info.mailto) throw e;
    }
  }
  if (info.mailto) {
    await means.mail(info.mailto.address, info.mailto.subject, info.mailto.body);
    return "mailed";
  }
  if (!info.web) throw new Error("This message offers no way to leave its list.");
  await means.open(info.web);
  return "opened";
}
