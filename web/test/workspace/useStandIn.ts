/**
 * The stand-in for one vitest file: started before its tests and stopped
 * after them. Plain and host tests take a free port; browser tests pass
 * `{ port: TEST_BUILD_PORT }`, the test build's workspace address
 * (http://127.0.0.1:54321), which the shipped policy of a test build allows.
 *
 *   const service = useWorkspaceStandIn();
 *   it("...", async () => { const s = service(); ... s.url, s.db, s.codeFor(...) });
 */
import { afterAll, beforeAll } from "vitest";
import { startWorkspaceStandIn, type StandInOptions, type WorkspaceStandIn } from "./standIn";

export { TEST_BUILD_PORT } from "./standIn";

export function useWorkspaceStandIn(options: StandInOptions = {}): () => WorkspaceStandIn {
  let running: WorkspaceStandIn | null = null;
  beforeAll(async () => {
    running = await startWorkspaceStandIn(options);
  });
  afterAll(async () => {
    await running?.stop();
    running = null;
  });
  return () => {
    if (!running) throw new Error("the workspace stand-in is not running (use it inside a test)");
    return running;
  };
}
