/**
 * OAuth 2.0 sign-in with PKCE (S256) through the shell's loopback listener,
 * and the token endpoint's requests. Every HTTPS request goes through the
 * socket bridge's fetch. Tokens never reach an error text or a log.
 */
import type { BridgeFetchFn } from "../net/fetch";

export type OAuthKind = "microsoft" | "google";

export interface OAuthProvider {
  authorizeUrl: string;
  tokenUrl: string;
  scopes: readonly string[];
  authorizeExtra: readonly [string, string][];
}

export const OAUTH_PROVIDERS: Record<OAuthKind, OAuthProvider> = {
  microsoft: {
    authorizeUrl: "https://login.microsoftonline.com/common/oauth2/v2.0/authorize",
    tokenUrl: "https://login.microsoftonline.com/common/oauth2/v2.0/token",
    scopes: [
      "openid",
      "email",
      "offline_access",
      "https://outlook.office.com/IMAP.AccessAsUser.All",
      "https://outlook.office.com/SMTP.Send",
    ],
    authorizeExtra: [],
  },
  google: {
    authorizeUrl: "https://accounts.google.com/o/oauth2/v2/auth",
    tokenUrl: "https://oauth2.googleapis.com/token",
    scopes: ["openid", "email", "https://mail.google.com/"],
    authorizeExtra: [
      ["access_type", "offline"],
      ["prompt", "consent"],
    ],
  },
};

export function isOAuthKind(kind: string): kind is OAuthKind {
  return Object.hasOwn(OAUTH_PROVIDERS, kind);
}

/** The build's client ids (VITE_OAUTH_*_CLIENT_ID when the page is built); this build has none. */
const buildEnv = (import.meta as unknown as { env?: Record<string, unknown> }).env ?? {};
const CLIENT_IDS: Record<OAuthKind, string> = {
  microsoft: String(buildEnv.VITE_OAUTH_MICROSOFT_CLIENT_ID ?? ""),
  google: String(buildEnv.VITE_OAUTH_GOOGLE_CLIENT_ID ?? ""),
};

export function clientIdFor(provider: string): string {
  return provider === "microsoft" ? CLIENT_IDS.microsoft : CLIENT_IDS.google;
}

/** A failed sign-in or token request; a permanent one cannot be cured by trying again. */
export class SignInError extends Error {
  readonly permanent: boolean;
  /** The OAuth error code the redirect or the token endpoint gave, when one did. */
  readonly code: string | undefined;
  constructor(message: string, permanent = false, code?: string) {
    super(message);
    this.name = "SignInError";
    this.permanent = permanent;
    this.code = code || undefined;
  }
}

function base64Url(bytes: Uint8Array): string {
  let binary = "";
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

/** 32 random bytes in base64url without padding. */
export function randomText(): string {
  return base64Url(crypto.getRandomValues(new Uint8Array(32)));
}

export async function pkceChallenge(verifier: string): Promise<string> {
  const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(verifier));
  return base64Url(new Uint8Array(digest));
}

export function buildAuthorizeUrl(
  provider: OAuthProvider,
  clientId: string,
  redirectUri: string,
  state: string,
  challenge: string,
  loginHint?: string,
): string {
  const url = new URL(provider.authorizeUrl);
  const q = url.searchParams;
  q.set("client_id", clientId);
  q.set("response_type", "code");
  q.set("redirect_uri", redirectUri);
  q.set("scope", provider.scopes.join(" "));
  q.set("state", state);
  q.set("code_challenge", challenge);
  q.set("code_challenge_method", "S256");
  for (const [k, v] of provider.authorizeExtra) q.set(k, v);
  if (loginHint) q.set("login_hint", loginHint);
  return url.toString();
}

type Json = Record<string, unknown>;

