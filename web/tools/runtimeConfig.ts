/**
 * Writes `config.js`, the page's runtime settings script, from the build's
 * settings. CMake passes the workspace address in VARNOKE_WORKSPACE_URL; the
 * other values come from the variables below. Every value is written as a
 * JSON string, so nothing in the environment can become script text.
 */
import type { Plugin } from "vite";
import {
  RUNTIME_CONFIG_KEYS,
  workspaceConfigured,
  type RuntimeConfig,
} from "../src/lib/config/runtimeConfig.ts";

/** The environment variable behind each key. */
export const RUNTIME_CONFIG_ENV: Record<keyof RuntimeConfig, string> = {
  supabaseUrl: "VARNOKE_WORKSPACE_URL",
  supabaseAnonKey: "VARNOKE_WORKSPACE_KEY",
  appUrl: "VARNOKE_APP_URL",
  googleClientId: "VARNOKE_GOOGLE_CLIENT_ID",
  msClientId: "VARNOKE_MS_CLIENT_ID",
  msTenant: "VARNOKE_MS_TENANT",
  vapidPublicKey: "VARNOKE_VAPID_PUBLIC_KEY",
  jitsiDomain: "VARNOKE_JITSI_DOMAIN",
};

/** The workspace address of a build that names none: a loopback one, the same default as CMake's. */
export const TEST_WORKSPACE_URL = "http://127.0.0.1:54321";

/**
 * The key of a test build (one whose workspace is on a loopback address and
 * that names no key): a publishable key of the right form, so the page starts.
 * A build for any other address gets no key unless it names one, and then
 * stops at the placeholder rule instead of starting with a made-up key.
 */
export const TEST_WORKSPACE_KEY = "sb_publishable_testbuildkeytestbuildkeytestbui";

function isLoopback(url: string): boolean {
  try {
    const host = new URL(url).hostname;
    return host === "127.0.0.1" || host === "[::1]" || host === "localhost";
  } catch {
    return false;
  }
}

/** The settings of this build. */
export function runtimeConfigFromEnv(env: Record<string, string | undefined>): RuntimeConfig {
  const out = {} as RuntimeConfig;
  for (const key of RUNTIME_CONFIG_KEYS) out[key] = env[RUNTIME_CONFIG_ENV[key]] ?? "";
  if (out.supabaseUrl === "") out.supabaseUrl = TEST_WORKSPACE_URL;
  if (out.supabaseAnonKey === "" && isLoopback(out.supabaseUrl)) out.supabaseAnonKey = TEST_WORKSPACE_KEY;
  return out;
}

/** The text of `config.js` for the given settings. */
export function configScript(config: RuntimeConfig): string {
  const lines = RUNTIME_CONFIG_KEYS.map((key) => `  ${key}: ${JSON.stringify(config[key])},`);
  return [
    "// Runtime settings of the page, written at build time.",
    "window.__VARNOKE_CONFIG__ = {",
    ...lines,
    "};",
    "try {",
    '  var hint = document.createElement("link");',
    '  hint.rel = "preconnect";',
    "  hint.href = window.__VARNOKE_CONFIG__.supabaseUrl;",
    '  hint.crossOrigin = "anonymous";',
    "  document.head.appendChild(hint);",
    "} catch (e) {}",
    "",
  ].join("\n");
}

/** Emits `config.js` into the bundle and serves it from the development server. */
export function runtimeConfigPlugin(env: Record<string, string | undefined> = process.env): Plugin {
  const config = runtimeConfigFromEnv(env);
  const source = configScript(config);
  return {
    name: "varnoke-runtime-config",
    buildStart() {
      if (!workspaceConfigured(config)) {
        this.warn("the workspace address or key is empty or a placeholder: the built page will not start");
      }
    },
    generateBundle() {
      this.emitFile({ type: "asset", fileName: "config.js", source });
    },
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        if (req.url?.split("?")[0] !== "/config.js") return next();
        res.setHeader("Content-Type", "text/javascript; charset=utf-8");
        res.end(source);
      });
    },
  };
}
