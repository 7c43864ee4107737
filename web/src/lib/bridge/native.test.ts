import { afterEach, describe, expect, it } from "vitest";
import { DesktopRequiredError, NativeBridge, encodeHeader, isDesktop, shellGlobal, toBytes } from "./native";
import type { InvokeOptions, ShellGlobal } from "./transport";

interface Call {
  command: string;
  args: unknown;
  options?: InvokeOptions;
}

type Holder = { __VARNOKE_SHELL__?: ShellGlobal };

/** Installs a shell global that answers null and remembers every call. */
function recordCalls(): Call[] {
  const calls: Call[] = [];
  (globalThis as Holder).__VARNOKE_SHELL__ = {
    invoke: async (command, args, options) => {
      calls.push({ command, args, options });
      return null;
    },
  };
  return calls;
}

afterEach(() => {
  delete (globalThis as Holder).__VARNOKE_SHELL__;
});

type Method = keyof typeof NativeBridge;

/** Arguments that every method accepts. */
const sampleArgs: Record<Method, unknown[]> = {
  netConnect: ["h", 1, true, null],
  netStartTls: [1, null],
  netRead: [1],
  netWrite: [1, new Uint8Array(1)],
  netClose: [1],
  dbExec: ["select 1"],
  dbQuery: ["select 1"],
  dbBatch: [[]],
  filePut: ["a", new Uint8Array(1)],
  fileGet: ["a"],
  fileDelete: ["a"],
  fileRename: ["a", "b"],
  fileUsage: [],
  secretSet: ["k", "v"],
  secretGet: ["k"],
  secretDelete: ["k"],
  oauthListen: [],
  oauthWait: [1],
  oauthCancel: [1],
  openUrl: ["https://example.org/"],
  notify: ["t", "b"],
  importPick: ["mbox"],
  importRead: [1, "a"],
  importClose: [1],
  exportBegin: ["zip", "n"],
  exportAdd: [1, "a", new Uint8Array(1)],
  exportDir: [1, "a"],
  exportFinish: [1],
  saveFile: ["n", new Uint8Array(1)],
  openFile: ["n", new Uint8Array(1)],
  dataFolder: [],
  revealData: [],
  handoffTake: [],
  handoffRead: [1],
  integration: [],
  integrationSet: ["mail", true],
  printPage: [],
  quitHook: [true],
  quitNow: [],
  appVersion: [],
  updateCheck: [],
  updateInstall: [],
  updateRestart: [],
};

function call(method: Method): unknown {
  return (NativeBridge[method] as (...a: unknown[]) => unknown)(...sampleArgs[method]);
}

const RAW_RESULT: Method[] = ["netRead", "fileGet", "importRead", "handoffRead"];

describe("toBytes", () => {
  it("keeps a byte array as it is", () => {
    const bytes = new Uint8Array([1, 2, 3]);
    expect(toBytes(bytes)).toBe(bytes);
  });

  it.each<[string, unknown, number[]]>([
    ["an ArrayBuffer", new Uint8Array([7, 8, 9]).buffer, [7, 8, 9]],
    ["a view over part of a buffer", new DataView(new Uint8Array([0, 1, 2, 3, 4]).buffer, 1, 3), [1, 2, 3]],
    ["a typed array of wider elements", new Uint16Array([0x0201]), [1, 2]],
    ["an array of numbers", [0, 127, 255], [0, 127, 255]],
    ["an empty array", [], []],
  ])("converts %s", (_name, value, expected) => {
    const out = toBytes(value);
    expect(out).toBeInstanceOf(Uint8Array);
    expect(Array.from(out)).toEqual(expected);
  });

  it.each<[string, unknown]>([
    ["null", null],
    ["undefined", undefined],
    ["a string", "abc"],
    ["a number", 5],
    ["an object", { length: 2, 0: 1, 1: 2 }],
    ["an array with a non-number", [1, "2"]],
  ])("turns %s into an empty byte array", (_name, value) => {
    const out = toBytes(value);
    expect(out).toBeInstanceOf(Uint8Array);
    expect(out.length).toBe(0);
  });
});

describe("encodeHeader", () => {
  it.each<[unknown, string]>([
    ["plain-Name_1.eml", "plain-Name_1.eml"],
    ["-_.!~*'()", "-_.!~*'()"],
    ["a b", "a%20b"],
    ["a/b/", "a%2Fb%2F"],
    ["100%", "100%25"],
    ["%41", "%2541"],
    ["#1", "%231"],
    ["Ünï", "%C3%9Cn%C3%AF"],
    ["日本", "%E6%97%A5%E6%9C%AC"],
    ["😀", "%F0%9F%98%80"],
    [42, "42"],
    [0, "0"],
  ])("encodes %j as %s", (value, expected) => {
    expect(encodeHeader(value)).toBe(expected);
  });

  it.each<[string, string]>([
    ["a lone high surrogate", "a\uD800b"],
    ["a lone low surrogate", "\uDC00"],
    ["a high surrogate at the end", "x\uD83D"],
  ])("replaces %s by U+FFFD instead of throwing", (_name, value) => {
    expect(encodeHeader(value)).toContain("%EF%BF%BD");
  });
});

