// The store's lists with earlier code beside the current code, on copies of
// one database made by corpus.ts, calls alternating so that both see the same
// load; with --peer, notmuch over the corpus' Maildir in the same rounds:
//   bench/store/compare CORPUS OLD_TREE [--old-host BIN] [--rounds N] [--only NAME] [--peer]
// OLD_TREE holds the earlier web/src and web/test (`git archive COMMIT web/src
// web/test | tar -x -C OLD_TREE`, with OLD_TREE/web/node_modules linked to
// web/node_modules); BIN is the earlier test host (default: the current one).
// Every list is checked to give the same rows, in the same order, both ways.
import { copyFileSync, existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { hostBinary, startHost } from "../../web/test/host";
import { httpShell } from "../../web/test/httpShell";
import { MailStore as NewStore } from "../../web/src/lib/store/mailStore";
import type { ListQuery } from "../../web/src/lib/store/types";
import type { SqlApi } from "../../web/src/lib/store/sqlApi";
import type { FileApi } from "../../web/src/lib/store/fileApi";

const args = process.argv.slice(2);
const option = (name: string) => (args.includes(name) ? args[args.indexOf(name) + 1] : undefined);
const valued = ["--old-host", "--rounds", "--only"];
const [corpus, oldTree] = args.filter((a, i) => !a.startsWith("--") && !valued.includes(args[i - 1]));
if (!corpus || !oldTree) throw new Error("usage: compare CORPUS OLD_TREE [--old-host BIN] [--rounds N] [--only NAME] [--peer]");
const rounds = Number(option("--rounds") ?? 30);
const only = option("--only");
const withPeer = args.includes("--peer");
const newHost = hostBinary();
const oldHost = resolve(option("--old-host") ?? newHost);
const words = JSON.parse(readFileSync(join(corpus, "words.json"), "utf8")) as { one: string; three: string };
const { MailStore: OldStore } = (await import(resolve(oldTree, "web/src/lib/store/mailStore.ts"))) as { MailStore: typeof NewStore };

async function startPeer(maildir: string, queries: Record<string, [string, string]>) {
  const child = spawn("/usr/bin/python3", [join(import.meta.dirname, "peer.py"), maildir, JSON.stringify(queries)], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout! });
  const waiting: ((l: string) => void)[] = [];
  const ready: string[] = [];
  lines.on("line", (l) => (waiting.length ? waiting.shift()!(l) : ready.push(l)));
  const next = () => new Promise<string>((r) => (ready.length ? r(ready.shift()!) : waiting.push(r)));
  const index = JSON.parse(await next()) as { indexSeconds: number; messages: number };
  return {
    index,
    ask: async (name: string) => {
      child.stdin!.write(name + "\n");
      return JSON.parse(await next()) as { ms: number; rows: number };
    },
    close: () => child.stdin!.end(),
  };
}
function copyData(): string {
  const d = mkdtempSync(join(tmpdir(), "w16q-cmp-"));
  for (const f of ["index.sqlite", "index.sqlite-wal", "index.sqlite-shm"]) {
    if (existsSync(join(corpus, "data", f))) copyFileSync(join(corpus, "data", f), join(d, f));
  }
  return d;
}

/** The SqlApi of one host (each store talks to its own). */
function sqlOver(port: number, token: string): SqlApi {
  const shell = httpShell(port, token);
  return {
    exec: (sql, params = []) => shell.invoke("db_exec", { sql, params }) as ReturnType<SqlApi["exec"]>,
    query: (sql, params = []) => shell.invoke("db_query", { sql, params }) as ReturnType<SqlApi["query"]>,
    batch: (statements) =>
      shell.invoke("db_batch", { statements: statements.map((s) => ({ sql: s.sql, params: s.params ?? [] })) }) as ReturnType<SqlApi["batch"]>,
  } as SqlApi;
}
// Lists read no message files.
const noFiles = {} as FileApi;

