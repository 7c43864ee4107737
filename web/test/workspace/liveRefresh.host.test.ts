// The live refresh over the stand-in's realtime channel: another user's
// changes reach the cached reads, in batches, and a dropped socket reloads.
import { QueryClient, QueryObserver, type QueryKey } from "@tanstack/react-query";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { setWorkspaceClient, type WorkspaceClient } from "../../src/lib/workspace/client";
import { startLiveRefresh } from "../../src/lib/workspace/providers/liveRefresh";
import { wsKeys } from "../../src/lib/workspace/queryKeys";
import { calendarTasks, type Task } from "../../src/lib/workspace/tasks";
import { signedInClient } from "./standIn";
import { useWorkspaceStandIn } from "./useStandIn";

const service = useWorkspaceStandIn();
let org: string;
let listId: string;
let ada: WorkspaceClient;
let bob: WorkspaceClient;
const stops: (() => void)[] = [];

beforeAll(async () => {
  const s = service();
  const adaId = await s.addUser({ email: "ada@example.com", password: "ada-secret-1" });
  const bobId = await s.addUser({ email: "bob@example.com", password: "bob-secret-1" });
  org = await s.addWorkspace("Engines", [adaId, bobId]);
  ({ listId } = await s.addList(org));
  ada = await signedInClient(s, "ada@example.com", "ada-secret-1");
  bob = await signedInClient(s, "bob@example.com", "bob-secret-1");
  setWorkspaceClient(ada);
});

afterEach(async () => {
  for (const stop of stops.splice(0)) stop();
  await ada.removeAllChannels();
});

/** Ada's calendar read, live, with every batch of reloads recorded. */
async function watchCalendar() {
  const queries = new QueryClient({ defaultOptions: { queries: { staleTime: Infinity, retry: false } } });
  const observer = new QueryObserver<Task[]>(queries, { queryKey: wsKeys.calendarTasks(org), queryFn: () => calendarTasks(org) });
  stops.push(observer.subscribe(() => {}));
  await expect.poll(() => observer.getCurrentResult().isSuccess).toBe(true);
  const batches: QueryKey[][] = [];
  let joined = false;
  stops.push(startLiveRefresh({ client: ada, queries, orgId: org, onBatch: (keys) => batches.push(keys), doc: null }));
  // The channel is live once the socket carries it; give the join a moment to land.
  await expect.poll(() => (joined = ada.getChannels().some((c) => c.state === "joined"))).toBe(true);
  expect(joined).toBe(true);
  return { names: () => (observer.getCurrentResult().data ?? []).map((t) => t.name), batches };
}

const addTask = (name: string) =>
  bob.from("tasks").insert({ org_id: org, list_id: listId, name, due_date: "2027-03-01T09:00:00Z" }).then(({ error }) => {
    if (error) throw error;
  });

describe("live refresh", () => {
  it("shows another user's new task without a reload being asked for", async () => {
    const live = await watchCalendar();
    await addTask("From Bob");
    await expect.poll(live.names, { interval: 20 }).toContain("From Bob");
  });

  it("reloads once for twenty changes within 100 ms", async () => {
    const live = await watchCalendar();
    // Twenty changes committed together: their notices, and so their events, arrive within a few milliseconds.
    const db = await service().db.connect();
    try {
      await db.query("begin");
      for (let i = 0; i < 20; i++) {
        await db.query("insert into tasks (org_id, list_id, name, due_date) values ($1, $2, $3, now())", [org, listId, `Burst ${i}`]);
      }
      await db.query("commit");
    } finally {
      db.release();
    }
    await expect.poll(live.names).toContain("Burst 19");
    await new Promise((r) => setTimeout(r, 400));
    expect(live.batches).toHaveLength(1);
    expect(live.batches[0]).toContainEqual(wsKeys.taskLists);
  });

  it("joins again after the socket dropped and reloads every read", async () => {
    const live = await watchCalendar();
    await service().db.query("insert into tasks (org_id, list_id, name, due_date) values ($1, $2, 'Missed while away', now())", [org, listId]);
    await expect.poll(live.names).toContain("Missed while away");
    live.batches.length = 0;
    service().dropSockets();
    await expect.poll(() => live.batches, { timeout: 15000 }).toContainEqual([wsKeys.all]);
    await addTask("After the drop");
    await expect.poll(live.names).toContain("After the drop");
  });
});
