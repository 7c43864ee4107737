/** The header fields of a parsed message as the sender checks read them. */
import type { ParsedMessage } from "../../lib/mime/parseMessage";
import { headerMap, type HeaderMap } from "../../lib/senders";

const cache = new WeakMap<ParsedMessage, HeaderMap>();

export function messageHeaders(parsed: ParsedMessage): HeaderMap {
  let map = cache.get(parsed);
  if (!map) {
    map = headerMap(Object.entries(parsed.headers).map(([key, value]) => ({ key, value })));
    cache.set(parsed, map);
  }
  return map;
}
