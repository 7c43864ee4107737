// What ran inside the page's long tasks: with the trace switch on, the
// workload wraps the steps of the page that may take long (JSON text made and
// read, text encoded and decoded, calls to the shell started and answered,
// messages posted to and answered by the ingest workers) and notes each with
// performance.now(); the tick loop's gaps of 50 ms and more are then matched
// with what was noted inside them. Time in a gap that no noted step covers is
// work of the page that is not wrapped, the garbage collector, or the machine.
import type { FileApi } from "../../web/src/lib/store/fileApi";
import type { SqlApi } from "../../web/src/lib/store/sqlApi";
import type { SocketApi } from "../../web/src/lib/net/socketApi";
import type { IngestPort } from "../../web/src/lib/mime/ingestPool";

/** Noted steps: start, duration (0 for a point in time such as an answer's arrival), kind, size. */
const MAX = 2_000_000;
const starts = new Float64Array(MAX);
const durations = new Float32Array(MAX);
const kinds = new Uint8Array(MAX);
const sizes = new Float64Array(MAX);
let count = 0;
let on = false;
const names: string[] = [];
const kindOf = new Map<string, number>();

function kind(name: string): number {
  let k = kindOf.get(name);
  if (k === undefined) {
    k = names.length;
    names.push(name);
    kindOf.set(name, k);
  }
  return k;
}

function note(k: number, start: number, duration: number, size: number) {
  if (!on || count >= MAX) return;
  starts[count] = start;
  durations[count] = duration;
  kinds[count] = k;
  sizes[count] = size;
  count++;
}

/** Runs `f`, noting how long its synchronous part took. */
function timed<T>(k: number, size: number, f: () => T): T {
  const t = performance.now();
  try {
    return f();
  } finally {
    note(k, t, performance.now() - t, size);
  }
}

/** Notes the synchronous start of a call to the shell, and the moment its answer is taken up. */
function call<T>(name: string, size: number, f: () => Promise<T>, answerSize: (v: T) => number = () => 0): Promise<T> {
  const started = kind(`${name} start`);
  const answered = kind(`${name} answer`);
  return timed(started, size, f).then((v) => {
    note(answered, performance.now(), 0, answerSize(v));
    return v;
  });
}

const byteLength = (v: unknown) => (v instanceof Uint8Array ? v.length : typeof v === "string" ? v.length : 0);

let patched = false;

/** Wraps the page's global steps (JSON, text codecs); idempotent. */
function patchGlobals() {
  if (patched) return;
  patched = true;
  const { stringify, parse } = JSON;
  const kStringify = kind("JSON.stringify");
  const kParse = kind("JSON.parse");
  JSON.stringify = function (this: unknown, ...a: Parameters<typeof stringify>) {
    const t = performance.now();
    const out = stringify.apply(this, a);
    note(kStringify, t, performance.now() - t, out?.length ?? 0);
    return out;
  } as typeof stringify;
  JSON.parse = function (this: unknown, ...a: Parameters<typeof parse>) {
    return timed(kParse, typeof a[0] === "string" ? a[0].length : 0, () => parse.apply(this, a));
  } as typeof parse;
  const decode = TextDecoder.prototype.decode;
  const kDecode = kind("TextDecoder.decode");
  TextDecoder.prototype.decode = function (this: TextDecoder, input?: AllowSharedBufferSource, options?: TextDecodeOptions) {
    return timed(kDecode, input ? input.byteLength : 0, () => decode.call(this, input, options));
  };
  const encode = TextEncoder.prototype.encode;
  const kEncode = kind("TextEncoder.encode");
  TextEncoder.prototype.encode = function (this: TextEncoder, input?: string) {
    return timed(kEncode, input?.length ?? 0, () => encode.call(this, input));
  };
}

export function startTrace() {
  patchGlobals();
  count = 0;
  on = true;
}

export function stopTrace() {
  on = false;
}

export function tracedSql(sql: SqlApi): SqlApi {
  return {
    exec: (s, p) => call("db_exec", 0, () => sql.exec(s, p)),
    query: (s, p) => call("db_query", 0, () => sql.query(s, p), (rows) => rows.length),
    batch: (st) => call("db_batch", st.length, () => sql.batch(st)),
  };
}

