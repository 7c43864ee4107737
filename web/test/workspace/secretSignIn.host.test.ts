// The workspace sign-in kept in the desktop's real Secret Service (through
// the test host's secret commands). That none of it lands in local storage is
// checked in a page with one, in the providers' test.
import { describe, expect, it } from "vitest";
import { NativeBridge } from "../../src/lib/bridge/native";
import { createSecretAuthStorage } from "../../src/lib/workspace/authStorage";
import { AUTH_STORAGE_KEY } from "../../src/lib/workspace/client";
import { standInClient } from "./standIn";
import { useWorkspaceStandIn } from "./useStandIn";

// Tokens live a minute: every session read by a new client is due for a refresh.
const service = useWorkspaceStandIn({ accessTokenSeconds: 60 });
const SECRET = `ws:${AUTH_STORAGE_KEY}`;

/** What the secret store holds for the sign-in, read straight from it. */
async function storedSession(): Promise<{ access_token: string; refresh_token: string; user: { email: string } } | null> {
  const text = await NativeBridge.secretGet(SECRET);
  return text ? JSON.parse(text) : null;
}

describe("workspace sign-in in the Secret Service", () => {
  it("keeps a password sign-in there; a new client starts signed in and refreshes; sign-out deletes it", async () => {
    const s = service();
    await s.addUser({ email: "ada@example.com", password: "ada-secret-1" });
    const first = standInClient(s, createSecretAuthStorage());
    // This client never refreshes: one of its own ticks could rotate the
    // token the second client is about to read, and the second's refresh
    // would then present a spent token.
    await first.auth.getSession();
    await first.auth.stopAutoRefresh();
    const { error } = await first.auth.signInWithPassword({ email: "ada@example.com", password: "ada-secret-1" });
    expect(error).toBeNull();
    await expect.poll(async () => (await storedSession())?.user.email).toBe("ada@example.com");
    const signedIn = (await storedSession())!;

    // A new run: the store is read once, the session is found and, being due, refreshed with rotation.
    const second = standInClient(s, createSecretAuthStorage());
    const { data } = await second.auth.getSession();
    expect(data.session?.user.email).toBe("ada@example.com");
    expect(data.session?.refresh_token).not.toBe(signedIn.refresh_token);
    await expect.poll(async () => (await storedSession())?.refresh_token).toBe(data.session!.refresh_token);
    expect((await second.from("profiles").select("email")).error).toBeNull();

    await second.auth.signOut();
    await expect.poll(() => NativeBridge.secretGet(SECRET)).toBeNull();
    const third = standInClient(s, createSecretAuthStorage());
    expect((await third.auth.getSession()).data.session).toBeNull();
  });

  it("keeps a sign-in by e-mailed code there too", async () => {
    const s = service();
    await s.addUser({ email: "bob@example.com" });
    const client = standInClient(s, createSecretAuthStorage());
    expect((await client.auth.signInWithOtp({ email: "bob@example.com", options: { shouldCreateUser: false } })).error).toBeNull();
    const verified = await client.auth.verifyOtp({ email: "bob@example.com", token: s.codeFor("bob@example.com")!, type: "email" });
    expect(verified.error).toBeNull();
    await expect.poll(async () => (await storedSession())?.user.email).toBe("bob@example.com");
    await client.auth.signOut();
    await expect.poll(() => NativeBridge.secretGet(SECRET)).toBeNull();
  });
});
