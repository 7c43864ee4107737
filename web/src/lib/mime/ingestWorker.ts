/** The ingest worker: parses each message it is sent and answers the record (see ingestPool.ts). */
import { ingestMessage } from "./ingest";
import type { IngestReply, IngestRequest } from "./ingestPool";

const scope = self as unknown as {
  onmessage: ((event: { data: IngestRequest }) => void) | null;
  postMessage(reply: IngestReply, transfer?: ArrayBuffer[]): void;
};

scope.onmessage = (event) => {
  const { id, raw, item, back } = event.data;
  // Bytes moved here go back with the answer, moved again.
  const answer = (reply: IngestReply) => (back ? scope.postMessage({ ...reply, raw }, [raw.buffer as ArrayBuffer]) : scope.postMessage(reply));
  ingestMessage(raw, item).then(
    (message) => answer({ id, message }),
    (e: unknown) => answer({ id, error: e instanceof Error ? e.message : String(e) }),
  );
};