function messageOf(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

/** POSTs the form to a token endpoint and answers its JSON. */
export async function tokenRequest(endpoint: string, fields: Record<string, string>, fetchImpl: BridgeFetchFn): Promise<Json> {
  let response: Response;
  let body: string;
  try {
    response = await fetchImpl(endpoint, {
      method: "POST",
      headers: { "content-type": "application/x-www-form-urlencoded", accept: "application/json" },
      body: new URLSearchParams(fields).toString(),
    });
    body = await response.text();
  } catch (e) {
    throw new SignInError(`Could not reach the sign-in service: ${messageOf(e)}`);
  }
  let json: Json | null = null;
  try {
    const parsed: unknown = JSON.parse(body);
    if (parsed != null && typeof parsed === "object" && !Array.isArray(parsed)) json = parsed as Json;
  } catch {
    json = null;
  }
  if (!response.ok || json == null) {
    const error = typeof json?.error === "string" ? json.error : "";
    const description = typeof json?.error_description === "string" ? json.error_description : body.slice(0, 200);
    const permanent = error === "invalid_grant" || error === "invalid_client" || response.status === 400;
    throw new SignInError(
      error ? `${error}: ${description}` : `The sign-in service refused this (${response.status}).`,
      permanent,
      error,
    );
  }
  return json;
}

export interface TokenRecord {
  accessToken: string;
  expiresAt: number;
  refreshToken: string | null;
  email: string | null;
}

export function tokenRecord(answer: Json, now: number): TokenRecord {
  const access = answer.access_token;
  const expiresIn = Number(answer.expires_in);
  const refresh = answer.refresh_token;
  return {
    accessToken: access == null ? "" : String(access),
    expiresAt: now + (answer.expires_in != null && answer.expires_in !== "" && Number.isFinite(expiresIn) ? expiresIn : 3600) * 1000,
    refreshToken: typeof refresh === "string" && refresh !== "" ? refresh : null,
    email: idTokenAddress(typeof answer.id_token === "string" ? answer.id_token : null),
  };
}

export const NO_OFFLINE_ACCESS =
  "That sign-in did not grant offline access, so Varnoke could not keep checking the mailbox. Try again and accept the request to stay signed in.";

export async function exchangeCode(
  provider: OAuthProvider,
  code: string,
  verifier: string,
  clientId: string,
  clientSecret: string,
  redirectUri: string,
  fetchImpl: BridgeFetchFn,
  now: number,
): Promise<TokenRecord> {
  const record = await codeTokens(provider, code, verifier, clientId, clientSecret, redirectUri, fetchImpl, now);
  if (!record.refreshToken) throw new SignInError(NO_OFFLINE_ACCESS, true);
  return record;
}

/** The code exchanged for tokens; only an access token is required. */
async function codeTokens(
  provider: OAuthProvider,
  code: string,
  verifier: string,
  clientId: string,
  clientSecret: string,
  redirectUri: string,
  fetchImpl: BridgeFetchFn,
  now: number,
): Promise<TokenRecord> {
  const answer = await tokenRequest(
    provider.tokenUrl,
    {
      grant_type: "authorization_code",
      code,
      redirect_uri: redirectUri,
      client_id: clientId,
      client_secret: clientSecret,
      code_verifier: verifier,
    },
    fetchImpl,
  );
  const record = tokenRecord(answer, now);
  if (!record.accessToken) throw new SignInError("The sign-in returned no access token.", true);
  return record;
}

export async function refreshTokens(
  provider: OAuthProvider,
  refreshToken: string,
  clientId: string,
  clientSecret: string,
  fetchImpl: BridgeFetchFn,
  now: number,
): Promise<TokenRecord> {
  const answer = await tokenRequest(
    provider.tokenUrl,
    { grant_type: "refresh_token", refresh_token: refreshToken, client_id: clientId, client_secret: clientSecret },
    fetchImpl,
  );
  const record = tokenRecord(answer, now);
  if (!record.accessToken) throw new SignInError("The refresh returned no access token.", true);
  return record;
}

/** The lower-cased address an id token names (signature not checked), or null. */
export function idTokenAddress(token: string | null | undefined): string | null {
  const segment = token?.split(".")[1];
  if (!segment) return null;
  try {
    let b64 = segment.replace(/-/g, "+").replace(/_/g, "/");
    while (b64.length % 4 !== 0) b64 += "=";
    const binary = atob(b64);
    const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
    const claims: unknown = JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(bytes));
    if (claims == null || typeof claims !== "object") return null;
    const c = claims as Json;
    const value = c.email ?? c.preferred_username ?? c.upn;
    if (typeof value !== "string" || !value.includes("@")) return null;
    return value.trim().toLowerCase();
  } catch {
    return null;
  }
}

