/**
 * Requests to a calendar provider's API through the socket bridge: the
 * bearer token, one retry on rate limits, a refused token forgotten, and
 * failures that carry their status.
 */
import type { BridgeFetchFn } from "../net/fetch";

/** A failed API request; `gone` for 404 and 410. */
export class PushError extends Error {
  readonly status: number;
  readonly gone: boolean;
  constructor(message: string, status: number) {
    super(message);
    this.name = "PushError";
    this.status = status;
    this.gone = status === 404 || status === 410;
  }
}

/** The signed-in state of one provider: a token for the next request, and a way to drop it. */
export interface PushAuth {
  token(): Promise<string>;
  forget(): void;
  /** Ends a sign-in that is still waiting for the browser. */
  cancel(): void;
}

export interface ApiDeps {
  fetch: BridgeFetchFn;
  auth: PushAuth;
  sleep?: (ms: number) => Promise<void>;
}

/** How one provider's API answers. */
export interface ApiStyle {
  /** "Google Calendar" or "Outlook Calendar", for a failure without a message. */
  label: string;
  /** The text of a refused token without a message. */
  refused: string;
  /** The wait before the retry when the answer names none. */
  defaultWaitMs: number;
  /** Whether this failed answer is a rate limit worth one retry. */
  rateLimited(status: number, body: unknown): boolean;
  /** Headers sent with every request besides the token and the content type. */
  headers: Record<string, string>;
}

/** The longest wait a "retry-after" may ask for. */
export const MAX_RETRY_WAIT_MS = 30_000;
/** The longest a request may take. */
const REQUEST_TIMEOUT_MS = 60_000;

const realSleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

function parseJson(text: string): unknown {
  if (!text) return null;
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

function apiMessage(body: unknown): string {
  const error = (body as { error?: unknown } | null)?.error;
  const message = (error as { message?: unknown } | null)?.message;
  return typeof message === "string" && message.trim() ? message.trim() : "";
}

function retryWait(response: Response, fallback: number): number {
  const seconds = Number(response.headers.get("retry-after"));
  return Number.isFinite(seconds) && seconds > 0 ? Math.min(seconds * 1000, MAX_RETRY_WAIT_MS) : fallback;
}

/** One request; answers the parsed JSON, or null for an empty answer or 204. */
export async function apiRequest(
  style: ApiStyle,
  deps: ApiDeps,
  method: string,
  url: string,
  body?: unknown,
  headers: Record<string, string> = {},
): Promise<unknown> {
  const send = async () =>
    deps.fetch(url, {
      method,
      headers: {
        Authorization: `Bearer ${await deps.auth.token()}`,
        "Content-Type": "application/json",
        ...style.headers,
        ...headers,
      },
      body: body === undefined ? undefined : JSON.stringify(body),
      timeoutMs: REQUEST_TIMEOUT_MS,
    });
  let response = await send();
  let text = response.status === 204 ? "" : await response.text();
  if (!response.ok && style.rateLimited(response.status, parseJson(text))) {
    await (deps.sleep ?? realSleep)(retryWait(response, style.defaultWaitMs));
    response = await send();
    text = response.status === 204 ? "" : await response.text();
  }
  const json = parseJson(text);
  if (response.ok) return json;
  if (response.status === 401 || response.status === 403) {
    deps.auth.forget();
    throw new PushError(apiMessage(json) || style.refused, response.status);
  }
  throw new PushError(apiMessage(json) || `${style.label} returned ${response.status}.`, response.status);
}
