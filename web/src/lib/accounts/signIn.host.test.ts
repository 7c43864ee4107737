/**
 * Provider sign-in end to end: the shell's real loopback listener catches
 * the redirect that a stand-in browser follows, and the code is exchanged at
 * a token endpoint served over HTTPS from loopback through the socket
 * bridge's fetch. The provider's addresses are the test's own.
 */
import { createHash } from "node:crypto";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer, type Server } from "node:https";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { makeServerCertificate } from "../../../test/mailServers";
import { NativeBridge } from "../bridge/native";
import { BridgeFetch } from "../net/fetch";
import { bridgeSockets } from "../net/socketApi";
import { OAUTH_PROVIDERS, signInWithProvider, SignInError, type OAuthKind, type OAuthProvider, type SignInDeps } from "./oauth";

let certDir = "";
let tokenServer: Server;
let tokenBase = "";
/** What the token endpoint answers next: status, content type and body. */
let answer: (form: URLSearchParams) => { status: number; type: string; body: string };
const forms: URLSearchParams[] = [];

function idToken(claims: object): string {
  const part = (o: object) => Buffer.from(JSON.stringify(o)).toString("base64url");
  return `${part({ alg: "none" })}.${part(claims)}.sig`;
}

function providers(): Record<OAuthKind, OAuthProvider> {
  return {
    microsoft: { ...OAUTH_PROVIDERS.microsoft, authorizeUrl: "https://login.invalid/authorize", tokenUrl: `${tokenBase}/token` },
    google: { ...OAUTH_PROVIDERS.google, authorizeUrl: "https://accounts.invalid/auth", tokenUrl: `${tokenBase}/token` },
  };
}

/** A browser that goes straight to the redirect with what `reply` makes of the authorize request's query. */
function browser(reply: (q: URLSearchParams) => string) {
  const opened: string[] = [];
  const openUrl = async (url: string) => {
    opened.push(url);
    const q = new URL(url).searchParams;
    const redirect = q.get("redirect_uri")!;
    // The stand-in browser asks for a site icon first, as browsers do.
    void fetch(`${redirect}/favicon.ico`).then((r) => r.text()).catch(() => {});
    setTimeout(() => void fetch(`${redirect}/?${reply(q)}`).then((r) => r.text()).catch(() => {}), 50);
    return null;
  };
  return { opened, openUrl };
}

function deps(openUrl: SignInDeps["openUrl"], cancelled: number[]): SignInDeps {
  return {
    clientId: () => "client-123",
    loopback: {
      listen: () => NativeBridge.oauthListen(),
      wait: (port) => NativeBridge.oauthWait(port),
      cancel: (port) => {
        cancelled.push(port);
        return NativeBridge.oauthCancel(port);
      },
    },
    openUrl,
    fetch: BridgeFetch(bridgeSockets),
    providers: providers(),
    now: () => 1_000_000,
  };
}

beforeAll(async () => {
  certDir = mkdtempSync(join(tmpdir(), "varnoke-token-"));
  const { cert, key } = makeServerCertificate(certDir, "ca");
  tokenServer = createServer({ cert: readFileSync(cert), key: readFileSync(key) }, (req, res) => {
    let body = "";
    req.on("data", (c: Buffer) => (body += c.toString()));
    req.on("end", () => {
      const form = new URLSearchParams(body);
      forms.push(form);
      const a = answer(form);
      res.writeHead(a.status, { "content-type": a.type });
      res.end(a.body);
    });
  });
  await new Promise<void>((r) => tokenServer.listen(0, "127.0.0.1", () => r()));
  tokenBase = `https://127.0.0.1:${(tokenServer.address() as AddressInfo).port}`;
});

afterAll(async () => {
  await new Promise<void>((r) => (tokenServer ? tokenServer.close(() => r()) : r()));
  if (certDir) rmSync(certDir, { recursive: true, force: true });
});

beforeEach(() => {
  forms.length = 0;
  answer = () => ({
    status: 200,
    type: "application/json",
    body: JSON.stringify({
      access_token: "at-1",
      refresh_token: "rt-1",
      expires_in: "3599",
      id_token: idToken({ preferred_username: "Someone@Example.COM" }),
    }),
  });
});

