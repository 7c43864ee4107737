/**
 * Remote pictures of a body, fetched on request through the shell's sockets
 * and written into the HTML as data: URLs. The sockets are outside the
 * page's security policy, so no picture is fetched from this machine or its
 * network (the same check as every other address a message names).
 */
import type { BridgeFetchFn } from "../lib/net/fetch";
import { refusedHost } from "../lib/net/publicHost";

/** At most this many distinct pictures per message, the first in document order. */
export const MAX_PICTURES = 60;
/** The largest picture body. */
export const MAX_PICTURE_BYTES = 5 * 1024 * 1024;
/** Pictures fetched at the same time. */
export const PICTURES_AT_ONCE = 6;
/** Milliseconds a picture may take. */
export const PICTURE_TIMEOUT_MS = 15_000;

const TYPES = new Set(["image/png", "image/jpeg", "image/jpg", "image/gif", "image/webp", "image/bmp"]);
const REMOTE_SRC = /data-varnoke-remote-src="([^"]*)"/g;
const EMPTY = "data:,";

function unescapeValue(value: string): string {
  return value.replace(/&quot;/g, '"').replace(/&lt;/g, "<").replace(/&gt;/g, ">").replace(/&amp;/g, "&");
}

/** The address a picture is fetched from: secure scheme, or null when it may not be fetched at all. */
export function pictureAddress(raw: string): string | null {
  let text = raw.trim();
  if (text.startsWith("//")) text = `https:${text}`;
  else if (/^http:/i.test(text)) text = `https:${text.slice(5)}`;
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  if (url.protocol !== "https:" || url.username !== "" || url.password !== "") return null;
  return refusedHost(url.href) === null ? url.href : null;
}

function base64(bytes: Uint8Array): string {
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(binary);
}

async function fetchPicture(fetch: BridgeFetchFn, address: string): Promise<string> {
  const url = pictureAddress(address);
  if (url === null) return EMPTY;
  try {
    const answer = await fetch(url, { timeoutMs: PICTURE_TIMEOUT_MS, maxBody: MAX_PICTURE_BYTES });
    const type = (answer.headers.get("content-type") ?? "").split(";")[0]!.trim().toLowerCase();
    if (answer.status !== 200 || !TYPES.has(type)) return EMPTY;
    const bytes = new Uint8Array(await answer.arrayBuffer());
    if (bytes.length > MAX_PICTURE_BYTES) return EMPTY;
    return `data:${type};base64,${base64(bytes)}`;
  } catch {
    return EMPTY;
  }
}

/** Runs `work` over every item, at most `limit` at once, keeping the order of the answers. */
async function pooled<T, R>(items: readonly T[], limit: number, work: (item: T) => Promise<R>): Promise<R[]> {
  const out: R[] = new Array(items.length);
  let next = 0;
  const worker = async () => {
    while (next < items.length) {
      const at = next++;
      out[at] = await work(items[at]!);
    }
  };
  await Promise.all(Array.from({ length: Math.min(limit, items.length) }, worker));
  return out;
}

/** The HTML with each withheld picture's address replaced by a `src` holding the picture (or an empty picture). */
export async function loadRemoteImages(html: string, fetch: BridgeFetchFn): Promise<string> {
  const distinct = new Set<string>();
  for (const m of html.matchAll(REMOTE_SRC)) {
    if (distinct.size === MAX_PICTURES) break;
    distinct.add(unescapeValue(m[1]!));
  }
  const wanted = [...distinct];
  const answers = await pooled(wanted, PICTURES_AT_ONCE, (a) => fetchPicture(fetch, a));
  const found = new Map(wanted.map((a, i) => [a, answers[i]!]));
  return html.replace(REMOTE_SRC, (_whole, value: string) => {
    const data = found.get(unescapeValue(value)) ?? EMPTY;
    return `src="${data.replace(/"/g, "&quot;")}"`;
  });
}
