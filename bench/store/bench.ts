// Stores generated messages through the test host with putFetched, then times
// list (plain, conversations, a deep page through the cursor) and searches of
// one and three words; notmuch (the peer) indexes and lists the same messages
// in the same run. Run through ./run.
import { spawn, spawnSync } from "node:child_process";
import { createInterface } from "node:readline";
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startHost } from "../../web/test/host";
import { createShellGlobal } from "../../web/src/lib/bridge/transport";
import { httpShell } from "../lib/httpShell";
import { MailStore } from "../../web/src/lib/store/mailStore";
import { bridgeSql } from "../../web/src/lib/store/sqlApi";
import { bridgeFiles } from "../../web/src/lib/store/fileApi";
import type { FetchedItem, ListQuery } from "../../web/src/lib/store/types";
import { ingestMessage } from "../../web/src/lib/mime/ingest";
import { threadIngestPool } from "../lib/ingestThreads";
import { message, pick, random, vocabulary } from "./generate";

const count = Number(process.argv[2]) || 100_000;
const rounds = Number(process.argv[3]) || 50;
const json = process.argv.includes("--json");
const viaFetch = process.argv.includes("--fetch");
const workersAt = process.argv.indexOf("--workers");
const workers = workersAt > 0 ? Number(process.argv[workersAt + 1]) : 4;
const PEER_PYTHON = "/usr/bin/python3";
const withPeer = !process.argv.includes("--no-peer") && existsSync("/usr/bin/notmuch") &&
  spawnSync(PEER_PYTHON, ["-c", "import notmuch2"]).status === 0;

