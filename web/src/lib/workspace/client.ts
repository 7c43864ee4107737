/**
 * The workspace service client: one factory taking the runtime settings,
 * `fetch` and the sign-in storage, and the page's one client made from them.
 */
import { createClient, type SupabaseClient } from "@supabase/supabase-js";
import { runtimeConfig, type RuntimeConfig } from "../config/runtimeConfig";
import { createSecretAuthStorage, type AuthStorage } from "./authStorage";

/** The key under which the sign-in keeps its session. */
export const AUTH_STORAGE_KEY = "varnoke-auth";

/** Realtime events the client handles per second at most. */
export const REALTIME_EVENTS_PER_SECOND = 20;

export type WorkspaceClient = SupabaseClient;

export interface WorkspaceClientOptions {
  fetch?: typeof fetch;
  storage?: AuthStorage;
  /** The realtime socket; the page's own WebSocket when not given. */
  webSocket?: unknown;
}

export function createWorkspaceClient(
  config: Pick<RuntimeConfig, "supabaseUrl" | "supabaseAnonKey">,
  options: WorkspaceClientOptions = {},
): WorkspaceClient {
  const realtime: { params: { eventsPerSecond: number }; transport?: never } = {
    params: { eventsPerSecond: REALTIME_EVENTS_PER_SECOND },
  };
  if (options.webSocket !== undefined) realtime.transport = options.webSocket as never;
  return createClient(config.supabaseUrl.trim(), config.supabaseAnonKey.trim(), {
    auth: {
      storageKey: AUTH_STORAGE_KEY,
      storage: options.storage ?? createSecretAuthStorage(),
      persistSession: true,
      autoRefreshToken: true,
      // E-mailed sign-in links are taken from the address by the sign-in provider itself.
      detectSessionInUrl: false,
    },
    realtime,
    // The data functions retry nothing themselves: the screens decide (the
    // workspace list three times), and the library's own retries would
    // multiply those and hold an answer back for half a minute.
    db: { retry: false },
    global: options.fetch ? { fetch: options.fetch } : {},
  });
}

let current: WorkspaceClient | null = null;

/** The page's one service client, made on first use from the runtime settings. */
export function workspaceClient(): WorkspaceClient {
  current ??= createWorkspaceClient(runtimeConfig());
  return current;
}

/** Puts another client in place of the page's (tests, the stand-in). */
export function setWorkspaceClient(client: WorkspaceClient | null): void {
  current = client;
}

export { appBaseUrl } from "../config/runtimeConfig";
