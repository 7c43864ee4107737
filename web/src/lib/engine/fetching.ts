/** Fetching chosen messages from a selected folder, for sync and for putting back what the server kept. */
import type { FetchedMessage, ImapClient } from "../imap";
import { CHUNK, HEADERS_ONLY_ABOVE } from "./plan";

/** Fetches chosen messages: bodies in groups of 50 (headers for offline "headers"), the very large ones as headers. */
export async function fetchChosen(
  client: ImapClient,
  chosen: readonly { uid: number; size: number }[],
  headersOnly: boolean,
): Promise<FetchedMessage[]> {
  const normal = chosen.filter((c) => c.size <= HEADERS_ONLY_ABOVE).map((c) => c.uid);
  const large = chosen.filter((c) => c.size > HEADERS_ONLY_ABOVE).map((c) => c.uid);
  const out: FetchedMessage[] = [];
  for (let i = 0; i < normal.length; i += CHUNK) {
    out.push(...(await client.uidFetch(normal.slice(i, i + CHUNK), headersOnly ? "headers" : "whole")));
  }
  if (large.length > 0) out.push(...(await client.uidFetch(large, "headers")));
  return out;
}