describe("signing in through a provider", () => {
  it("sends PKCE S256 and the state, catches the redirect on loopback and exchanges the code", async () => {
    const { opened, openUrl } = browser((q) => `state=${encodeURIComponent(q.get("state")!)}&code=the%2Fcode`);
    const cancelled: number[] = [];
    const result = await signInWithProvider("google", deps(openUrl, cancelled), "someone@example.com");
    expect(result).toEqual({ email: "someone@example.com", refreshToken: "rt-1", accessToken: "at-1", expiresAt: 1_000_000 + 3599_000 });
    expect(cancelled).toEqual([]);

    const q = new URL(opened[0]!).searchParams;
    expect([...q.keys()]).toEqual([
      "client_id", "response_type", "redirect_uri", "scope", "state", "code_challenge", "code_challenge_method",
      "access_type", "prompt", "login_hint",
    ]);
    expect(q.get("redirect_uri")).toMatch(/^http:\/\/localhost:\d+$/);
    expect(q.get("state")).toMatch(/^[A-Za-z0-9_-]{43}$/);
    const form = forms[0]!;
    expect(form.get("grant_type")).toBe("authorization_code");
    expect(form.get("code")).toBe("the/code");
    expect(form.get("redirect_uri")).toBe(q.get("redirect_uri"));
    const verifier = form.get("code_verifier")!;
    expect(verifier).toMatch(/^[A-Za-z0-9_-]{43}$/);
    expect(createHash("sha256").update(verifier).digest("base64url")).toBe(q.get("code_challenge"));
  });

  it.each<[string, (q: URLSearchParams) => string, string]>([
    ["a redirect for another request", () => "state=someone-else&code=c", "That sign-in came back for a different request. Try again."],
    ["a declined sign-in", (q) => `error=access_denied&state=${q.get("state")}`, "The sign-in was cancelled."],
    ["another error", (q) => `error=server_error&error_description=down%20now&state=${q.get("state")}`, "server_error: down now"],
  ])("fails permanently for %s and closes the listener", async (_name, reply, text) => {
    const { opened, openUrl } = browser(reply);
    const cancelled: number[] = [];
    const error = await signInWithProvider("microsoft", deps(openUrl, cancelled), undefined).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(SignInError);
    expect(error).toMatchObject({ message: text, permanent: true });
    const port = Number(new URL(new URL(opened[0]!).searchParams.get("redirect_uri")!).port);
    expect(cancelled).toEqual([port]);
    expect(forms).toEqual([]);
  });

  it.each<[string, () => { status: number; type: string; body: string }, string, boolean]>([
    ["an HTML page with 503", () => ({ status: 503, type: "text/html", body: "<html>busy</html>" }), "The sign-in service refused this (503).", false],
    [
      "invalid_grant with 400",
      () => ({ status: 400, type: "application/json", body: '{"error":"invalid_grant","error_description":"Code was used."}' }),
      "invalid_grant: Code was used.",
      true,
    ],
    ["no refresh token", () => ({ status: 200, type: "application/json", body: '{"access_token":"a"}' }), "offline access", true],
    [
      "no address in the id token",
      () => ({ status: 200, type: "application/json", body: JSON.stringify({ access_token: "a", refresh_token: "r", id_token: idToken({ upn: "nobody" }) }) }),
      "The sign-in did not say which mailbox it was for.",
      true,
    ],
  ])("turns a token endpoint answering %s into its error", async (_name, reply, text, permanent) => {
    answer = reply;
    const { openUrl } = browser((q) => `state=${q.get("state")}&code=c`);
    const error = await signInWithProvider("google", deps(openUrl, []), undefined).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(SignInError);
    expect((error as Error).message).toContain(text);
    expect((error as SignInError).permanent).toBe(permanent);
  });

  it("ends a running wait when the caller gives up", async () => {
    const stop = new AbortController();
    const cancelled: number[] = [];
    const d = { ...deps(async () => setTimeout(() => stop.abort(), 50), cancelled), signal: stop.signal };
    // The listener's own words: the wait ended because its port was closed.
    await expect(signInWithProvider("google", d)).rejects.toThrow("the sign-in was cancelled");
    expect(cancelled).toHaveLength(2);
  });

  it("is not offered without a client id", async () => {
    const d = { ...deps(browser(() => "").openUrl, []), clientId: () => "" };
    await expect(signInWithProvider("microsoft", d)).rejects.toMatchObject({
      message: "Signing in with Microsoft is not set up in this version yet.",
      permanent: true,
    });
    await expect(signInWithProvider("google", d)).rejects.toThrow("Signing in with Google is not set up in this version yet.");
  });
});
