/**
 * Message ingest off the calling thread: a small pool of workers that each
 * parse messages (`ingestMessage`) and answer the finished record. The pool
 * keeps no order of its own; callers await each message's promise in the
 * order they need. A worker that fails or ends takes no message with it:
 * what it held is parsed on the calling thread instead.
 */
import { ingestMessage, type IngestedMessage } from "./ingest";
import type { FetchItem } from "./types";

/** Parses one message into what the store keeps. */
export type Ingest = (raw: Uint8Array, item: FetchItem) => Promise<IngestedMessage>;

export interface IngestRequest {
  id: number;
  raw: Uint8Array;
  item: FetchItem;
}

export type IngestReply = { id: number; message: IngestedMessage } | { id: number; error: string };

/** What the pool needs of a worker: a Web Worker has it, and Node's worker_threads through a small adapter. */
export interface IngestPort {
  postMessage(request: IngestRequest): void;
  onmessage: ((event: { data: IngestReply }) => void) | null;
  onerror: ((event: unknown) => void) | null;
  terminate(): void;
}

interface Waiting {
  request: IngestRequest;
  resolve: (m: IngestedMessage) => void;
  reject: (e: unknown) => void;
}

class Lane {
  readonly waiting = new Map<number, Waiting>();
  constructor(readonly port: IngestPort) {}
}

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

  /** Parses one message in the least busy worker (on this thread when none is left). */
  readonly ingest: Ingest = (raw, item) => {
    if (this.lanes.length === 0) return ingestMessage(raw, item);
    const lane = this.lanes.reduce((a, b) => (b.waiting.size < a.waiting.size ? b : a));
    const request: IngestRequest = { id: ++this.counter, raw, item };
    return new Promise<IngestedMessage>((resolve, reject) => {
      lane.waiting.set(request.id, { request, resolve, reject });
      try {
        lane.port.postMessage(request);
      } catch {
        this.lost(lane);
      }
    });
  };

  private answered(lane: Lane, reply: IngestReply) {
    const waiting = lane.waiting.get(reply.id);
    if (!waiting) return;
    lane.waiting.delete(reply.id);
    if ("message" in reply) waiting.resolve(reply.message);
    else waiting.reject(new Error(reply.error));
  }

  /** A worker that failed: it is dropped, and what it held is parsed here. */
  private lost(lane: Lane) {
    this.lanes = this.lanes.filter((l) => l !== lane);
    try {
      lane.port.terminate();
    } catch {
      // Already gone.
    }
    for (const w of lane.waiting.values()) ingestMessage(w.request.raw, w.request.item).then(w.resolve, w.reject);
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
