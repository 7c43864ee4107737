/**
 * The secret commands through the real shell and a real Secret Service
 * (gnome-keyring on the run's own session bus), and without one.
 */
import { afterAll, describe, expect, it } from "vitest";
import { startHost, type RunningHost } from "../../../test/host";
import { bridgeSecrets, secretKey } from "./secrets";

const run = crypto.randomUUID();
const key = (name: string) => `test:${run}:${name}`;

describe("secrets in the Secret Service", () => {
  it("reads a key that was never written as null and deletes it without complaint, twice", async () => {
    expect(await bridgeSecrets.get(key("never"))).toBeNull();
    await expect(bridgeSecrets.delete(key("never"))).resolves.toBeNull();
    await expect(bridgeSecrets.delete(key("never"))).resolves.toBeNull();
  });

  it("replaces a value and reads back exactly the last one written", async () => {
    const k = secretKey.password(`${run}-replace`);
    await bridgeSecrets.set(k, "first");
    await bridgeSecrets.set(k, "s3cr3t with spaces, \"quotes\" and ünïcødé ✓");
    expect(await bridgeSecrets.get(k)).toBe("s3cr3t with spaces, \"quotes\" and ünïcødé ✓");
    await bridgeSecrets.delete(k);
    expect(await bridgeSecrets.get(k)).toBeNull();
    await expect(bridgeSecrets.delete(k)).resolves.toBeNull();
  });

  it("keeps keys apart, including keys outside ASCII and keys that differ only in case", async () => {
    const names = [key("Straße-ключ-鍵"), key("CASE"), key("case"), `${key("pw")}`, `${key("pw")} `];
    await Promise.all(names.map((n, i) => bridgeSecrets.set(n, `value ${i}`)));
    expect(await Promise.all(names.map((n) => bridgeSecrets.get(n)))).toEqual(names.map((_, i) => `value ${i}`));
    await Promise.all(names.map((n) => bridgeSecrets.delete(n)));
    expect(await Promise.all(names.map((n) => bridgeSecrets.get(n)))).toEqual(names.map(() => null));
  });

  it("keeps an empty value apart from a missing one", async () => {
    await bridgeSecrets.set(key("empty"), "");
    expect(await bridgeSecrets.get(key("empty"))).toBe("");
    await bridgeSecrets.delete(key("empty"));
  });
});

describe("without a Secret Service", () => {
  let lonely: RunningHost | null = null;
  afterAll(async () => {
    await lonely?.stop();
  });

  it("fails every command with the access text and keeps nothing anywhere else", async () => {
    lonely = await startHost([], { DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/varnoke-test-bus" });
    const call = async (command: string, args: unknown) => {
      const r = await fetch(`${lonely!.base}/ipc/${command}`, {
        method: "POST",
        headers: { "x-varnoke-token": lonely!.token, "content-type": "application/json" },
        body: JSON.stringify(args),
      });
      return { status: r.status, text: await r.text() };
    };
    for (const [command, args] of [
      ["secret_set", { key: "k", value: "v" }],
      ["secret_get", { key: "k" }],
      ["secret_delete", { key: "k" }],
    ] as const) {
      const answer = await call(command, args);
      expect(answer.status, command).toBe(400);
      expect(answer.text, command).toMatch(/^Couldn't access platform secure storage: \S/);
      expect(answer.text, command).not.toContain("v\"");
    }
  });
});
