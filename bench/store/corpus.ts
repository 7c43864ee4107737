// Stores the benchmark's messages once into a folder that is kept, so that
// list and search code can be compared on one database (see compare.ts):
//   bench/store/corpus DIR [COUNT]
// DIR/data is the test host's data folder, DIR/maildir the same messages for
// notmuch, DIR/words.json the words bench.ts searches for. The messages and
// words are those of bench.ts (the same generator, the same order of draws).
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { startHost } from "../../web/test/host";
import { httpShell } from "../../web/test/httpShell";
import { MailStore } from "../../web/src/lib/store/mailStore";
import { bridgeSql } from "../../web/src/lib/store/sqlApi";
import { bridgeFiles } from "../../web/src/lib/store/fileApi";
import type { FetchedItem } from "../../web/src/lib/store/types";
import { threadIngestPool } from "../lib/ingestThreads";
import { message, pick, random, vocabulary } from "./generate";

const dir = process.argv[2];
const count = Number(process.argv[3]) || 100_000;
if (!dir) throw new Error("usage: corpus DIR [COUNT]");
mkdirSync(join(dir, "data"), { recursive: true });
mkdirSync(join(dir, "maildir", "cur"), { recursive: true });
const host = await startHost([], {}, undefined, { data: join(dir, "data") });
try {
  (globalThis as { __VARNOKE_SHELL__?: unknown }).__VARNOKE_SHELL__ = httpShell(host.port, host.token);
  const store = new MailStore(bridgeSql, bridgeFiles);
  await store.init();
  await store.applyFolders("bench", [{ path: "INBOX", name: "INBOX", delimiter: "/" }]);
  const ids: string[] = [];
  const start = Date.UTC(2021, 0, 1);
  const step = (5 * 365 * 86400000) / count;
  const sample = Math.min(count, 5000);
  // bench.ts first stores a sample into another account: its draws are made here too, so the words match.
  for (let i = 0; i < sample; i++) {
    message(i, start + Math.floor(i * step), ids);
    if (random() >= 0.7) random();
  }
  const pool = threadIngestPool(4);
  store.ingest = pool.ingest;
  for (let first = 0; first < count; first += 500) {
    const items: FetchedItem[] = [];
    for (let i = first; i < Math.min(count, first + 500); i++) {
      const bytes = message(i, start + Math.floor(i * step), ids);
      const flags = random() < 0.7 ? ["\\Seen"] : random() < 0.1 ? ["\\Flagged"] : [];
      items.push({ uid: i + 1, flags, internalDate: null, size: bytes.length, bytes, headersOnly: false });
      writeFileSync(join(dir, "maildir", "cur", `${i + 1}.bench:2,${flags.includes("\\Flagged") ? "F" : ""}${flags.includes("\\Seen") ? "S" : ""}`), bytes);
    }
    await store.putFetched("bench", "INBOX", 1, items);
  }
  pool.close();
  const one = pick(vocabulary);
  const three = `${pick(vocabulary)} ${pick(vocabulary)} ${pick(vocabulary)}`;
  writeFileSync(join(dir, "words.json"), JSON.stringify({ count, one, three }));
  console.log(`${count} messages in ${dir}; one word "${one}", three words "${three}"`);
} finally {
  await host.stop();
}
