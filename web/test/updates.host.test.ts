/**
 * Software updates through a test host of this file's own, whose updater
 * reads a manifest from a loopback HTTPS server (certificate from the test
 * authority) and checks packages against a minisign key made for this run
 * with the minisign program. A good update leaves exactly the signed bytes;
 * every refusal leaves the program file as it was and no temporary file.
 */
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, symlinkSync, writeFileSync } from "node:fs";
import { createServer as createHttp, type Server as HttpServer } from "node:http";
import { createServer as createHttps, type Server } from "node:https";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startHost, type RunningHost } from "./host";
import { httpShell } from "./httpShell";
import { makeServerCertificate } from "./mailServers";

let dir = "";
let host: RunningHost;
let https: Server;
let plain: HttpServer;
let base = "";
let plainBase = "";
/** What the servers answer, by path. */
const routes = new Map<string, { status?: number; body?: Buffer | string; location?: string }>();
const OLD = "#!/bin/sh\necho old program\n";

function run(command: string, args: string[], cwd = dir) {
  execFileSync(command, args, { cwd, stdio: ["ignore", "ignore", "pipe"] });
}

/** A minisign key pair under `name`; answers the public key's base64 line. */
function makeKey(name: string): string {
  run("minisign", ["-G", "-W", "-f", "-p", `${name}.pub`, "-s", `${name}.key`]);
  return readFileSync(join(dir, `${name}.pub`), "utf8").trim().split("\n").at(-1)!;
}

function sign(file: string, key: string, comment: string): string {
  run("minisign", ["-S", "-s", `${key}.key`, "-m", file, "-x", `${file}.minisig`, "-t", comment]);
  return readFileSync(join(dir, `${file}.minisig`), "utf8");
}

/** A tar.gz in `dir` of the given members (files written first; "link" members become symlinks). */
function pack(name: string, members: Record<string, string | { link: string }>): Buffer {
  const stage = join(dir, `stage-${name}`);
  rmSync(stage, { recursive: true, force: true });
  mkdirSync(stage);
  for (const [file, content] of Object.entries(members)) {
    if (typeof content === "string") writeFileSync(join(stage, file), content, { mode: 0o755 });
    else symlinkSync(content.link, join(stage, file));
  }
  run("tar", ["czf", join(dir, name), "-C", stage, ...Object.keys(members)]);
  return readFileSync(join(dir, name));
}

const shell = () => httpShell(host.port, host.token);
const target = () => join(dir, "app", "varnoke-mail");

function manifest(over: { version?: string; url?: string; size?: number; signature: string; platform?: string }) {
  return JSON.stringify({
    version: over.version ?? "0.3.0",
    notes: "Faster lists.",
    unknown: { ignored: true },
    platforms: { [over.platform ?? "linux-x86_64"]: { url: over.url ?? `${base}/pkg.tar.gz`, size: over.size, signature: over.signature } },
  });
}

/** Runs a check and, when it finds something, an install; answers the first failure's text, or null. */
async function update(): Promise<string | null> {
  try {
    const found = await shell().invoke("update_check", null);
    if (found == null) return "nothing newer";
    await shell().invoke("update_install", null);
    return null;
  } catch (e) {
    return String(e);
  }
}

function leftAsItWas() {
  expect(readFileSync(target(), "utf8")).toBe(OLD);
  expect(readdirSync(join(dir, "app"))).toEqual(["varnoke-mail"]);
}

let key = "";
let good: Buffer;
const NEW = "#!/bin/sh\necho new program 0.3.0\n";

beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), "varnoke-updates-"));
  mkdirSync(join(dir, "app"));
  const { cert, key: tlsKey } = makeServerCertificate(dir, "ca");
  const handler = (req: { url?: string }, res: import("node:http").ServerResponse) => {
    const route = routes.get(req.url ?? "");
    if (!route) {
      res.statusCode = 404;
      return res.end("missing");
    }
    res.statusCode = route.status ?? 200;
    if (route.location) res.setHeader("location", route.location);
    res.end(route.body ?? "");
  };
  https = createHttps({ cert: readFileSync(cert), key: readFileSync(tlsKey) }, handler);
  plain = createHttp(handler);
  await Promise.all([
    new Promise<void>((r) => https.listen(0, "127.0.0.1", () => r())),
    new Promise<void>((r) => plain.listen(0, "127.0.0.1", () => r())),
  ]);
  base = `https://127.0.0.1:${(https.address() as AddressInfo).port}`;
  plainBase = `http://127.0.0.1:${(plain.address() as AddressInfo).port}`;
  key = makeKey("release");
  makeKey("stranger");
  good = pack("pkg.tar.gz", { "varnoke-mail": NEW });
  host = await startHost(["--update-endpoint", `${base}/manifest.json`, "--update-key", key, "--update-target", target()]);
});

afterAll(async () => {
  await host?.stop();
  await Promise.all([
    new Promise<void>((r) => (https ? https.close(() => r()) : r())),
    new Promise<void>((r) => (plain ? plain.close(() => r()) : r())),
  ]);
  if (dir) rmSync(dir, { recursive: true, force: true });
});