const dOld = copyData();
const dNew = copyData();
process.env.VARNOKE_HOST = oldHost;
const hOld = await startHost([], {}, undefined, { data: dOld });
process.env.VARNOKE_HOST = newHost;
const hNew = await startHost([], {}, undefined, { data: dNew });
console.log(`old: ${oldTree} on ${oldHost}; new: this tree on ${newHost}; ${rounds} rounds, alternating`);
try {
  const sOld = new OldStore(sqlOver(hOld.port, hOld.token), noFiles);
  const sNew = new NewStore(sqlOver(hNew.port, hNew.token), noFiles);
  await sOld.init();
  await sNew.init();
  const [deep] = await sNew.sql.query<{ date: number; id: number }>(
    "select date, id from messages where account = 'bench' order by date desc, id desc limit 1 offset (select count(*) / 2 from messages)",
  );
  const base: ListQuery = { account: "bench", folder: "INBOX", limit: 100 };
  const queries: [string, ListQuery][] = [
    ["newest", base],
    ["conversations", { ...base, conversations: true }],
    ["deep", { ...base, before: { date: deep.date, id: deep.id } }],
    ["one word", { ...base, folder: undefined, search: words.one }],
    ["three words", { ...base, folder: undefined, search: words.three }],
    // Words of the generated vocabulary (its seed is fixed): 2,763, 1,409 and 48,820 matches of
    // 100,000, the first two prefixes of many words; the quick filter passes three rows in ten.
    ["two words", { ...base, folder: undefined, search: "delinelpo dei" }],
    ["two words 2", { ...base, folder: undefined, search: "ruv saorde" }],
    ["common prefix", { ...base, folder: undefined, search: "deix" }],
    ["common, offset", { ...base, folder: undefined, search: "deix", limit: 50, offset: 200 }],
    ["one word unread", { ...base, folder: undefined, search: words.one, unread: true }],
    ["one word folder", { ...base, search: words.one }],
    ["unread conv", { ...base, conversations: true, unread: true }],
    ["starred conv", { ...base, conversations: true, flagged: true }],
    ["colour conv", { ...base, conversations: true, colour: 0 }],
    ["conv page 2", { ...base, conversations: true, offset: 100 }],
  ];
  const prefix = (w: string) => w.split(" ").map((x) => `${x}*`).join(" and ");
  const peerQueries: Record<string, [string, string]> = {
    newest: ["messages", "*"], conversations: ["threads", "*"], "one word": ["messages", prefix(words.one)],
    "three words": ["messages", prefix(words.three)], "unread conv": ["threads", "tag:unread"], "starred conv": ["threads", "tag:flagged"],
  };
  const peer = withPeer ? await startPeer(join(corpus, "maildir"), peerQueries) : null;
  if (peer) console.log("notmuch new (already indexed):", JSON.stringify(peer.index));
  for (const [name, q] of queries) {
    if (only && !name.includes(only)) continue;
    const to: number[] = [];
    const tp: number[] = [];
    const tn: number[] = [];
    let same = true;
    let rows = 0;
    for (let i = 0; i < rounds + 2; i++) {
      const first = i % 2 === 0;
      const runOld = async () => { const t = performance.now(); const r = await sOld.list(q); if (i >= 2) to.push(performance.now() - t); return r; };
      const runNew = async () => { const t = performance.now(); const r = await sNew.list(q); if (i >= 2) tn.push(performance.now() - t); return r; };
      let o: unknown[];
      if (first) {
        o = await runOld();
        await runNew();
      } else {
        await runNew();
        o = await runOld();
      }
      if (i === 0) {
        const n = await sNew.list(q);
        rows = n.length;
        same = JSON.stringify(o) === JSON.stringify(n);
        if (!same) {
          const oi = (o as { id: number }[]).map((r) => r.id).join(",");
          const ni = n.map((r) => r.id).join(",");
          console.log(`  DIFF ${name}: ids ${oi === ni ? "same" : "differ"} (${o.length} vs ${n.length})`);
        }
      }
      if (peer && peerQueries[name]) { const r = await peer.ask(name); if (i >= 2) tp.push(r.ms); }
    }
    const med = (t: number[]) => [...t].sort((x, y) => x - y)[Math.floor(t.length / 2)];
    const p95 = (t: number[]) => [...t].sort((x, y) => x - y)[Math.min(t.length - 1, Math.floor(t.length * 0.95))];
    const beside = tp.length ? `  notmuch ${med(tp).toFixed(2)} (${p95(tp).toFixed(2)}) old/nm ${(med(to) / med(tp)).toFixed(2)} new/nm ${(med(tn) / med(tp)).toFixed(2)}` : "";
    console.log(`${name.padEnd(18)} old ${med(to).toFixed(2)} (${p95(to).toFixed(2)})  new ${med(tn).toFixed(2)} (${p95(tn).toFixed(2)})  ratio ${(med(tn) / med(to)).toFixed(2)}  rows ${rows} ${same ? "same" : "DIFFERENT"}${beside}`);
  }
  peer?.close();
} finally {
  await hOld.stop();
  await hNew.stop();
  rmSync(dOld, { recursive: true, force: true });
  rmSync(dNew, { recursive: true, force: true });
}
