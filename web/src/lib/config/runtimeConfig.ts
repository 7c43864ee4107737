/**
 * The runtime settings that `config.js` assigns to `window.__VARNOKE_CONFIG__`
 * before any module of the page runs. The file is written at build time from
 * the build's settings (see tools/runtimeConfig.ts).
 */

/** The settings object, keys in the order of the file. */
export interface RuntimeConfig {
  /** https address of the workspace service's project. */
  supabaseUrl: string;
  /** The service's publishable (anonymous) key. */
  supabaseAnonKey: string;
  /** Public address of the workspace web application; empty means the page's own origin. */
  appUrl: string;
  /** OAuth client id for the deadline push to Google Calendar; empty: not offered. */
  googleClientId: string;
  /** Entra application id for the deadline push to Outlook; empty: not offered. */
  msClientId: string;
  /** Sign-in authority; empty means "common". */
  msTenant: string;
  /** Public half of a Web Push key pair; unused in this build. */
  vapidPublicKey: string;
  /** Jitsi Meet host for voice calls; empty means the public default host. */
  jitsiDomain: string;
}

/** The keys of `RuntimeConfig` in the order `config.js` writes them. */
export const RUNTIME_CONFIG_KEYS: readonly (keyof RuntimeConfig)[] = [
  "supabaseUrl",
  "supabaseAnonKey",
  "appUrl",
  "googleClientId",
  "msClientId",
  "msTenant",
  "vapidPublicKey",
  "jitsiDomain",
];

declare global {
  interface Window {
    __VARNOKE_CONFIG__?: Partial<RuntimeConfig>;
  }
}

/** The public Jitsi service's default host. */
export const DEFAULT_JITSI_DOMAIN = "meet.jit.si";

/**
 * The placeholder rule: a workspace address or key that is empty, or that
 * still holds "PASTE_" or "xxxxx", counts as not configured.
 */
export function isPlaceholder(value: unknown): boolean {
  if (typeof value !== "string") return true;
  const text = value.trim();
  return text === "" || text.includes("PASTE_") || text.includes("xxxxx");
}

/** True when both the workspace address and key are usable. */
export function workspaceConfigured(config: Partial<RuntimeConfig>): boolean {
  return !isPlaceholder(config.supabaseUrl) && !isPlaceholder(config.supabaseAnonKey);
}

/** The raw settings object, or an empty one when `config.js` did not run. */
export function rawRuntimeConfig(): Partial<RuntimeConfig> {
  const g = globalThis as { __VARNOKE_CONFIG__?: Partial<RuntimeConfig> };
  const value = g.__VARNOKE_CONFIG__;
  return value != null && typeof value === "object" ? value : {};
}

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

/** The settings with every missing key empty and the trimmed keys trimmed. */
export function runtimeConfig(raw: Partial<RuntimeConfig> = rawRuntimeConfig()): RuntimeConfig {
  return {
    supabaseUrl: text(raw.supabaseUrl),
    supabaseAnonKey: text(raw.supabaseAnonKey),
    appUrl: text(raw.appUrl).trim(),
    googleClientId: text(raw.googleClientId).trim(),
    msClientId: text(raw.msClientId).trim(),
    msTenant: text(raw.msTenant).trim(),
    vapidPublicKey: text(raw.vapidPublicKey),
    jitsiDomain: text(raw.jitsiDomain).trim(),
  };
}

/** The sign-in authority for the Microsoft deadline push. */
export function msTenant(config: RuntimeConfig = runtimeConfig()): string {
  return config.msTenant || "common";
}

/** The Jitsi host for voice-call links. */
export function jitsiDomain(config: RuntimeConfig = runtimeConfig()): string {
  return config.jitsiDomain || DEFAULT_JITSI_DOMAIN;
}

/**
 * The workspace web application's address with exactly one trailing slash;
 * the page's own origin when `appUrl` is empty.
 */
export function appBaseUrl(config: RuntimeConfig = runtimeConfig(), origin: string = pageOrigin()): string {
  const base = config.appUrl || origin;
  return base.replace(/\/+$/, "") + "/";
}

/** The address of one of the service's edge functions. */
export function edgeFunctionUrl(name: string, config: Pick<RuntimeConfig, "supabaseUrl"> = runtimeConfig()): string {
  return `${config.supabaseUrl.trim().replace(/\/+$/, "")}/functions/v1/${name}`;
}

function pageOrigin(): string {
  const loc = (globalThis as { location?: { origin?: string } }).location;
  return loc?.origin && loc.origin !== "null" ? loc.origin : "";
}
