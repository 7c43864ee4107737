/** The ingest worker: parses each message it is sent and answers the record (see ingestPool.ts). */
import { ingestMessage } from "./ingest";
import type { IngestReply, IngestRequest } from "./ingestPool";

const scope = self as unknown as {
  onmessage: ((event: { data: IngestRequest }) => void) | null;
  postMessage(reply: IngestReply): void;
};

scope.onmessage = (event) => {
  const { id, raw, item } = event.data;
  ingestMessage(raw, item).then(
    (message) => scope.postMessage({ id, message }),
    (e: unknown) => scope.postMessage({ id, error: e instanceof Error ? e.message : String(e) }),
  );
};
