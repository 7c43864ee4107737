/**
 * The desktop-service commands over the test host, whose platform records
 * what the desktop would have been asked to do and answers as a test
 * scripts it (the /__test/<kind> endpoints).
 */
import { existsSync, readdirSync, readFileSync, rmSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeEach, describe, expect, it } from "vitest";
import { testHost } from "./host";

const host = testHost();
// Only the kinds this file uses: the host is shared with the other files.
const kinds = ["notifications", "opened", "revealed", "saves", "prints"];

async function call(command: string, args: unknown = null, raw?: { name: string; bytes: Uint8Array }) {
  const response = await fetch(`${host.base}/ipc/${command}`, {
    method: "POST",
    headers: {
      "x-varnoke-token": host.token,
      ...(raw
        ? { "content-type": "application/octet-stream", "x-name": encodeURIComponent(raw.name) }
        : { "content-type": "application/json" }),
    },
    body: raw ? new Uint8Array(raw.bytes) : JSON.stringify(args),
  });
  const text = await response.text();
  return response.status === 200 ? { value: JSON.parse(text) as unknown } : { status: response.status, error: text };
}

async function records(kind: string): Promise<unknown[]> {
  const response = await fetch(`${host.base}/__test/${kind}`, { headers: { "x-varnoke-token": host.token } });
  return (await response.json()) as unknown[];
}

async function script(kind: string, answer: unknown) {
  await fetch(`${host.base}/__test/${kind}`, {
    method: "POST",
    headers: { "x-varnoke-token": host.token },
    body: JSON.stringify(answer),
  });
}

const out = mkdtempSync(join(tmpdir(), "varnoke-saves-"));
afterAll(() => rmSync(out, { recursive: true, force: true }));

beforeEach(async () => {
  for (const kind of kinds) {
    await fetch(`${host.base}/__test/${kind}`, { method: "DELETE", headers: { "x-varnoke-token": host.token } });
  }
});

describe("desktop services on the test host", () => {
  it("records a notice, and a scripted failure comes back as its text", async () => {
    expect(await call("notify", { title: "New mail", body: "Grüße" })).toEqual({ value: null });
    expect(await records("notifications")).toEqual([{ title: "New mail", body: "Grüße" }]);
    await script("notifications", "the notice service failed");
    expect(await call("notify", { title: "a", body: "b" })).toEqual({ status: 400, error: "the notice service failed" });
  });

  it("opens web and mail links exactly as given and refuses the rest", async () => {
    expect(await call("open_url", { url: "HTTPS://Example.ORG/Path" })).toEqual({ value: null });
    expect((await call("open_url", { url: "file:///etc/passwd" })).error).toBe("only web and mail links open from here");
    expect(await records("opened")).toEqual(["HTTPS://Example.ORG/Path"]);
  });

  it("opens a copy of an attachment from its own folder and refuses programs", async () => {
    const bytes = new TextEncoder().encode("%PDF-1.4");
    expect(await call("open_file", null, { name: "../../x.pdf", bytes })).toEqual({ value: null });
    const refused = await call("open_file", null, { name: "setup.exe", bytes });
    expect(refused.error).toBe("Programs and scripts can't be opened from an email. Save it first if you trust it.");
    const opened = (await records("opened")) as string[];
    expect(opened).toHaveLength(1);
    const path = decodeURIComponent(opened[0].replace(/^file:\/\//, ""));
    expect(path.startsWith(join(host.data, "cache", "opened"))).toBe(true);
    expect(path.endsWith("/_.._x.pdf")).toBe(true);
    expect(readFileSync(path, "utf8")).toBe("%PDF-1.4");
    const folders = readdirSync(join(host.data, "cache", "opened"));
    expect(folders.every((f) => !readdirSync(join(host.data, "cache", "opened", f)).includes("setup.exe"))).toBe(true);
  });

  it("saves where the dialog says, and writes nothing when it is cancelled", async () => {
    const bytes = new TextEncoder().encode("From: a\r\n\r\nhi");
    expect(await call("save_file", null, { name: "a/b.eml", bytes })).toEqual({ value: null });
    const target = join(out, "saved.eml");
    await script("saves", target);
    expect(await call("save_file", null, { name: "b.eml", bytes })).toEqual({ value: target });
    expect(readFileSync(target, "utf8")).toBe("From: a\r\n\r\nhi");
    expect(await records("saves")).toEqual(["a_b.eml", "b.eml"]);
    expect(existsSync(join(out, "a_b.eml"))).toBe(false);
  });

  it("reveals the mail folder, prints, and names the data folder", async () => {
    expect(await call("reveal_data")).toEqual({ value: null });
    expect(await records("revealed")).toEqual([join(host.data, "mail")]);
    expect(await call("print_page")).toEqual({ value: null });
    expect(await records("prints")).toHaveLength(1);
    expect(await call("data_folder")).toEqual({ value: host.data });
  });

  it("has an empty hand-off queue and refuses ids it never handed out", async () => {
    expect(await call("handoff_take")).toEqual({ value: { files: [], urls: [] } });
    expect((await call("handoff_read", { id: 7 })).error).toBe("that file was not handed to the app");
  });
});
