import { describe, expect, it } from "vitest";
import { bridgeSockets } from "../net/socketApi";
import type { BridgeFetchFn } from "../net/fetch";
import {
  buildAuthorizeUrl,
  idTokenAddress,
  OAUTH_PROVIDERS,
  pkceChallenge,
  randomText,
  signInWithProvider,
  stillValid,
  tokenRecord,
  tokenRequest,
} from "./oauth";
import type { SecretApi } from "./secrets";
import { TokenCache } from "./tokenCache";

const b64 = (o: unknown) => Buffer.from(typeof o === "string" ? o : JSON.stringify(o)).toString("base64url");
const token = (claims: unknown) => `h.${b64(claims)}.s`;

describe("tokens", () => {
  it.each<[string, string | null | undefined, string | null]>([
    ["email", token({ email: " Me@X.org ", preferred_username: "other@x.org" }), "me@x.org"],
    ["preferred_username", token({ preferred_username: "BIG@CAPS.COM" }), "big@caps.com"],
    ["upn", token({ upn: "u@corp.example" }), "u@corp.example"],
    ["an upn without @", token({ upn: "nobody" }), null],
    ["a claim that is no text", token({ email: ["a@b.c"] }), null],
    ["a payload that is no JSON", `h.${b64("not json")}.s`, null],
    ["a payload that is no UTF-8", `h.${Buffer.from([0xff, 0xfe]).toString("base64url")}.s`, null],
    ["one segment", "abc", null],
    ["nothing", undefined, null],
  ])("reads the address from %s", (_name, t, address) => {
    expect(idTokenAddress(t)).toBe(address);
  });

  it("counts a token valid only with more than five minutes left", () => {
    expect(stillValid(1_300_000, 1_000_000)).toBe(false);
    expect(stillValid(1_300_001, 1_000_000)).toBe(true);
    expect(stillValid(null, 0)).toBe(false);
    expect(stillValid(Number.NaN, 0)).toBe(false);
  });

  it.each<[unknown, number]>([
    ["3599", 3599_000],
    [120, 120_000],
    [undefined, 3600_000],
    ["soon", 3600_000],
  ])("reads expires_in %j", (expiresIn, ms) => {
    expect(tokenRecord({ access_token: "a", expires_in: expiresIn }, 5).expiresAt).toBe(5 + ms);
  });

  it("makes 43-character random texts and the S256 challenge of RFC 7636", async () => {
    expect(randomText()).toMatch(/^[A-Za-z0-9_-]{43}$/);
    expect(randomText()).not.toBe(randomText());
    // The example of RFC 7636, appendix B.
    expect(await pkceChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")).toBe("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  });

  it("builds the authorize address with its parameters in order", () => {
    const url = new URL(buildAuthorizeUrl(OAUTH_PROVIDERS.microsoft, "id", "http://localhost:5", "st", "ch"));
    expect([...url.searchParams]).toEqual([
      ["client_id", "id"],
      ["response_type", "code"],
      ["redirect_uri", "http://localhost:5"],
      ["scope", OAUTH_PROVIDERS.microsoft.scopes.join(" ")],
      ["state", "st"],
      ["code_challenge", "ch"],
      ["code_challenge_method", "S256"],
    ]);
  });

  it("says the service could not be reached when the request fails", async () => {
    const down: BridgeFetchFn = () => Promise.reject(new Error("connection refused"));
    await expect(tokenRequest("https://t.invalid/token", {}, down)).rejects.toMatchObject({
      message: "Could not reach the sign-in service: connection refused",
      permanent: false,
    });
  });
});

describe("the loopback flow", () => {
  it("fails for a redirect without a code and cancels its port", async () => {
    const cancelled: number[] = [];
    let sentState = "";
    const error = await signInWithProvider("google", {
      clientId: () => "id",
      loopback: { listen: async () => 4711, wait: async () => `state=${sentState}`, cancel: async (p) => cancelled.push(p) },
      openUrl: async (url) => (sentState = new URL(url).searchParams.get("state")!),
      fetch: () => Promise.reject(new Error("not reached")),
    }).catch((e: unknown) => e);
    expect(error).toMatchObject({ message: "The sign-in came back without a code.", permanent: true });
    expect(cancelled).toEqual([4711]);
  });
});

function memorySecrets(initial: Record<string, string> = {}) {
  const values = new Map(Object.entries(initial));
  const writes: [string, string][] = [];
  const api: SecretApi = {
    get: async (k) => values.get(k) ?? null,
    set: async (k, v) => {
      writes.push([k, v]);
      values.set(k, v);
    },
    delete: async (k) => {
      values.delete(k);
    },
  };
  return { api, values, writes };
}

/** A token endpoint that answers each refresh with the next of `answers`, after the test lets it. */
function endpoint(answers: object[]) {
  const forms: URLSearchParams[] = [];
  const fetchImpl: BridgeFetchFn = async (_url, options) => {
    forms.push(new URLSearchParams(String(options?.body)));
    await new Promise((r) => setTimeout(r, 5));
    return new Response(JSON.stringify(answers[forms.length - 1]), { status: 200 });
  };
  return { forms, fetchImpl };
}

describe("the token cache", () => {
  const google = { id: "g1", kind: "google" as const, address: "me@gmail.com" };

  it("joins concurrent refreshes of one account into one request, and reuses the token while valid", async () => {
    const secrets = memorySecrets({ "rt:g1": "rt-old" });
    const { forms, fetchImpl } = endpoint([{ access_token: "at-1", expires_in: 3600 }]);
    let now = 1_000_000;
    const cache = new TokenCache(secrets.api, bridgeSockets, () => "id", { fetch: fetchImpl, now: () => now });
    expect(await Promise.all([cache.access(google), cache.access(google), cache.access(google)])).toEqual(["at-1", "at-1", "at-1"]);
    expect(forms).toHaveLength(1);
    expect(Object.fromEntries(forms[0]!)).toEqual({ grant_type: "refresh_token", refresh_token: "rt-old", client_id: "id", client_secret: "" });
    now += 3600_000 - 300_001;
    expect(await cache.access(google)).toBe("at-1");
    expect(forms).toHaveLength(1);
    expect(secrets.writes).toEqual([]);
  });

  it("stores a rotated refresh token and leaves the same one alone", async () => {
    const secrets = memorySecrets({ "rt:g1": "rt-old" });
    let now = 0;
    const { fetchImpl } = endpoint([
      { access_token: "at-1", refresh_token: "rt-old", expires_in: 1 },
      { access_token: "at-2", refresh_token: "rt-new", expires_in: 1 },
    ]);
    const cache = new TokenCache(secrets.api, bridgeSockets, () => "id", { fetch: fetchImpl, now: () => now });
    expect(await cache.access(google)).toBe("at-1");
    expect(secrets.writes).toEqual([]);
    now += 10;
    expect(await cache.access(google)).toBe("at-2");
    expect(secrets.writes).toEqual([["rt:g1", "rt-new"]]);
  });

  it("starts again after a failed refresh instead of keeping the failure", async () => {
    const secrets = memorySecrets();
    const cache = new TokenCache(secrets.api, bridgeSockets, () => "id", { fetch: () => Promise.reject(new Error("x")) });
    await expect(cache.access(google)).rejects.toMatchObject({ message: "Sign in to me@gmail.com again.", permanent: true });
    secrets.values.set("rt:g1", "rt");
    await expect(cache.access(google)).rejects.toThrow("Could not reach the sign-in service: x");
  });

  it("refuses accounts that do not sign in with a provider, and remembers a new account's token", async () => {
    const cache = new TokenCache(memorySecrets().api, bridgeSockets, () => "id", { now: () => 0 });
    await expect(cache.access({ id: "i", kind: "imap", address: "a@b.c" })).rejects.toMatchObject({
      message: "a@b.c does not sign in with a provider.",
      permanent: true,
    });
    cache.remember({ id: "m" }, { accessToken: "fresh", expiresAt: 3600_000 });
    expect(await cache.access({ id: "m", kind: "microsoft", address: "a@outlook.com" })).toBe("fresh");
  });
});
