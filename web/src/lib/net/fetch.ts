/**
 * A small HTTP/1.1 client over one TLS connection of the socket bridge per
 * request, for the HTTPS the page may not do itself (autoconfiguration,
 * OAuth tokens, unsubscribe, remote pictures). Answers a standard Response.
 */
import { BridgeConnection, connectBridge } from "./connection";
import type { SocketApi } from "./socketApi";

/** The largest answer, head included, when the call names no body limit. */
export const MAX_ANSWER = 4 * 1024 * 1024;
/** The largest head of an answer whose call names a body limit. */
const MAX_HEAD = 64 * 1024;
const TOO_BIG = "that answer was far too big";

/** Options of one request. */
export interface BridgeFetchOptions {
  method?: string;
  headers?: HeadersInit;
  /** Text only; any other body is sent as empty. */
  body?: unknown;
  /** Aborting closes the connection and fails the request with the signal's reason. */
  signal?: AbortSignal;
  /** Milliseconds until the request gives up and closes its connection. */
  timeoutMs?: number;
  /**
   * The largest body, in bytes, in place of the default limit on the whole
   * answer; reading stops as soon as the announced or received body passes it.
   */
  maxBody?: number;
}

/** The function `BridgeFetch` makes. */
export type BridgeFetchFn = (url: string | URL, options?: BridgeFetchOptions) => Promise<Response>;

const encoder = new TextEncoder();
const latin1 = new TextDecoder("latin1");

function formBody(body: string): string {
  const fields = new URLSearchParams(body);
  if (fields.get("client_secret") === "") fields.delete("client_secret");
  return fields.toString();
}

function requestHead(url: URL, method: string, headers: Headers, bodyLength: number): string {
  const lines = [
    `${method} ${url.pathname || "/"}${url.search} HTTP/1.1`,
    `Host: ${url.host}`,
    "User-Agent: VarnokeMail/0.1",
    "Connection: close",
    "Accept-Encoding: identity",
  ];
  headers.forEach((value, name) => lines.push(`${name}: ${value}`));
  if (method !== "GET") lines.push(`Content-Length: ${bodyLength}`);
  return `${lines.join("\r\n")}\r\n\r\n`;
}

function indexOfBlankLine(bytes: Uint8Array, from = 0): number {
  for (let i = Math.max(0, from); i + 3 < bytes.length; i++) {
    if (bytes[i] === 13 && bytes[i + 1] === 10 && bytes[i + 2] === 13 && bytes[i + 3] === 10) return i;
  }
  return -1;
}

interface Head {
  status: number;
  headers: [string, string][];
  bodyStart: number;
}

function parseHead(bytes: Uint8Array, end: number): Head {
  const lines = latin1.decode(bytes.subarray(0, end)).split("\r\n");
  const status = /^HTTP\/\d+(?:\.\d+)?\s+(\d{3})/.exec(lines[0] ?? "");
  const headers: [string, string][] = [];
  for (const line of lines.slice(1)) {
    const colon = line.indexOf(":");
    if (colon < 0) continue;
    headers.push([line.slice(0, colon).trim(), line.slice(colon + 1).trim()]);
  }
  return { status: status ? Number(status[1]) : 0, headers, bodyStart: end + 4 };
}

function headerValue(headers: [string, string][], name: string): string | undefined {
  return headers.find(([n]) => n.toLowerCase() === name)?.[1];
}

function isChunked(headers: [string, string][]): boolean {
  return headers.some(([n, v]) => n.toLowerCase() === "transfer-encoding" && /chunked/i.test(v));
}

/**
 * The chunks of a chunked body so far, and whether the final chunk has been
 * seen (trailers are ignored). A chunk cut short is taken as far as it goes.
 */
function decodeChunks(bytes: Uint8Array, start: number): { complete: boolean; chunks: Uint8Array[] } {
  const chunks: Uint8Array[] = [];
  let at = start;
  for (;;) {
    let lineEnd = -1;
    for (let i = at; i + 1 < bytes.length; i++) {
      if (bytes[i] === 13 && bytes[i + 1] === 10) {
        lineEnd = i;
        break;
      }
    }
    if (lineEnd < 0) return { complete: false, chunks };
    const sizeText = latin1.decode(bytes.subarray(at, lineEnd)).split(";")[0]!.trim();
    const size = /^[0-9a-fA-F]+$/.test(sizeText) ? parseInt(sizeText, 16) : NaN;
    if (!(size > 0)) return { complete: true, chunks };
    const dataStart = lineEnd + 2;
    chunks.push(bytes.subarray(dataStart, Math.min(dataStart + size, bytes.length)));
    at = dataStart + size + 2;
    if (at > bytes.length) return { complete: false, chunks };
  }
}

/** The body once it is complete by its own framing; null while more is expected. */
function completeBody(bytes: Uint8Array, head: Head, closed: boolean): Uint8Array<ArrayBuffer> | null {
  if (isChunked(head.headers)) {
    const { complete, chunks } = decodeChunks(bytes, head.bodyStart);
    if (!complete && !closed) return null;
    const total = chunks.reduce((n, c) => n + c.length, 0);
    const out = new Uint8Array(total);
    let at = 0;
    for (const c of chunks) {
      out.set(c, at);
      at += c.length;
    }
    return out;
  }
  const length = headerValue(head.headers, "content-length");
  if (length !== undefined && /^\d+$/.test(length)) {
    const want = Number(length);
    if (bytes.length - head.bodyStart < want && !closed) return null;
    return bytes.slice(head.bodyStart, head.bodyStart + want);
  }
  if (head.status === 204 || head.status === 304 || (head.status >= 100 && head.status < 200)) {
    return new Uint8Array(0);
  }
  return closed ? bytes.slice(head.bodyStart) : null;
}

