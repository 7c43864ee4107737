// The page side of bench/responsive, built into one script and run in the
// real GTK shell's page: two first synchronisations of the same Inbox
// through the real engine, store and channel, one parsing on the page's main
// thread and one in the app's own ingest workers, each timed by a
// requestAnimationFrame loop and by a loop of message-port ticks that shows
// the page's own longest task (WebKitGTK reports no long-task entries).
import type { MailAccount } from "../../web/src/lib/accounts/account";
import { MailEngine } from "../../web/src/lib/engine/mailEngine";
import { ingestMessage } from "../../web/src/lib/mime/ingest";
import { IngestPool, poolSize, type IngestPort } from "../../web/src/lib/mime/ingestPool";
import { bridgeSockets } from "../../web/src/lib/net";
import { bridgeFiles } from "../../web/src/lib/store/fileApi";
import { MailStore } from "../../web/src/lib/store/mailStore";
import { bridgeSql } from "../../web/src/lib/store/sqlApi";
import { attribute, startTrace, stopTrace, tracedFiles, tracedPort, tracedSockets, tracedSql, type GapReport } from "./trace";

interface Config {
  host: string;
  port: number;
  user: string;
  address: string;
  password: string;
  pin: string;
  count: number;
  /** Note what runs inside the long tasks (slows the page a little). */
  trace?: boolean;
  /** Only the sync with the ingest workers. */
  workersOnly?: boolean;
}

declare const RESPONSIVE: Config;

interface Watch {
  longest: number;
  p95: number;
  frames: number;
  /** The longest gap between two back-to-back ticks on the page's main thread: its longest task. */
  longestTask: number;
  /** Gaps of 50 ms and over between ticks. */
  tasksOver50: number;
  /** When the watch began and ended, ms since 1970. */
  from: number;
  to: number;
  /** The tasks of 50 ms and more: start (ms since 1970) and length. */
  long: [number, number][];
  /** With the trace switch: what ran in the tasks of 50 ms and more. */
  trace?: GapReport;
}

const sortedStats = (gaps: number[]) => {
  const sorted = [...gaps].sort((a, b) => a - b);
  return { longest: sorted.at(-1) ?? 0, p95: sorted[Math.floor(sorted.length * 0.95)] ?? 0 };
};

/**
 * Frame gaps, and the main thread's tasks, from now until `stop` is called.
 * A frame waits for the compositor and the shell's own main thread as well;
 * the tasks come from a message port that posts to itself, so a gap between
 * two of its ticks is a task (or tasks) that held the page's main thread.
 */
function watchFrames(): () => Watch {
  const from = performance.timeOrigin + performance.now();
  const gaps: number[] = [];
  let last = performance.now();
  let on = true;
  const tick = (t: number) => {
    gaps.push(t - last);
    last = t;
    if (on) requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  const ticks = new MessageChannel();
  let lastTick = performance.now();
  let longestTask = 0;
  let tasksOver50 = 0;
  const long: [number, number][] = [];
  ticks.port1.onmessage = () => {
    const now = performance.now();
    longestTask = Math.max(longestTask, now - lastTick);
    if (now - lastTick >= 50) {
      tasksOver50++;
      long.push([lastTick, now - lastTick]);
    }
    lastTick = now;
    if (on) ticks.port2.postMessage(0);
  };
  ticks.port2.postMessage(0);
  return () => {
    on = false;
    ticks.port1.close();
    const trace = RESPONSIVE.trace ? attribute(long) : undefined;
    const epoch = long.map(([t, ms]): [number, number] => [performance.timeOrigin + t, ms]);
    const to = performance.timeOrigin + performance.now();
    return { ...sortedStats(gaps), frames: gaps.length, longestTask, tasksOver50, from, to, long: epoch, ...(trace ? { trace } : {}) };
  };
}

/** The app's own ingest worker, found by name in its entry script. */
async function appWorker(): Promise<string> {
  const entry = [...document.scripts].find((s) => s.src.includes("/assets/"))?.src;
  const name = entry ? /ingestWorker-[\w-]+\.js/.exec(await (await fetch(entry)).text())?.[0] : undefined;
  if (!name) throw new Error("the app's ingest worker was not found");
  return `/assets/${name}`;
}

async function firstSync(id: string, store: MailStore) {
  const c = RESPONSIVE;
  const engine = new MailEngine({
    store,
    sockets: c.trace ? tracedSockets(bridgeSockets) : bridgeSockets,
    secrets: { get: async () => c.password, set: async () => {}, delete: async () => {} },
  });
  const account: MailAccount = {
    id, kind: "imap", address: c.address, name: "Bench", label: null,
    imap: { host: c.host, port: c.port, security: "tls", username: c.user },
    smtp: null, pin: c.pin, offline: "all", colour: "#2b6ea3", sentCopy: false, every: 5, created: Date.now(),
  };
  await store.saveAccount(account as MailAccount & { id: string });
  if (c.trace) startTrace();
  const stop = watchFrames();
  const start = performance.now();
  const result = await engine.sync(account);
  const seconds = (performance.now() - start) / 1000;
  stopTrace();
  const frames = stop();
  const [{ n }] = await store.sql.query<{ n: number }>("select count(*) as n from messages where account = ?", [id]);
  if (result.errors.length > 0 || n !== c.count) throw new Error(`${id} stored ${n} of ${c.count}: ${JSON.stringify(result.errors)}`);
  return { seconds, perSecond: n / seconds, ...frames };
}

async function run() {
  const trace = RESPONSIVE.trace === true;
  const store = new MailStore(trace ? tracedSql(bridgeSql) : bridgeSql, trace ? tracedFiles(bridgeFiles) : bridgeFiles);
  await store.init();
  store.ingest = ingestMessage;
  // The frame gaps of the idle page, for comparison, once the app's own start is over.
  await new Promise((r) => setTimeout(r, 4000));
  const stopIdle = watchFrames();
  await new Promise((r) => setTimeout(r, 2000));
  const idle = stopIdle();
  const mainThread = RESPONSIVE.workersOnly ? null : await firstSync("responsive-main", store);
  const url = await appWorker();
  const size = poolSize(navigator.hardwareConcurrency);
  const port = () => new Worker(url, { type: "module", name: "ingest" }) as unknown as IngestPort;
  const pool = new IngestPool(trace ? () => tracedPort(port()) : port, size);
  store.ingest = pool.ingest;
  const workers = await firstSync("responsive-workers", store);
  pool.close();
  return { count: RESPONSIVE.count, workers: size, idle, mainThread, inWorkers: workers };
}

(window as { __responsive?: Promise<unknown> }).__responsive = run();