export function stillValid(expiry: number | null | undefined, now: number): boolean {
  if (expiry == null || !Number.isFinite(expiry)) return false;
  return expiry - now > 300000;
}

export interface SignInResult {
  email: string;
  refreshToken: string;
  accessToken: string;
  expiresAt: number;
}

export interface Loopback {
  listen(): Promise<number>;
  wait(port: number): Promise<string>;
  cancel(port: number): Promise<unknown>;
}

/** What an authorization through the loopback listener needs besides the flow itself. */
export interface LoopbackDeps {
  loopback: Loopback;
  openUrl: (url: string) => Promise<unknown>;
  fetch: BridgeFetchFn;
  now?: () => number;
  /** Aborting (the user closed the dialog) closes the listener, which ends the wait. */
  signal?: AbortSignal;
}

export interface SignInDeps extends LoopbackDeps {
  clientId: (provider: string) => string;
  /** The provider table; tests point it at their own endpoints. */
  providers?: Record<OAuthKind, OAuthProvider>;
}

/** One authorization: the provider's endpoints and scopes, the client id, and the text when there is none. */
export interface OAuthFlow {
  provider: OAuthProvider;
  clientId: string;
  notSetUp: string;
  loginHint?: string;
}

const NOT_SET_UP = (name: string) => `Signing in with ${name} is not set up in this version yet.`;

/**
 * The authorization-code flow with PKCE: the browser opens the provider's
 * page, the loopback listener catches the redirect, and the code is
 * exchanged for tokens. Answers the token record, which carries at least an
 * access token; the listener is closed on every failure.
 */
export async function authorizeThroughLoopback(flow: OAuthFlow, deps: LoopbackDeps): Promise<TokenRecord> {
  const { provider, clientId } = flow;
  if (!clientId) throw new SignInError(flow.notSetUp, true);
  const port = await deps.loopback.listen();
  const redirectUri = `http://localhost:${port}`;
  const verifier = randomText();
  const state = randomText();
  const onAbort = () => void Promise.resolve(deps.loopback.cancel(port)).catch(() => {});
  deps.signal?.addEventListener("abort", onAbort, { once: true });
  try {
    if (deps.signal?.aborted) throw new SignInError("The sign-in was cancelled.", true);
    await deps.openUrl(buildAuthorizeUrl(provider, clientId, redirectUri, state, await pkceChallenge(verifier), flow.loginHint));
    const query = new URLSearchParams(await deps.loopback.wait(port));
    if (query.get("state") !== state) throw new SignInError("That sign-in came back for a different request. Try again.", true);
    const error = query.get("error");
    if (error != null) {
      if (error === "access_denied") throw new SignInError("The sign-in was cancelled.", true, error);
      throw new SignInError(`${error}: ${query.get("error_description") ?? ""}`, true, error);
    }
    const code = query.get("code");
    if (code == null) throw new SignInError("The sign-in came back without a code.", true);
    return await codeTokens(provider, code, verifier, clientId, "", redirectUri, deps.fetch, (deps.now ?? Date.now)());
  } catch (e) {
    await Promise.resolve()
      .then(() => deps.loopback.cancel(port))
      .catch(() => {});
    throw e;
  } finally {
    deps.signal?.removeEventListener("abort", onAbort);
  }
}

/** A mailbox's sign-in: offline access and the mailbox's address are required. */
export async function signInWithProvider(kind: OAuthKind, deps: SignInDeps, loginHint?: string): Promise<SignInResult> {
  const flow: OAuthFlow = {
    provider: (deps.providers ?? OAUTH_PROVIDERS)[kind],
    clientId: deps.clientId(kind),
    notSetUp: NOT_SET_UP(kind === "microsoft" ? "Microsoft" : "Google"),
    loginHint,
  };
  const record = await authorizeThroughLoopback(flow, deps);
  if (!record.refreshToken) throw new SignInError(NO_OFFLINE_ACCESS, true);
  if (!record.email) throw new SignInError("The sign-in did not say which mailbox it was for.", true);
  return {
    email: record.email,
    refreshToken: record.refreshToken,
    accessToken: record.accessToken,
    expiresAt: record.expiresAt,
  };
}
