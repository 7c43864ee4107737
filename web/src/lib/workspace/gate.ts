/**
 * The configuration gate: without a usable workspace address and key the
 * application does not start at all. The entry module imports this first.
 */
import { rawRuntimeConfig, workspaceConfigured, type RuntimeConfig } from "../config/runtimeConfig";

export const NOT_CONFIGURED_TEXT =
  "Supabase is not configured yet.\n\n" +
  "Open config.js (next to index.html) and paste your Project URL and anon key\n" +
  "from Supabase → Project Settings → API. Then reload this page.";

/** Stops the page with the configuration text when the settings are unusable. */
export function runConfigurationGate(
  config: Partial<RuntimeConfig> = rawRuntimeConfig(),
  doc: Document | undefined = (globalThis as { document?: Document }).document,
): void {
  if (workspaceConfigured(config)) return;
  if (doc?.body) {
    const pre = doc.createElement("pre");
    pre.textContent = NOT_CONFIGURED_TEXT;
    pre.style.color = "#d9453f";
    pre.style.fontFamily = "ui-monospace, monospace";
    pre.style.whiteSpace = "pre-wrap";
    pre.style.padding = "24px";
    pre.style.margin = "0";
    doc.body.replaceChildren(pre);
  }
  throw new Error(NOT_CONFIGURED_TEXT);
}