describe("outside the shell", () => {
  it("has no shell global", () => {
    expect(isDesktop()).toBe(false);
    expect(() => shellGlobal()).toThrow(DesktopRequiredError);
  });

  const syncMethods = (Object.keys(sampleArgs) as Method[]).filter((m) => !RAW_RESULT.includes(m));

  it.each(syncMethods)("%s throws DesktopRequiredError from the call itself", (method) => {
    expect(() => call(method)).toThrow(new DesktopRequiredError().message);
    let thrown: unknown;
    try {
      call(method);
    } catch (e) {
      thrown = e;
    }
    expect(thrown).toBeInstanceOf(DesktopRequiredError);
    expect((thrown as Error).message).toBe("This page needs the Varnoke Mail & Calendar app.");
  });

  it.each(RAW_RESULT)("%s returns a promise rejected with DesktopRequiredError", async (method) => {
    const result = call(method);
    expect(result).toBeInstanceOf(Promise);
    await expect(result).rejects.toBeInstanceOf(DesktopRequiredError);
  });
});

describe("inside the shell", () => {
  it("sends each method to its command, export_add serving two methods", async () => {
    const calls = recordCalls();
    expect(isDesktop()).toBe(true);
    for (const method of Object.keys(sampleArgs) as Method[]) await call(method);
    expect(new Set(calls.map((c) => c.command))).toEqual(
      new Set([
        "net_connect", "net_starttls", "net_read", "net_write", "net_close",
        "db_exec", "db_query", "db_batch",
        "file_put", "file_get", "file_delete", "file_rename", "file_usage",
        "secret_set", "secret_get", "secret_delete",
        "oauth_listen", "oauth_wait", "oauth_cancel",
        "open_url", "notify",
        "import_pick", "import_read", "import_close",
        "export_begin", "export_add", "export_finish",
        "save_file", "open_file", "data_folder", "reveal_data",
        "handoff_take", "handoff_read",
        "integration", "integration_set",
        "print_page", "quit_hook", "quit_now", "app_version",
        "update_check", "update_install", "update_restart",
      ]),
    );
    expect(Object.keys(NativeBridge).sort()).toEqual(Object.keys(sampleArgs).sort());
  });

  it("passes a raw result through toBytes", async () => {
    (globalThis as Holder).__VARNOKE_SHELL__ = { invoke: async () => "not bytes" };
    const out = await NativeBridge.fileGet("a");
    expect(out).toBeInstanceOf(Uint8Array);
    expect(out.length).toBe(0);
  });

  it.each<[string, () => unknown, Call]>([
    [
      "exportDir adds the closing slash",
      () => NativeBridge.exportDir(7, "a/b"),
      { command: "export_add", args: new Uint8Array(0), options: { headers: { "x-handle": "7", "x-path": "a%2Fb%2F" } } },
    ],
    [
      "exportDir keeps an existing closing slash",
      () => NativeBridge.exportDir(7, "a/b/"),
      { command: "export_add", args: new Uint8Array(0), options: { headers: { "x-handle": "7", "x-path": "a%2Fb%2F" } } },
    ],
    [
      "exportAdd without mtime",
      () => NativeBridge.exportAdd(3, "Inbox/ä 1.eml", new Uint8Array([1, 2])),
      { command: "export_add", args: new Uint8Array([1, 2]), options: { headers: { "x-handle": "3", "x-path": "Inbox%2F%C3%A4%201.eml" } } },
    ],
    [
      "exportAdd with mtime 0",
      () => NativeBridge.exportAdd(3, "a", new Uint8Array([1]), 0),
      { command: "export_add", args: new Uint8Array([1]), options: { headers: { "x-handle": "3", "x-path": "a" } } },
    ],
    [
      "exportAdd with a fractional mtime",
      () => NativeBridge.exportAdd(3, "a", new Uint8Array([1]), 1700000000.9),
      { command: "export_add", args: new Uint8Array([1]), options: { headers: { "x-handle": "3", "x-path": "a", "x-mtime": "1700000000" } } },
    ],
    [
      "exportAdd of a piece that more follow",
      () => NativeBridge.exportAdd(3, "Inbox", new Uint8Array([1]), undefined, true),
      { command: "export_add", args: new Uint8Array([1]), options: { headers: { "x-handle": "3", "x-path": "Inbox", "x-more": "1" } } },
    ],
    [
      "importRead of a range",
      () => NativeBridge.importRead(2, "Inbox", { offset: 0, length: 1048576 }),
      { command: "import_read", args: { token: 2, path: "Inbox", offset: 0, length: 1048576 }, options: undefined },
    ],
    [
      "importRead of the whole file sends no range",
      () => NativeBridge.importRead(2, "Inbox"),
      { command: "import_read", args: { token: 2, path: "Inbox" }, options: undefined },
    ],
    [
      "netWrite",
      () => NativeBridge.netWrite(12, new Uint8Array([9])),
      { command: "net_write", args: new Uint8Array([9]), options: { headers: { "x-id": "12" } } },
    ],
    [
      "filePut",
      () => NativeBridge.filePut("a b/#1%.eml", new Uint8Array([5])),
      { command: "file_put", args: new Uint8Array([5]), options: { headers: { "x-path": "a%20b%2F%231%25.eml" } } },
    ],
    [
      "saveFile",
      () => NativeBridge.saveFile("Rechnung ü.pdf", new Uint8Array([1])),
      { command: "save_file", args: new Uint8Array([1]), options: { headers: { "x-name": "Rechnung%20%C3%BC.pdf" } } },
    ],
    [
      "dbBatch sends a missing params as an empty array",
      () => NativeBridge.dbBatch([{ sql: "a" }, { sql: "b", params: [1] }]),
      { command: "db_batch", args: { statements: [{ sql: "a", params: [] }, { sql: "b", params: [1] }] }, options: undefined },
    ],
    [
      "netRead without max sends no max",
      () => NativeBridge.netRead(4),
      { command: "net_read", args: { id: 4 }, options: undefined },
    ],
  ])("%s", async (_name, run, expected) => {
    const calls = recordCalls();
    await run();
    expect(calls).toEqual([expected]);
  });
});