export function tracedFiles(files: FileApi): FileApi {
  return {
    put: (path, bytes) => call("file_put", bytes.length, () => files.put(path, bytes)),
    get: (path) => call("file_get", 0, () => files.get(path), byteLength),
    delete: (path) => call("file_delete", 0, () => files.delete(path)),
    rename: (from, to) => call("file_rename", 0, () => files.rename(from, to)),
  };
}

export function tracedSockets(sockets: SocketApi): SocketApi {
  return {
    ...sockets,
    read: (id, max) => call("net_read", 0, () => sockets.read(id, max), byteLength),
    write: (id, bytes) => call("net_write", bytes.length, () => sockets.write(id, bytes)),
  };
}

/** A worker port whose posts and answers are noted. */
export function tracedPort(port: IngestPort): IngestPort {
  const kPost = kind("post to worker");
  const kAnswer = kind("worker answer handled");
  let handler: IngestPort["onmessage"] = null;
  const traced: IngestPort = {
    postMessage: (request) => timed(kPost, request.raw.length, () => port.postMessage(request)),
    get onmessage() {
      return handler;
    },
    set onmessage(h) {
      handler = h;
      port.onmessage = h ? (event) => timed(kAnswer, 0, () => h(event)) : null;
    },
    get onerror() {
      return port.onerror;
    },
    set onerror(h) {
      port.onerror = h;
    },
    terminate: () => port.terminate(),
  };
  return traced;
}

export interface GapReport {
  /** Gaps of 50 ms and more. */
  gaps: number;
  /** Their total, ms. */
  total: number;
  /** Per kind: ms inside the gaps, how many, and the bytes or items they carried. */
  inGaps: { kind: string; ms: number; n: number; size: number }[];
  /** Milliseconds of the gaps that no noted step covers. */
  uncovered: number;
  /** Per kind over the whole sync: ms, how many, the longest one. */
  all: { kind: string; ms: number; n: number; longest: number }[];
  /** The longest gaps with what ran in them. */
  longest: { start: number; ms: number; steps: string[] }[];
}

/** Matches the gaps (start, length) with the noted steps inside them. */
export function attribute(gaps: [number, number][]): GapReport {
  const per = new Map<number, { ms: number; n: number; size: number }>();
  let covered = 0;
  let total = 0;
  const detail: { start: number; ms: number; steps: string[] }[] = [];
  // The steps are noted in time order of their start.
  let from = 0;
  for (const [start, length] of gaps) {
    total += length;
    const end = start + length;
    while (from < count && starts[from] < start) from++;
    const steps: string[] = [];
    let inside = 0;
    for (let i = from; i < count && starts[i] < end; i++) {
      const k = kinds[i];
      const e = per.get(k) ?? { ms: 0, n: 0, size: 0 };
      e.ms += durations[i];
      e.n++;
      e.size += sizes[i];
      per.set(k, e);
      inside += durations[i];
      if (durations[i] >= 1 || names[k].endsWith("answer") || names[k].endsWith("start")) {
        steps.push(`+${(starts[i] - start).toFixed(0)} ${names[k]}${sizes[i] ? ` ${sizes[i]}` : ""}${durations[i] >= 0.5 ? ` ${durations[i].toFixed(1)} ms` : ""}`);
      }
    }
    covered += Math.min(inside, length);
    detail.push({ start, ms: length, steps: steps.slice(0, 40) });
  }
  detail.sort((a, b) => b.ms - a.ms);
  const all = new Map<number, { ms: number; n: number; longest: number }>();
  for (let i = 0; i < count; i++) {
    const e = all.get(kinds[i]) ?? { ms: 0, n: 0, longest: 0 };
    e.ms += durations[i];
    e.n++;
    e.longest = Math.max(e.longest, durations[i]);
    all.set(kinds[i], e);
  }
  return {
    gaps: gaps.length,
    total,
    inGaps: [...per].map(([k, e]) => ({ kind: names[k], ms: e.ms, n: e.n, size: e.size })).sort((a, b) => b.ms - a.ms),
    uncovered: total - covered,
    all: [...all].map(([k, e]) => ({ kind: names[k], ...e })).sort((a, b) => b.ms - a.ms),
    longest: detail.slice(0, 8),
  };
}