describe("updates", () => {
  it("installs exactly the signed program, and finds nothing newer in a manifest of the running version", async () => {
    writeFileSync(target(), OLD, { mode: 0o755 });
    const signature = sign("pkg.tar.gz", "release", "varnoke-mail 0.3.0 linux-x86_64");
    routes.set("/pkg.tar.gz", { body: good });
    routes.set("/manifest.json", { body: manifest({ size: good.length, signature }) });
    expect(await shell().invoke("update_check", null)).toEqual({ version: "0.3.0", current: "0.2.0", notes: "Faster lists." });
    expect(await shell().invoke("update_install", null)).toBeNull();
    expect(readFileSync(target(), "utf8")).toBe(NEW);
    expect(statSync(target()).mode & 0o777).toBe(0o755);
    expect(readdirSync(join(dir, "app"))).toEqual(["varnoke-mail"]);
    await expect(shell().invoke("update_install", null)).rejects.toBe("there is no update to install");

    routes.set("/manifest.json", { body: manifest({ version: "0.2.0", size: good.length, signature }) });
    expect(await shell().invoke("update_check", null)).toBeNull();
  });

  it.each<[string, () => string, string]>([
    ["a signature over other bytes", () => {
      pack("other.tar.gz", { "varnoke-mail": "#!/bin/sh\necho something else\n" });
      return manifest({ size: good.length, signature: sign("other.tar.gz", "release", "varnoke-mail 0.3.0 linux-x86_64") });
    }, "does not verify"],
    ["another key", () => manifest({ size: good.length, signature: sign("pkg.tar.gz", "stranger", "varnoke-mail 0.3.0 linux-x86_64") }), "signed with another key"],
    ["a signed version older than the manifest says", () => manifest({ size: good.length, signature: sign("pkg.tar.gz", "release", "varnoke-mail 0.1.0 linux-x86_64") }), "not varnoke-mail 0.3.0"],
    ["a signed version that is not the manifest's", () => manifest({ size: good.length, signature: sign("pkg.tar.gz", "release", "varnoke-mail 0.4.0 linux-x86_64") }), "not varnoke-mail 0.3.0"],
    ["another platform", () => manifest({ size: good.length, signature: sign("pkg.tar.gz", "release", "varnoke-mail 0.3.0 linux-aarch64") }), "not varnoke-mail 0.3.0"],
    ["a package over http", () => manifest({ url: `${plainBase}/pkg.tar.gz`, size: good.length, signature: sign("pkg.tar.gz", "release", "varnoke-mail 0.3.0 linux-x86_64") }), "https"],
    ["a redirect to http", () => {
      routes.set("/moved.tar.gz", { status: 302, location: `${plainBase}/pkg.tar.gz` });
      return manifest({ url: `${base}/moved.tar.gz`, size: good.length, signature: sign("pkg.tar.gz", "release", "varnoke-mail 0.3.0 linux-x86_64") });
    }, "https only"],
    ["a package larger than declared", () => manifest({ size: good.length - 1, signature: sign("pkg.tar.gz", "release", "varnoke-mail 0.3.0 linux-x86_64") }), "larger than it may be"],
    ["two members", () => {
      const two = pack("two.tar.gz", { "varnoke-mail": NEW, extra: "x" });
      routes.set("/two.tar.gz", { body: two });
      return manifest({ url: `${base}/two.tar.gz`, size: two.length, signature: sign("two.tar.gz", "release", "varnoke-mail 0.3.0 linux-x86_64") });
    }, "more than one file"],
    ["a link member", () => {
      const link = pack("link.tar.gz", { "varnoke-mail": { link: "/bin/sh" } });
      routes.set("/link.tar.gz", { body: link });
      return manifest({ url: `${base}/link.tar.gz`, size: link.length, signature: sign("link.tar.gz", "release", "varnoke-mail 0.3.0 linux-x86_64") });
    }, "not a plain file"],
    ["a manifest that is not JSON", () => "<html>not here</html>", "not JSON"],
  ])("refuses %s", async (_, makeManifest, text) => {
    writeFileSync(target(), OLD, { mode: 0o755 });
    routes.set("/pkg.tar.gz", { body: good });
    routes.set("/manifest.json", { body: makeManifest() });
    expect(await update()).toContain(text);
    leftAsItWas();
  });

  it("says so in plain words when the program's folder cannot be written", async () => {
    const missing = join(dir, "gone", "varnoke-mail");
    const other = await startHost(["--update-endpoint", `${base}/manifest.json`, "--update-key", key, "--update-target", missing]);
    try {
      const signature = sign("pkg.tar.gz", "release", "varnoke-mail 0.3.0 linux-x86_64");
      routes.set("/pkg.tar.gz", { body: good });
      routes.set("/manifest.json", { body: manifest({ size: good.length, signature }) });
      const s = httpShell(other.port, other.token);
      await s.invoke("update_check", null);
      await expect(s.invoke("update_install", null)).rejects.toBe(
        `the program's folder ${join(dir, "gone")} cannot be written (No such file or directory)`,
      );
    } finally {
      await other.stop();
    }
  });
});
