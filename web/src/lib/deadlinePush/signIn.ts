/**
 * Signing in to a calendar provider for the deadline push: the desktop
 * loopback flow of the mail accounts (the default browser, the shell's
 * loopback listener, PKCE), asking only for the push's calendar scope. The
 * token lives in memory until 60 s before it expires; nothing is stored.
 */
import {
  authorizeThroughLoopback,
  SignInError,
  type LoopbackDeps,
  type OAuthProvider,
} from "../accounts/oauth";
import type { PushAuth } from "./request";

export type PushProviderKind = "google" | "microsoft";

/** Google's scope for calendars the application made itself. */
export const GOOGLE_PUSH_SCOPE = "https://www.googleapis.com/auth/calendar.app.created";
/** Graph's delegated calendar permission; Microsoft has no narrower one. */
export const MICROSOFT_PUSH_SCOPE = "https://graph.microsoft.com/Calendars.ReadWrite";

/** The authorization and token endpoints with the push's scopes. */
export function pushOAuthProvider(kind: PushProviderKind, tenant = "common"): OAuthProvider {
  if (kind === "google") {
    return {
      authorizeUrl: "https://accounts.google.com/o/oauth2/v2/auth",
      tokenUrl: "https://oauth2.googleapis.com/token",
      scopes: [GOOGLE_PUSH_SCOPE],
      authorizeExtra: [],
    };
  }
  const authority = `https://login.microsoftonline.com/${encodeURIComponent(tenant || "common")}/oauth2/v2.0`;
  return { authorizeUrl: `${authority}/authorize`, tokenUrl: `${authority}/token`, scopes: [MICROSOFT_PUSH_SCOPE], authorizeExtra: [] };
}

const NOT_SET_UP: Record<PushProviderKind, string> = {
  google: "Google is not set up for this installation yet.",
  microsoft: "Microsoft is not set up for this installation yet.",
};

export const ACCESS_NOT_GRANTED = "Access was not granted.";
export const SIGN_IN_CANCELLED = "The sign-in was cancelled.";
export const MS_WEB_PLATFORM =
  "Microsoft rejected the sign-in because the app is registered as a Web application, which must prove itself with a secret. Register it under the Mobile and desktop applications platform instead, with http://localhost as a redirect address, in the Entra app registration.";
export const MS_ADMIN_CONSENT =
  "Microsoft needs an administrator to approve this first. Ask whoever administers your Microsoft 365 tenant to grant the delegated permission Calendars.ReadWrite to Varnoke.";
export const MS_REDIRECT =
  "This address is not on the app registration’s list of redirect URIs. Add http://localhost under the Mobile and desktop applications platform in Entra.";

/** The text of a failed sign-in; failures that named no OAuth error keep their own words. */
export function pushSignInText(kind: PushProviderKind, error: unknown): string {
  const code = error instanceof SignInError ? error.code : undefined;
  const message = error instanceof Error ? error.message : String(error ?? "");
  if (kind === "google") {
    if (code === "access_denied") return ACCESS_NOT_GRANTED;
    if (code) return `Google would not grant access (${code}).`;
    return message || "Google would not grant access.";
  }
  const said = `${code ?? ""} ${message}`;
  if (/AADSTS7000218|client_assertion|client_secret/.test(said)) return MS_WEB_PLATFORM;
  if (/AADSTS65001|consent_required|interaction_required/.test(said)) return MS_ADMIN_CONSENT;
  if (/AADSTS50011|redirect_uri/.test(said)) return MS_REDIRECT;
  if (code === "access_denied") return ACCESS_NOT_GRANTED;
  return message || "Microsoft would not grant access.";
}

/** Tokens are dropped this long before they expire. */
const EARLY_MS = 60_000;

export interface PushSignInOptions {
  clientId: string;
  tenant?: string;
  /** The endpoints; tests point them at their own. */
  provider?: OAuthProvider;
}

/**
 * One provider's sign-in: `token` reuses the token in memory or signs in
 * (one sign-in at a time; callers meanwhile share it), `forget` drops it,
 * `cancel` ends a sign-in still waiting for the browser.
 */
export function pushAuth(kind: PushProviderKind, options: PushSignInOptions, deps: LoopbackDeps): PushAuth {
  let held: { token: string; until: number } | null = null;
  let running: Promise<string> | null = null;
  let stop: AbortController | null = null;
  const now = () => (deps.now ?? Date.now)();
  const signIn = async (): Promise<string> => {
    const controller = new AbortController();
    stop = controller;
    try {
      const record = await authorizeThroughLoopback(
        { provider: options.provider ?? pushOAuthProvider(kind, options.tenant), clientId: options.clientId, notSetUp: NOT_SET_UP[kind] },
        { ...deps, signal: controller.signal },
      );
      held = { token: record.accessToken, until: record.expiresAt - EARLY_MS };
      return record.accessToken;
    } catch (e) {
      if (controller.signal.aborted) throw new SignInError(SIGN_IN_CANCELLED, true);
      if (e instanceof SignInError && e.message === NOT_SET_UP[kind]) throw e;
      throw new SignInError(pushSignInText(kind, e), e instanceof SignInError ? e.permanent : false, e instanceof SignInError ? e.code : undefined);
    } finally {
      if (stop === controller) stop = null;
    }
  };
  return {
    async token() {
      if (held && held.until > now()) return held.token;
      held = null;
      running ??= signIn().finally(() => (running = null));
      return running;
    },
    forget() {
      held = null;
    },
    cancel() {
      stop?.abort();
    },
  };
}
