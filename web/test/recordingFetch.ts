/**
 * A `fetch` for the workspace client's contract tests: it records every
 * request as method, path, decoded query, `Prefer` header and body, and
 * answers from a handler (an empty JSON list when none matches).
 */
import type { AuthStorage } from "../src/lib/workspace/authStorage";
import { createWorkspaceClient, setWorkspaceClient } from "../src/lib/workspace/client";

export interface RecordedRequest {
  method: string;
  path: string;
  query: string;
  prefer: string | null;
  body: unknown;
  headers: Record<string, string>;
}

export interface CannedAnswer {
  status?: number;
  body?: unknown;
  headers?: Record<string, string>;
}

export type Handler = (req: RecordedRequest) => CannedAnswer | undefined;

export function recordingFetch(handler: Handler = () => undefined) {
  const requests: RecordedRequest[] = [];
  const fetchFn = async (input: RequestInfo | URL, init?: RequestInit): Promise<Response> => {
    const request = new Request(input, init);
    const url = new URL(request.url);
    const text = request.method === "GET" || request.method === "HEAD" ? "" : await request.text();
    let body: unknown = undefined;
    if (text !== "") {
      try {
        body = JSON.parse(text);
      } catch {
        body = text;
      }
    }
    const headers: Record<string, string> = {};
    request.headers.forEach((value, key) => (headers[key] = value));
    const recorded: RecordedRequest = {
      method: request.method,
      path: url.pathname,
      query: decodeURIComponent(url.search.replace(/^\?/, "")),
      prefer: request.headers.get("prefer"),
      body,
      headers,
    };
    requests.push(recorded);
    const answer = handler(recorded) ?? {};
    const status = answer.status ?? 200;
    return new Response(status === 204 ? null : JSON.stringify(answer.body ?? []), {
      status,
      headers: { "content-type": "application/json", ...answer.headers },
    });
  };
  return { fetch: fetchFn as typeof fetch, requests };
}

/** A socket that never connects, for clients whose realtime the test does not use. */
export class IdleSocket {
  readyState = 3;
  close(): void {}
  send(): void {}
}

/** A sign-in storage held in memory. */
export function memoryAuthStorage(): AuthStorage {
  const m = new Map<string, string>();
  return {
    getItem: async (k) => m.get(k) ?? null,
    setItem: async (k, v) => void m.set(k, v),
    removeItem: async (k) => void m.delete(k),
  };
}

/** Makes the page's workspace client one over a recording fetch; gives the requests it records. */
export function useRecordedService(answer: Handler): RecordedRequest[] {
  const { fetch, requests } = recordingFetch(answer);
  setWorkspaceClient(
    createWorkspaceClient(
      { supabaseUrl: "http://ws.test", supabaseAnonKey: "k" },
      { fetch, storage: memoryAuthStorage(), webSocket: IdleSocket },
    ),
  );
  return requests;
}