function append(into: Uint8Array, used: number, more: Uint8Array): Uint8Array {
  if (used + more.length <= into.length) {
    into.set(more, used);
    return into;
  }
  const grown = new Uint8Array(Math.max(into.length * 2, used + more.length));
  grown.set(into.subarray(0, used));
  grown.set(more, used);
  return grown;
}

/** Throws when a body limit is named and the body, as announced or as received so far, passes it. */
function checkBodyLimit(bytes: Uint8Array, head: Head, maxBody: number): void {
  if (isChunked(head.headers)) {
    const { chunks } = decodeChunks(bytes, head.bodyStart);
    if (chunks.reduce((n, c) => n + c.length, 0) > maxBody) throw new Error(TOO_BIG);
    return;
  }
  const length = headerValue(head.headers, "content-length");
  const announced = length !== undefined && /^\d+$/.test(length) ? Number(length) : null;
  if ((announced ?? bytes.length - head.bodyStart) > maxBody) throw new Error(TOO_BIG);
}

async function readAnswer(connection: BridgeConnection, maxBody?: number): Promise<{ head: Head; body: Uint8Array<ArrayBuffer> }> {
  let buffer: Uint8Array = new Uint8Array(65536);
  let used = 0;
  const piece = new Uint8Array(65536);
  let head: Head | null = null;
  for (;;) {
    const n = await connection.read(piece);
    const closed = n === null;
    const before = used;
    if (!closed) {
      if (maxBody === undefined && used + n > MAX_ANSWER) throw new Error(TOO_BIG);
      buffer = append(buffer, used, piece.subarray(0, n));
      used += n;
    }
    const bytes = buffer.subarray(0, used);
    if (head === null) {
      const blank = indexOfBlankLine(bytes, before - 3);
      if (blank >= 0) head = parseHead(bytes, blank);
      else if (closed) throw new Error("that server did not answer in HTTP");
      else if (maxBody !== undefined && used > MAX_HEAD) throw new Error(TOO_BIG);
    }
    if (head !== null) {
      if (maxBody !== undefined) checkBodyLimit(bytes, head, maxBody);
      const body = completeBody(bytes, head, closed);
      if (body !== null) return { head, body };
    }
  }
}

function abortReason(signal: AbortSignal): Error {
  const reason: unknown = signal.reason;
  return reason instanceof Error ? reason : new Error(String(reason ?? "the request was cancelled"));
}

/** A fetch over the socket bridge: https only, no redirects, answers up to 4 MiB unless the call names its own body limit. */
export function BridgeFetch(sockets: SocketApi): BridgeFetchFn {
  return async (input, options = {}) => {
    const url = new URL(String(input));
    if (url.protocol !== "https:") throw new Error("only https is fetched from here");
    const method = (options.method ?? "GET").toUpperCase();
    const headers = new Headers(options.headers);
    let body = typeof options.body === "string" ? options.body : "";
    if (/x-www-form-urlencoded/i.test(headers.get("content-type") ?? "") && body !== "") body = formBody(body);
    const bodyBytes = encoder.encode(body);
    const head = encoder.encode(requestHead(url, method, headers, bodyBytes.length));
    const port = url.port === "" ? 443 : Number(url.port);
    const host = url.hostname.replace(/^\[(.*)\]$/, "$1");

    const stops: AbortSignal[] = [];
    if (options.signal) stops.push(options.signal);
    if (options.timeoutMs !== undefined) stops.push(AbortSignal.timeout(options.timeoutMs));
    const stop = stops.length > 0 ? AbortSignal.any(stops) : undefined;
    if (stop?.aborted) throw abortReason(stop);

    let connection: BridgeConnection | null = null;
    let onAbort: (() => void) | null = null;
    const aborted = new Promise<never>((_, reject) => {
      onAbort = () => {
        void connection?.close();
        reject(abortReason(stop!));
      };
      stop?.addEventListener("abort", onAbort, { once: true });
    });
    aborted.catch(() => undefined);

    const exchange = async () => {
      const opened = await connectBridge(sockets, host, port, true, null);
      connection = opened;
      try {
        if (stop?.aborted) throw abortReason(stop);
        await opened.write(head);
        if (bodyBytes.length > 0) await opened.write(bodyBytes);
        return await readAnswer(opened, options.maxBody);
      } finally {
        // A request given up while it was connecting still closes what it opened.
        if (stop?.aborted) await opened.close();
      }
    };
    try {
      const { head: answer, body: answerBody } = await (stop ? Promise.race([exchange(), aborted]) : exchange());
      const responseHeaders = new Headers();
      for (const [name, value] of answer.headers) {
        if (name.toLowerCase() === "transfer-encoding") continue;
        try {
          responseHeaders.append(name, value);
        } catch {
          // a header the standard object refuses is left out
        }
      }
      const noBody = answer.status === 204 || answer.status === 304;
      return new Response(noBody ? null : answerBody, { status: answer.status, headers: responseHeaders });
    } finally {
      if (onAbort) stop?.removeEventListener("abort", onAbort);
      await (connection as BridgeConnection | null)?.close();
    }
  };
}
