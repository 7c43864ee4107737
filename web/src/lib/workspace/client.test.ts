// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { createSecretAuthStorage, type SecretStore } from "./authStorage";
import { AUTH_STORAGE_KEY, createWorkspaceClient } from "./client";
import { NOT_CONFIGURED_TEXT, runConfigurationGate } from "./gate";
import { accessRank, repeatText, stateByKey, taskStates } from "./lists";
import { localStore } from "./localStore";
import { readAllPages, WorkspaceError, unwrap } from "./result";
import { IdleSocket, recordingFetch } from "../../../test/recordingFetch";

const CONFIG = { supabaseUrl: "http://ws.test/", supabaseAnonKey: "sb_publishable_testkey" };

function fakeSecrets(initial: Record<string, string> = {}, failing = false) {
  const secrets = new Map(Object.entries(initial));
  const calls: string[] = [];
  const store: SecretStore = {
    async get(key) {
      calls.push(`get ${key}`);
      if (failing) throw new Error("no secret service");
      return secrets.get(key) ?? null;
    },
    async set(key, value) {
      calls.push(`set ${key}`);
      if (failing) throw new Error("no secret service");
      secrets.set(key, value);
    },
    async delete(key) {
      calls.push(`delete ${key}`);
      secrets.delete(key);
    },
  };
  return { store, secrets, calls };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("configuration gate", () => {
  it.each([
    [{ supabaseUrl: "https://PASTE_PROJECT.supabase.co", supabaseAnonKey: "sb_publishable_k" }],
    [{ supabaseUrl: "https://a.example", supabaseAnonKey: "sb_publishable_xxxxx" }],
    [{ supabaseAnonKey: "sb_publishable_k" }],
    [{}],
  ])("stops the page for %j", (config) => {
    document.body.innerHTML = "<div id=root>app</div>";
    expect(() => runConfigurationGate(config, document)).toThrow(NOT_CONFIGURED_TEXT);
    const pre = document.body.querySelector("pre");
    expect(document.body.children).toHaveLength(1);
    expect(pre?.textContent).toBe(
      "Supabase is not configured yet.\n\nOpen config.js (next to index.html) and paste your Project URL and anon key\nfrom Supabase → Project Settings → API. Then reload this page.",
    );
  });

  it("lets a configured page start untouched", () => {
    document.body.innerHTML = "<div id=root>app</div>";
    runConfigurationGate(CONFIG, document);
    expect(document.getElementById("root")?.textContent).toBe("app");
  });
});

describe("sign-in storage over the secret store", () => {
  it("reads a key once, serves it from memory and writes through under its own secret", async () => {
    const { store, secrets, calls } = fakeSecrets({ "ws:varnoke-auth": "stored" });
    const storage = createSecretAuthStorage(store);
    expect(await Promise.all([storage.getItem("varnoke-auth"), storage.getItem("varnoke-auth")])).toEqual(["stored", "stored"]);
    await storage.setItem("varnoke-auth", "next");
    expect(await storage.getItem("varnoke-auth")).toBe("next");
    await flush();
    expect(secrets.get("ws:varnoke-auth")).toBe("next");
    await storage.removeItem("varnoke-auth");
    expect(await storage.getItem("varnoke-auth")).toBeNull();
    await flush();
    expect(secrets.has("ws:varnoke-auth")).toBe(false);
    expect(calls).toEqual(["get ws:varnoke-auth", "set ws:varnoke-auth", "delete ws:varnoke-auth"]);
  });

  it("keeps the sign-in for this run when the store cannot be reached", async () => {
    const { store } = fakeSecrets({}, true);
    const storage = createSecretAuthStorage(store);
    expect(await storage.getItem("varnoke-auth")).toBeNull();
    await storage.setItem("varnoke-auth", "session");
    await flush();
    expect(await storage.getItem("varnoke-auth")).toBe("session");
  });

  it("a signed-in client keeps its session out of local storage and sends the token", async () => {
    localStorage.clear();
    const session = {
      access_token: "access-token-value",
      refresh_token: "refresh-token-value",
      token_type: "bearer",
      expires_in: 3600,
      expires_at: Math.floor(Date.now() / 1000) + 3600,
      user: { id: "u1", aud: "authenticated", email: "a@example.org", app_metadata: {}, user_metadata: {}, created_at: "" },
    };
    const { fetch, requests } = recordingFetch((req) => (req.path === "/auth/v1/token" ? { body: session } : undefined));
    const { store, secrets } = fakeSecrets();
    const client = createWorkspaceClient(CONFIG, { fetch, storage: createSecretAuthStorage(store), webSocket: IdleSocket });
    const signIn = await client.auth.signInWithPassword({ email: "a@example.org", password: "pw" });
    expect(signIn.error).toBeNull();
    await client.from("tags").select("id");
    await flush();

    expect(Object.keys(localStorage)).toEqual([]);
    expect(JSON.parse(secrets.get(`ws:${AUTH_STORAGE_KEY}`) ?? "{}").refresh_token).toBe("refresh-token-value");
    const rest = requests.find((r) => r.path === "/rest/v1/tags");
    expect(rest?.headers.apikey).toBe("sb_publishable_testkey");
    expect(rest?.headers.authorization).toBe("Bearer access-token-value");
    client.auth.stopAutoRefresh();
  });
});

describe("addresses, lists and results", () => {
  it.each([
    ["create", 4],
    ["view", 1],
    ["owner", 0],
    [null, 0],
  ])("access level %s has rank %i", (level, rank) => {
    expect(accessRank(level)).toBe(rank);
  });

  it("falls back to the built-in states and to the first state", () => {
    const states = taskStates([]);
    expect(states.map((s) => s.key)).toEqual(["active", "hold_new_status", "hold_manual", "hold_eod", "hold_input"]);
    expect(stateByKey(states, "nope")?.key).toBe("active");
    const own = taskStates([{ key: "doing", label: "Doing" }]);
    expect(stateByKey(own, "doing")?.label).toBe("Doing");
  });

  it.each([
    [{ recur_unit: "week" }, "Every week"],
    [{ recur_unit: "day", recur_interval: 3 }, "Every 3 days"],
    [{ recur_unit: "month", recur_interval: 1 }, "Every month"],
    [{ recur_unit: "fortnight" }, null],
    [{}, null],
  ])("repeat text of %j is %s", (task, text) => {
    expect(repeatText(task)).toBe(text);
  });

  it("local store swallows bad JSON", () => {
    localStore.set("k", "{not json");
    expect(localStore.getJSON("k", { a: 1 })).toEqual({ a: 1 });
    localStore.remove("k");
    expect(localStore.get("k")).toBeNull();
  });

  it("a query of exactly 1000 rows asks for a second, empty page", async () => {
    const asked: number[] = [];
    const all = await readAllPages(async (from) => {
      asked.push(from);
      return { data: from === 0 ? Array.from({ length: 1000 }, (_, i) => i) : [], error: null };
    });
    expect(all).toHaveLength(1000);
    expect(asked).toEqual([0, 1000]);
  });

  it("throws the service error with its message and code", () => {
    let caught: unknown;
    try {
      unwrap({ data: null, error: { message: "duplicate key value", code: "23505" } });
    } catch (e) {
      caught = e;
    }
    expect(caught).toBeInstanceOf(WorkspaceError);
    expect(caught).toMatchObject({ message: "duplicate key value", code: "23505" });
  });
});
