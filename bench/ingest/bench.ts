// Ingests every message of a Maildir and sanitises 10,000 HTML bodies taken
// from it, printing messages/s and MB/s. Run through ./run.
import { readFileSync } from "node:fs";
import { ingestMessage, parseMime } from "../../web/src/lib/mime/ingest";
import { sanitizeHtml } from "../../web/src/lib/mime/sanitize";
import { threadIngestPool } from "../lib/ingestThreads";
import { maildirFiles } from "../lib/maildir";

const [corpus, countText] = process.argv.slice(2);
const limit = Number(countText) || Infinity;
const messages = maildirFiles(corpus, limit).map((f) => new Uint8Array(readFileSync(f)));
const bytes = messages.reduce((n, m) => n + m.length, 0);
const fetchItem = { uid: 1, flags: [], internalDate: null, size: 0, headersOnly: false };

const mb = (n: number) => n / (1024 * 1024);
let t = performance.now();
let withInvite = 0;
for (const m of messages) {
  const r = await ingestMessage(m, { ...fetchItem, size: m.length });
  if (!r.row.thread_key) throw new Error("no thread key");
  if (r.invite) withInvite++;
}
let secs = (performance.now() - t) / 1000;
console.log(`ingest: ${messages.length} messages, ${mb(bytes).toFixed(1)} MiB in ${secs.toFixed(2)} s`);
console.log(`ingest: ${(messages.length / secs).toFixed(0)} messages/s, ${(mb(bytes) / secs).toFixed(1)} MiB/s`);
const oneThread = messages.length / secs;

// The same messages through the pool of ingest workers, as the store parses them, 32 ahead.
for (const size of [1, 2, 4]) {
  const pool = threadIngestPool(size);
  await Promise.all(Array.from({ length: size * 4 }, () => pool.ingest(messages[0], { ...fetchItem, size: messages[0].length })));
  t = performance.now();
  const ahead: Promise<unknown>[] = [];
  for (let i = 0; i < messages.length; i++) {
    ahead.push(pool.ingest(messages[i], { ...fetchItem, size: messages[i].length }));
    if (ahead.length >= 32) await ahead.shift();
  }
  await Promise.all(ahead);
  secs = (performance.now() - t) / 1000;
  const rate = messages.length / secs;
  console.log(`ingest with ${size} worker${size > 1 ? "s" : ""}: ${rate.toFixed(0)} messages/s (${(rate / oneThread).toFixed(2)}x one thread)`);
  pool.close();
}

const bodies: string[] = [];
for (const m of messages) {
  const parsed = await parseMime(m);
  if (parsed.html) bodies.push(parsed.html);
  if (bodies.length >= 10000) break;
}
if (!bodies.length) throw new Error("the corpus holds no HTML bodies");
const work: string[] = [];
for (let i = 0; work.length < 10000; i++) work.push(bodies[i % bodies.length]);
const htmlBytes = work.reduce((n, h) => n + h.length, 0);
t = performance.now();
let blocked = 0;
for (const h of work) blocked += sanitizeHtml(h).blockedImages;
secs = (performance.now() - t) / 1000;
console.log(`sanitise: ${work.length} HTML bodies (${bodies.length} distinct), ${mb(htmlBytes).toFixed(1)} MiB in ${secs.toFixed(2)} s`);
console.log(`sanitise: ${(mb(htmlBytes) / secs).toFixed(1)} MiB/s, ${(work.length / secs).toFixed(0)} bodies/s, ${blocked} remote pictures held back`);

const hostile = "<a \"".repeat(10) + "<div ".repeat(100000) + "'" + "</span>".repeat(100000) + "<p>".repeat(100000) + "<<&&".repeat(250000);
t = performance.now();
sanitizeHtml(hostile);
secs = (performance.now() - t) / 1000;
console.log(`sanitise hostile: ${mb(hostile.length).toFixed(1)} MiB in ${secs.toFixed(2)} s, ${(mb(hostile.length) / secs).toFixed(1)} MiB/s`);