function stats(times: number[]) {
  const sorted = [...times].sort((a, b) => a - b);
  const at = (q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { median: at(0.5), p95: at(0.95) };
}

/** The list's timings, and the peer's for the same list (`name`) in rounds taken one after the other with ours. */
async function time(query: ListQuery, store: MailStore, peer: Peer | null = null, name?: string) {
  const times: number[] = [];
  const peerTimes: number[] = [];
  let rows = 0;
  let peerRows = 0;
  for (let i = 0; i < rounds + 3; i++) {
    const t = performance.now();
    const got = await store.list(query);
    if (i >= 3) times.push(performance.now() - t);
    rows = got.length;
    if (peer && name) {
      const answer = await peer.ask(name);
      if (i >= 3) peerTimes.push(answer.ms);
      peerRows = answer.rows;
    }
  }
  return { ...stats(times), rows, ...(peer && name ? { peer: { ...stats(peerTimes), rows: peerRows } } : {}) };
}

const host = await startHost();
// The messages of the timed account, also as a Maildir for the peer (flags in the file names).
const peerDir = withPeer ? mkdtempSync(join(tmpdir(), "varnoke-bench-notmuch-")) : null;
if (peerDir) mkdirSync(join(peerDir, "cur"));
try {
  (globalThis as { __VARNOKE_SHELL__?: unknown }).__VARNOKE_SHELL__ = viaFetch
    ? createShellGlobal(host.base, host.token)
    : httpShell(host.port, host.token);
  const store = new MailStore(bridgeSql, bridgeFiles);
  await store.init();
  const account = "bench";
  await store.applyFolders(account, [{ path: "INBOX", name: "INBOX", delimiter: "/" }]);

  const ids: string[] = [];
  const start = Date.UTC(2021, 0, 1);
  const step = (5 * 365 * 86400000) / count;
  const chunk = 500;
  /** Stores `n` generated messages into `into` in calls of 500; answers how many were stored and the messages/s. */
  const storeMany = async (into: string, n: number, maildir: string | null = null) => {
    let stored = 0;
    let storeMs = 0;
    for (let first = 0; first < n; first += chunk) {
      const items: FetchedItem[] = [];
      for (let i = first; i < Math.min(n, first + chunk); i++) {
        const bytes = message(i, start + Math.floor(i * step), ids);
        const flags = random() < 0.7 ? ["\\Seen"] : random() < 0.1 ? ["\\Flagged"] : [];
        items.push({ uid: i + 1, flags, internalDate: null, size: bytes.length, bytes, headersOnly: false });
        if (maildir) writeFileSync(join(maildir, "cur", `${i + 1}.bench:2,${flags.includes("\\Flagged") ? "F" : ""}${flags.includes("\\Seen") ? "S" : ""}`), bytes);
      }
      const t = performance.now();
      stored += (await store.putFetched(into, "INBOX", 1, items)).length;
      storeMs += performance.now() - t;
    }
    return { stored, rate: stored / (storeMs / 1000) };
  };
  // The same road parsed on this thread, in the same run, into an account removed again before the lists.
  const sample = Math.min(count, 5000);
  store.ingest = ingestMessage;
  await store.applyFolders("one-thread", [{ path: "INBOX", name: "INBOX", delimiter: "/" }]);
  const oneThread = await storeMany("one-thread", sample);
  await store.removeAccount("one-thread");
  const pool = workers > 0 ? threadIngestPool(workers) : null;
  store.ingest = pool?.ingest ?? ingestMessage;
  const { stored, rate } = await storeMany(account, count, peerDir);
  pool?.close();

  const [deep] = await bridgeSql.query<{ date: number; id: number }>(
    "select date, id from messages where account = ? order by date desc, id desc limit 1 offset ?",
    [account, Math.floor(count / 2)],
  );
  const base: ListQuery = { account, folder: "INBOX", limit: 100 };
  const one = pick(vocabulary);
  const three = `${pick(vocabulary)} ${pick(vocabulary)} ${pick(vocabulary)}`;
  const prefix = (words: string) => words.split(" ").map((w) => `${w}*`).join(" and ");
  const peer = peerDir ? await startPeer(peerDir, {
    listNewest: ["messages", "*"],
    listConversations: ["threads", "*"],
    searchOneWord: ["messages", prefix(one)],
    searchThreeWords: ["messages", prefix(three)],
    unreadConversations: ["threads", "tag:unread"],
    starredConversations: ["threads", "tag:flagged"],
  }) : null;
  const figures = {
    messages: stored,
    storePerSecond: Math.round(rate),
    listNewest: await time(base, store, peer, "listNewest"),
    listConversations: await time({ ...base, conversations: true }, store, peer, "listConversations"),
    listDeepPage: await time({ ...base, before: deep }, store),
    searchOneWord: await time({ ...base, folder: undefined, search: one }, store, peer, "searchOneWord"),
    searchThreeWords: await time({ ...base, folder: undefined, search: three }, store, peer, "searchThreeWords"),
    unreadConversations: await time({ ...base, conversations: true, unread: true }, store, peer, "unreadConversations"),
    starredConversations: await time({ ...base, conversations: true, flagged: true }, store, peer, "starredConversations"),
    oneThreadPerSecond: Math.round(oneThread.rate),
    workers,
    peerIndex: peer?.index ?? null,
  };
  peer?.close();
  if (json) {
    console.log(JSON.stringify(figures));
  } else {
    const ms = (s: { median: number; p95: number; rows: number }) =>
      `median ${s.median.toFixed(2)} ms, p95 ${s.p95.toFixed(2)} ms (${s.rows} rows)`;
    console.log(`client: ${viaFetch ? "the page's transport over Node's fetch" : "node:http with kept-alive connections"}`);
    console.log(`store: ${stored} messages with putFetched, ${figures.storePerSecond} messages/s with ${workers} ingest workers`);
    console.log(`store, parsed on this thread: ${oneThread.stored} messages, ${figures.oneThreadPerSecond} messages/s (workers: ${(rate / oneThread.rate).toFixed(2)}x)`);
    const beside = (o: Timing & { peer?: Timing }) =>
      o.peer ? `; notmuch ${ms(o.peer)}, ${(o.median / o.peer.median).toFixed(2)}x notmuch's median` : "";
    if (figures.peerIndex) {
      const { messages, indexSeconds } = figures.peerIndex;
      const peerRate = messages / indexSeconds;
      console.log(`notmuch new: ${messages} messages in ${indexSeconds.toFixed(1)} s, ${peerRate.toFixed(0)} messages/s (store: ${(rate / peerRate).toFixed(2)}x notmuch's rate)`);
    }
    console.log(`list newest 100: ${ms(figures.listNewest)}${beside(figures.listNewest)}`);
    console.log(`list newest 100 conversations: ${ms(figures.listConversations)}${beside(figures.listConversations)}`);
    console.log(`list 100 at row ${Math.floor(count / 2)} through the cursor: ${ms(figures.listDeepPage)}`);
    console.log(`search one word "${one}": ${ms(figures.searchOneWord)}${beside(figures.searchOneWord)}`);
    console.log(`search three words "${three}": ${ms(figures.searchThreeWords)}${beside(figures.searchThreeWords)}`);
    console.log(`list unread conversations: ${ms(figures.unreadConversations)}${beside(figures.unreadConversations)}`);
    console.log(`list starred conversations: ${ms(figures.starredConversations)}${beside(figures.starredConversations)}`);
  }
} finally {
  await host.stop();
  if (peerDir) rmSync(peerDir, { recursive: true, force: true });
}


interface Timing { median: number; p95: number; rows: number }

/** notmuch over the same Maildir (see peer.py): indexed once, then asked for one list at a time. */
interface Peer {
  index: { indexSeconds: number; messages: number };
  ask(name: string): Promise<{ ms: number; rows: number }>;
  close(): void;
}

async function startPeer(maildir: string, queries: Record<string, [string, string]>): Promise<Peer> {
  const child = spawn(PEER_PYTHON, [join(import.meta.dirname, "peer.py"), maildir, JSON.stringify(queries)], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  const lines = createInterface({ input: child.stdout! });
  const waiting: ((line: string) => void)[] = [];
  const ready: string[] = [];
  lines.on("line", (line) => (waiting.length > 0 ? waiting.shift()!(line) : ready.push(line)));
  const ended = new Promise<never>((_, reject) => child.once("exit", (code) => reject(new Error(`the notmuch peer ended (exit ${code})`))));
  ended.catch(() => undefined);
  const next = () => Promise.race([ended, new Promise<string>((r) => (ready.length > 0 ? r(ready.shift()!) : waiting.push(r)))]);
  const index = JSON.parse(await next()) as Peer["index"];
  return {
    index,
    async ask(name) {
      child.stdin!.write(`${name}\n`);
      return JSON.parse(await next());
    },
    close() {
      child.stdin!.end();
    },
  };
}
