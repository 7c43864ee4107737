import { describe, expect, it } from "vitest";
import { runInNewContext } from "node:vm";
import { appBaseUrl, edgeFunctionUrl, isPlaceholder, jitsiDomain, msTenant, runtimeConfig, workspaceConfigured } from "./runtimeConfig";
import { configScript, runtimeConfigFromEnv } from "../../../tools/runtimeConfig";

describe("runtime settings", () => {
  it.each([
    ["", true],
    ["   ", true],
    [undefined, true],
    ["https://PASTE_YOUR_PROJECT.supabase.co", true],
    ["sb_publishable_xxxxxxxxxxxxxxxx", true],
    ["https://abcd.supabase.co", false],
    ["http://127.0.0.1:54321", false],
  ])("isPlaceholder(%j) is %s", (value, want) => {
    expect(isPlaceholder(value)).toBe(want);
  });

  it("needs both the address and the key", () => {
    expect(workspaceConfigured({ supabaseUrl: "https://a.example", supabaseAnonKey: "sb_publishable_k" })).toBe(true);
    expect(workspaceConfigured({ supabaseUrl: "https://a.example", supabaseAnonKey: "PASTE_KEY" })).toBe(false);
    expect(workspaceConfigured({ supabaseAnonKey: "sb_publishable_k" })).toBe(false);
  });

  it("trims what is trimmed and fills the defaults", () => {
    const c = runtimeConfig({ appUrl: " https://app.example// ", msTenant: " ", jitsiDomain: "", supabaseUrl: 5 as never });
    expect(c.supabaseUrl).toBe("");
    expect(msTenant(c)).toBe("common");
    expect(jitsiDomain(c)).toBe("meet.jit.si");
    expect(appBaseUrl(c)).toBe("https://app.example/");
    expect(appBaseUrl(runtimeConfig({}), "varnoke://localhost")).toBe("varnoke://localhost/");
  });

  it("builds edge function addresses without doubled slashes", () => {
    expect(edgeFunctionUrl("ics", { supabaseUrl: "https://p.example//" })).toBe("https://p.example/functions/v1/ics");
  });

  it("writes config.js from the build settings as a classic script that the page can read", () => {
    const config = runtimeConfigFromEnv({
      VARNOKE_WORKSPACE_URL: "https://proj.example",
      VARNOKE_WORKSPACE_KEY: 'sb_publishable_"quoted"</script>',
    });
    const appended: { rel: string; href: string; crossOrigin: string }[] = [];
    const window: { __VARNOKE_CONFIG__?: Record<string, string> } = {};
    const document = {
      createElement: () => ({ rel: "", href: "", crossOrigin: "" }),
      head: { appendChild: (el: (typeof appended)[number]) => appended.push(el) },
    };
    runInNewContext(configScript(config), { window, document });
    expect(Object.keys(window.__VARNOKE_CONFIG__!)).toEqual([
      "supabaseUrl",
      "supabaseAnonKey",
      "appUrl",
      "googleClientId",
      "msClientId",
      "msTenant",
      "vapidPublicKey",
      "jitsiDomain",
    ]);
    expect(window.__VARNOKE_CONFIG__!.supabaseAnonKey).toBe('sb_publishable_"quoted"</script>');
    expect(appended).toEqual([{ rel: "preconnect", href: "https://proj.example", crossOrigin: "anonymous" }]);
  });

  it("ignores a failing preconnect hint", () => {
    const window: { __VARNOKE_CONFIG__?: unknown } = {};
    expect(() => runInNewContext(configScript(runtimeConfigFromEnv({})), { window, document: {} })).not.toThrow();
    expect(window.__VARNOKE_CONFIG__).toBeTruthy();
  });

  it.each([
    ["names nothing", {}, "http://127.0.0.1:54321", true],
    ["names a loopback address only", { VARNOKE_WORKSPACE_URL: "http://localhost:9999" }, "http://localhost:9999", true],
    ["names a remote address without a key", { VARNOKE_WORKSPACE_URL: "https://proj.example" }, "https://proj.example", false],
    ["keeps a placeholder key", { VARNOKE_WORKSPACE_URL: "http://127.0.0.1:1", VARNOKE_WORKSPACE_KEY: "PASTE_KEY" }, "http://127.0.0.1:1", false],
  ])("a build that %s", (_name, env, url, starts) => {
    const c = runtimeConfigFromEnv(env);
    expect(c.supabaseUrl).toBe(url);
    expect(workspaceConfigured(c)).toBe(starts);
  });
});
