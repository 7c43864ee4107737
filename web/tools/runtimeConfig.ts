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

/**
 * Values of a build that names no installation: a loopback workspace address
 * (the same default as CMake's) and a publishable key of the right form, so
 * that a test build starts.
 */
export const TEST_BUILD_DEFAULTS: Partial<RuntimeConfig> = {
  supabaseUrl: "http://127.0.0.1:54321",
  supabaseAnonKey: "sb_publishable_testbuildkeytestbuildkeytestbui",
};

/** The settings of this build. */
export function runtimeConfigFromEnv(env: Record<string, string | undefined>): RuntimeConfig {
  const out = {} as RuntimeConfig;
  for (const key of RUNTIME_CONFIG_KEYS) {
    const value = env[RUNTIME_CONFIG_ENV[key]];
    out[key] = value !== undefined && value !== "" ? value : TEST_BUILD_DEFAULTS[key] ?? "";
  }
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
