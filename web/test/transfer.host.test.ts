/**
 * Import sources and export sinks through the bridge, the way the page
 * calls them: scripted dialogs of the test host, ranged reads of a picked
 * archive, and an exported zip checked by unzip, zipinfo, python and bsdtar.
 * The host runs in a zone other than UTC: member times must not follow it.
 */
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { NativeBridge } from "../src/lib/bridge/native";
import { startHost, type RunningHost } from "./host";
import { httpShell } from "./httpShell";

type Holder = { __VARNOKE_SHELL__?: unknown };

let host: RunningHost;
let shared: unknown;
const work = mkdtempSync(join(tmpdir(), "varnoke-transfer-"));

beforeAll(async () => {
  host = await startHost([], { TZ: "America/New_York" });
  shared = (globalThis as Holder).__VARNOKE_SHELL__;
  (globalThis as Holder).__VARNOKE_SHELL__ = httpShell(host.port, host.token);
});

afterAll(async () => {
  (globalThis as Holder).__VARNOKE_SHELL__ = shared;
  await host?.stop();
  rmSync(work, { recursive: true, force: true });
});

async function script(kind: string, answer: unknown) {
  await fetch(`${host.base}/__test/${kind}`, {
    method: "POST",
    headers: { "x-varnoke-token": host.token },
    body: JSON.stringify(answer),
  });
}

function importFolders(): string[] {
  return readdirSync(join(host.data, "cache")).filter((name) => name.startsWith("import-"));
}

const text = (bytes: Uint8Array) => new TextDecoder().decode(bytes);

describe("import sources", () => {
  it("reads a picked tar.gz in ranges that join to the file, and leaves nothing after closing", async () => {
    const tree = join(work, "profile");
    mkdirSync(join(tree, "Inbox.sbd"), { recursive: true });
    const mbox = Array.from({ length: 4000 }, (_, i) => `From a@b Mon Jan  1 00:00:00 2024\nSubject: ${i}\n\nbody ${i}\n`).join("");
    writeFileSync(join(tree, "Inbox"), mbox);
    writeFileSync(join(tree, "Inbox.sbd", "Lists"), "From x\n\n");
    writeFileSync(join(tree, "Inbox.msf"), "index");
    const archive = join(work, "profile.tar.gz");
    execFileSync("tar", ["-czf", archive, "-C", tree, "."]);

    await script("picks", archive);
    const picked = await NativeBridge.importPick("archive");
    expect(picked?.name).toBe("profile.tar.gz");
    expect(picked?.entries).toEqual([
      { path: "Inbox", size: mbox.length },
      { path: "Inbox.sbd/Lists", size: 8 },
    ]);
    const token = picked!.token;
    let joined = "";
    for (let offset = 0; ; offset += 65536) {
      const piece = await NativeBridge.importRead(token, "Inbox", { offset, length: 65536 });
      if (piece.length === 0) break;
      joined += text(piece);
    }
    expect(joined === mbox).toBe(true);
    expect(text(await NativeBridge.importRead(token, "Inbox", { offset: 100, length: 20 }))).toBe(mbox.slice(100, 120));
    await expect(NativeBridge.importRead(token, "Inbox.msf")).rejects.toBe("Inbox.msf is not part of what was picked");
    await NativeBridge.importClose(token);
    expect(importFolders()).toEqual([]);
    await expect(NativeBridge.importRead(token, "Inbox")).rejects.toBe("that import is closed");
  });

  it("gives two picks at once two folders, and a cancelled pick no token", async () => {
    const a = join(work, "a.tar");
    const b = join(work, "b.tgz");
    mkdirSync(join(work, "ta"), { recursive: true });
    writeFileSync(join(work, "ta", "one.eml"), "Subject: one\r\n\r\n");
    execFileSync("tar", ["-cf", a, "-C", join(work, "ta"), "one.eml"]);
    execFileSync("tar", ["-czf", b, "-C", join(work, "ta"), "one.eml"]);
    await script("picks", a);
    await script("picks", b);
    const [first, second] = await Promise.all([NativeBridge.importPick("archive"), NativeBridge.importPick("archive")]);
    expect(first!.token).not.toBe(second!.token);
    await NativeBridge.importClose(first!.token);
    expect(text(await NativeBridge.importRead(second!.token, "one.eml"))).toBe("Subject: one\r\n\r\n");
    await NativeBridge.importClose(second!.token);
    expect(await NativeBridge.importPick("folder")).toBeNull();
    await script("picks", join(work, "ta"));
    const folder = await NativeBridge.importPick("folder");
    expect(folder!.token).toBe(Math.max(first!.token, second!.token) + 1);
    await NativeBridge.importClose(folder!.token);
  });
});

describe("export sinks", () => {
  it("writes a zip that unzip, zipinfo, python and bsdtar read with UTC times", async () => {
    const target = join(work, "export.zip");
    await script("saves", target);
    const handle = await NativeBridge.exportBegin("zip", "someone@example.org-maildir.zip");
    expect(handle).not.toBeNull();
    const when = Date.UTC(2024, 4, 17, 23, 30, 10) / 1000;
    await NativeBridge.exportDir(handle!, "INBOX");
    await NativeBridge.exportAdd(handle!, "INBOX/cur/1.eml", new TextEncoder().encode("Subject: 1\r\n\r\nä\r\n"), when);
    await NativeBridge.exportAdd(handle!, "Entwürfe/cur/2.eml", new TextEncoder().encode("Subject: 2\r\n\r\n"));
    await NativeBridge.exportAdd(handle!, "Inbox.mbox", new TextEncoder().encode("From a\n"), when, true);
    await NativeBridge.exportAdd(handle!, "Inbox.mbox", new TextEncoder().encode("From b\n"), when);
    await expect(NativeBridge.exportAdd(handle!, "INBOX/cur/1.eml", new Uint8Array([1]))).rejects.toBe(
      "INBOX/cur/1.eml is already in the archive",
    );
    await expect(NativeBridge.exportAdd(handle!, "../x.eml", new Uint8Array([1]))).rejects.toBe("not a usable path: ../x.eml");
    expect(await NativeBridge.exportFinish(handle!, true)).toBe(target);
    await expect(NativeBridge.exportFinish(handle!)).rejects.toBe("that export is closed");

    expect(execFileSync("unzip", ["-t", target]).toString()).toContain("No errors detected");
    const info = execFileSync("zipinfo", ["-T", target], { env: { ...process.env, TZ: "America/New_York" } }).toString();
    expect(info).toMatch(/^drwxr-xr-x .* 19800101\.000000 INBOX\/$/m);
    expect(info).toMatch(/^-rw-r--r-- .* 20240517\.233010 INBOX\/cur\/1\.eml$/m);
    const listing = execFileSync("python3", [
      "-c",
      "import sys, zipfile\nfor i in zipfile.ZipFile(sys.argv[1]).infolist(): print(i.filename, list(i.date_time))",
      target,
    ]).toString();
    expect(listing).toBe(
      [
        "INBOX/ [1980, 1, 1, 0, 0, 0]",
        "INBOX/cur/1.eml [2024, 5, 17, 23, 30, 10]",
        "Entwürfe/cur/2.eml [1980, 1, 1, 0, 0, 0]",
        "Inbox.mbox [2024, 5, 17, 23, 30, 10]",
        "",
      ].join("\n"),
    );
    expect(execFileSync("unzip", ["-p", target, "Inbox.mbox"]).toString()).toBe("From a\nFrom b\n");
    expect(execFileSync("bsdtar", ["-tf", target]).toString().split("\n").filter(Boolean)).toHaveLength(4);
  });
});
