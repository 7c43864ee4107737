/**
 * Message ingest off the calling thread: a small pool of workers that each
 * parse messages (`ingestMessage`) and answer the finished record. The pool
 * keeps no order of its own; callers await each message's promise in the
 * order they need. A worker that fails or ends takes no message with it:
 * what it held is parsed on the calling thread instead, except the bytes a
 * caller moved to it (`moving`), which are gone with it: those are refused
 * with `IngestLostError`.
 */
import { ingestMessage, type IngestedMessage } from "./ingest";
import type { FetchItem } from "./types";

/** A parsed message with its bytes, which may be held by another array than the one given. */
export interface Moved {
  message: IngestedMessage;
  raw: Uint8Array;
}

/**
 * Parses one message whose bytes it may take: the given array may be left
 * empty (its buffer moved to a worker and back, not copied), and the answer
 * holds the bytes.
 */
export type IngestMoving = (raw: Uint8Array, item: FetchItem) => Promise<Moved>;

/** Parses one message into what the store keeps; `moving`, where there is one, does so without copying the bytes. */
export type Ingest = ((raw: Uint8Array, item: FetchItem) => Promise<IngestedMessage>) & { moving?: IngestMoving };

export interface IngestRequest {
  id: number;
  raw: Uint8Array;
  item: FetchItem;
  /** The bytes were moved to the worker: the answer moves them back. */
  back?: boolean;
}

export type IngestReply = { id: number; message: IngestedMessage; raw?: Uint8Array } | { id: number; error: string; raw?: Uint8Array };

/** The bytes of a message were moved to a worker that then failed or was ended. */
export class IngestLostError extends Error {
  constructor() {
    super("the message was lost with the worker that was reading it");
  }
}

/** What the pool needs of a worker: a Web Worker has it, and Node's worker_threads through a small adapter. */
export interface IngestPort {
  /** `transfer` lists buffers moved to the worker rather than copied. */
  postMessage(request: IngestRequest, transfer?: ArrayBuffer[]): void;
  onmessage: ((event: { data: IngestReply }) => void) | null;
  onerror: ((event: unknown) => void) | null;
  terminate(): void;
}

interface Waiting {
  request: IngestRequest;
  resolve: (m: Moved) => void;
  reject: (e: unknown) => void;
}

class Lane {
  readonly waiting = new Map<number, Waiting>();
  /** The worker has answered once: bytes are moved only to a worker known to run. */
  proven = false;
  constructor(readonly port: IngestPort) {}
}

/** True when `raw` is the whole of its buffer, so moving the buffer moves nothing else. */
const ownsBuffer = (raw: Uint8Array) =>
  raw.byteOffset === 0 && raw.byteLength === raw.buffer.byteLength && raw.buffer instanceof ArrayBuffer && raw.byteLength > 0;

export class IngestPool {
  private lanes: Lane[] = [];
  private counter = 0;

  constructor(makePort: () => IngestPort, readonly size: number) {
    for (let i = 0; i < Math.max(1, size); i++) {
      let port: IngestPort;
      try {
        port = makePort();
      } catch {
        break;
      }
      const lane = new Lane(port);
      port.onmessage = (event) => this.answered(lane, event.data);
      port.onerror = () => this.lost(lane);
      this.lanes.push(lane);
    }
  }

  /** Parses one message in the least busy worker (on this thread when none is left); the worker gets a copy of the bytes. */
  readonly ingest: Ingest = Object.assign((raw: Uint8Array, item: FetchItem) => this.send(raw, item, false).then((m) => m.message), {
    moving: (raw: Uint8Array, item: FetchItem) => this.send(raw, item, true),
  });

  /** Parses one message in the least busy worker, moving its bytes there and back where it can (see `IngestMoving`). */
  readonly moving: IngestMoving = (raw, item) => this.send(raw, item, true);

  private send(raw: Uint8Array, item: FetchItem, move: boolean): Promise<Moved> {
    if (this.lanes.length === 0) return ingestMessage(raw, item).then((message) => ({ message, raw }));
    const lane = this.lanes.reduce((a, b) => (b.waiting.size < a.waiting.size ? b : a));
    const back = move && lane.proven && ownsBuffer(raw);
    const request: IngestRequest = { id: ++this.counter, raw, item, ...(back ? { back } : {}) };
    return new Promise<Moved>((resolve, reject) => {
      lane.waiting.set(request.id, { request, resolve, reject });
      try {
        if (back) lane.port.postMessage(request, [raw.buffer as ArrayBuffer]);
        else lane.port.postMessage(request);
      } catch {
        this.lost(lane);
      }
    });
  }

  private answered(lane: Lane, reply: IngestReply) {
    lane.proven = true;
    const waiting = lane.waiting.get(reply.id);
    if (!waiting) return;
    lane.waiting.delete(reply.id);
    const raw = waiting.request.back ? reply.raw : waiting.request.raw;
    if (!raw) waiting.reject(new IngestLostError());
    else if ("message" in reply) waiting.resolve({ message: reply.message, raw });
    else waiting.reject(new Error(reply.error));
  }

  /** A worker that failed: it is dropped, and what it held is parsed here (bytes moved to it are lost with it). */
  private lost(lane: Lane) {
    this.lanes = this.lanes.filter((l) => l !== lane);
    try {
      lane.port.terminate();
    } catch {
      // Already gone.
    }
    for (const w of lane.waiting.values()) {
      const { raw, item } = w.request;
      if (raw.byteLength === 0 && w.request.back) w.reject(new IngestLostError());
      else ingestMessage(raw, item).then((message) => w.resolve({ message, raw }), w.reject);
    }
    lane.waiting.clear();
  }

  /** Ends every worker; messages still being parsed are parsed here. */
  close() {
    for (const lane of [...this.lanes]) this.lost(lane);
  }
}

/** Workers to use: one per core, at most four. */
export function poolSize(cores: number | undefined): number {
  return Math.max(1, Math.min(4, cores ?? 1));
}

let shared: IngestPool | null | undefined;

/**
 * The page's shared pool of ingest workers, made on first use; null where
 * there are no Web Workers (Node, older test environments).
 */
export function pageIngestPool(): IngestPool | null {
  if (shared !== undefined) return shared;
  if (typeof Worker === "undefined" || typeof window === "undefined") return (shared = null);
  shared = new IngestPool(
    () => new Worker(new URL("./ingestWorker.ts", import.meta.url), { type: "module", name: "ingest" }) as unknown as IngestPort,
    poolSize(navigator.hardwareConcurrency),
  );
  return shared;
}
