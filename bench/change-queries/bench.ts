// The SQL a change costs with the loaders of ten screens mounted: one sync
// pass that brings one new message into one folder, announced the way the
// controller announces it, against a store of real messages in the test
// host. "Every loader" is what a single change counter did (each change ran
// every loader again); "scoped" is what the change events do now (only the
// loaders whose keys the change touches). Run through ./run.
import { startHost } from "../../web/test/host";
import { httpShell } from "../lib/httpShell";
import { localAccount, type MailAccount } from "../../web/src/lib/accounts/account";
import { AppController } from "../../web/src/lib/controller/appController";
import { scope, touches, type Change, type ScopeKey } from "../../web/src/lib/controller/changes";
import { placeholderEngine } from "../../web/src/lib/controller/testing/placeholderEngine";
import { emptyResult } from "../../web/src/lib/engine/result";
import { MailStore } from "../../web/src/lib/store/mailStore";
import { kvGet } from "../../web/src/lib/store/kv";
import { bridgeSql, type SqlApi } from "../../web/src/lib/store/sqlApi";
import { bridgeFiles } from "../../web/src/lib/store/fileApi";
import type { FetchedItem } from "../../web/src/lib/store/types";

const count = Number(process.argv[2]) || 20_000;
const json = process.argv.includes("--json");

function message(i: number, folder: string): Uint8Array {
  const lines = [
    `From: Sender ${i % 97} <s${i % 97}@bench.test>`,
    `To: me@bench.test`,
    `Subject: report ${i} of ${folder}`,
    `Message-ID: <c${i}-${folder}@bench.test>`,
    `Date: ${new Date(Date.UTC(2024, 0, 1) + i * 60000).toUTCString()}`,
    "Content-Type: text/plain; charset=utf-8",
    "",
    `Body of message ${i}, quarterly figures and the plan.`,
    "",
  ];
  return new TextEncoder().encode(lines.join("\r\n"));
}

function items(from: number, n: number, folder: string): FetchedItem[] {
  return Array.from({ length: n }, (_, k) => {
    const bytes = message(from + k, folder);
    return { uid: from + k + 1, flags: k % 3 ? ["\\Seen"] : [], internalDate: null, size: bytes.length, bytes, headersOnly: false };
  });
}

/** SQL calls through `sql`, counted. */
function counted(sql: SqlApi) {
  const counter = { calls: 0 };
  const api: SqlApi = {
    exec: (s, p) => (counter.calls++, sql.exec(s, p)),
    query: (s, p) => (counter.calls++, sql.query(s, p)),
    batch: (s) => (counter.calls++, sql.batch(s)),
  };
  return { counter, api };
}

function remote(id: string): MailAccount {
  return { ...localAccount(0), id, kind: "imap", address: `${id}@bench.test`, imap: { host: "h", port: 993, security: "tls", username: id } };
}

const host = await startHost();
try {
  (globalThis as { __VARNOKE_SHELL__?: unknown }).__VARNOKE_SHELL__ = httpShell(host.port, host.token);
  const writer = new MailStore(bridgeSql, bridgeFiles);
  await writer.init();
  const folders = ["INBOX", "Archive", "Sent"];
  for (const id of ["a", "b"]) {
    await writer.saveAccount(remote(id));
    await writer.applyFolders(id, folders.map((path) => ({ path, name: path, delimiter: "/" })));
  }
  const per = Math.floor(count / 6);
  for (const id of ["a", "b"]) {
    for (const f of folders) for (let at = 0; at < per; at += 500) await writer.putFetched(id, f, 1, items(at, Math.min(500, per - at), f));
  }
  const [someone] = await bridgeSql.query<{ id: number }>("select id from messages where account = 'a' and folder = 'INBOX' limit 1");

  const { counter, api } = counted(bridgeSql);
  const reader = new MailStore(api, bridgeFiles);
  /** The loaders of ten screens: what each reads, and the store calls it makes. */
  const loaders: [string, ScopeKey[], () => Promise<unknown>][] = [
    ["account list", [scope.accounts()], () => reader.accounts()],
    ["sidebar of a", [scope.account("a")], () => reader.folders("a")],
    ["sidebar of b", [scope.account("b")], () => reader.folders("b")],
    ["list of a/INBOX", [scope.folder("a", "INBOX")], () => reader.list({ account: "a", folder: "INBOX", limit: 100 })],
    ["list of a/Archive", [scope.folder("a", "Archive")], () => reader.list({ account: "a", folder: "Archive", limit: 100 })],
    ["list of b/INBOX", [scope.folder("b", "INBOX")], () => reader.list({ account: "b", folder: "INBOX", limit: 100 })],
    ["search in every folder", [scope.folder()], () => reader.list({ search: "quarterly", limit: 100 })],
    [
      "reader of one message",
      [scope.message(someone.id)],
      async () => {
        const row = await reader.get(someone.id);
        if (row) await reader.thread(row);
      },
    ],
    ["outbox of a", [scope.outbox("a")], () => reader.outgoing("a")],
    ["settings", [scope.settings("prefs")], () => kvGet(api, "prefs")],
  ];

  let next = per;
  const controller = new AppController({
    store: writer,
    engine: (deps) => ({
      ...placeholderEngine(deps),
      // One new message in a/INBOX, stored for real; the pass reports the folder it changed.
      sync: async (account) => {
        await writer.putFetched(account.id, "INBOX", 1, items(next++, 1, "INBOX"));
        return { ...emptyResult(account.id), added: 1, newInInbox: 1, changed: ["INBOX"] };
      },
    }),
    events: new EventTarget(),
    online: () => true,
    shell: { quitHook: async () => null, quitNow: async () => null, notify: async () => null },
  });

  async function measure(scoped: boolean) {
    const changes: Change[] = [];
    const off = controller.subscribe((change) => changes.push(change ?? []));
    await controller.sync((await writer.account<MailAccount>("a"))!);
    off();
    counter.calls = 0;
    const ran = new Set<string>();
    const started = performance.now();
    for (const change of changes) {
      for (const [name, reads, load] of loaders) {
        if (scoped && !touches(reads, change)) continue;
        ran.add(name);
        await load();
      }
    }
    return { changes: changes.length, queries: counter.calls, ms: performance.now() - started, loaders: [...ran] };
  }
  for (const [, , load] of loaders) await load(); // warm the statement cache
  const before = await measure(false);
  const after = await measure(true);
  controller.stop();
  const figures = { messages: count, before, after, ratio: before.queries / Math.max(1, after.queries) };
  if (json) {
    console.log(JSON.stringify(figures));
  } else {
    console.log(`store: ${per * 6} messages in 2 accounts x 3 folders; 10 screens' loaders mounted`);
    console.log(`one sync pass, one new message in a/INBOX: ${before.changes} change events`);
    console.log(`every loader on every change: ${before.queries} queries, ${before.ms.toFixed(1)} ms (${before.loaders.length} loaders)`);
    console.log(`scoped change events:         ${after.queries} queries, ${after.ms.toFixed(1)} ms (${after.loaders.join(", ")})`);
    console.log(`ratio: ${figures.ratio.toFixed(1)}x fewer queries`);
  }
} finally {
  await host.stop();
}
