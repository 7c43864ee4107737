// @vitest-environment jsdom
// The workspace providers on the page's own client, against the loopback
// stand-in of the service and the real Secret Service of the test host.
import { createClient } from "@supabase/supabase-js";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { WebSocket } from "ws";
import { WorkspaceProviders } from "../../../App/WorkspaceProviders";
import { useWorkspaceStandIn } from "../../../../test/workspace/useStandIn";
import { reportClientError, setReportSender, type ClientErrorReport } from "../../report/reportClientError";
import { ToastProvider } from "../../ui/Toast";
import { createWorkspaceClient, setWorkspaceClient } from "../client";
import { getTask, type Task } from "../tasks";
import { SELECTED_ORG_KEY, useAuth, type AuthState } from "./AuthProvider";
import { useCloseTasks, type CloseTasks } from "./CloseTasksGuard";
import { usePresence, type PresenceState } from "./PresenceProvider";
import { useWorkspace, type WorkspaceState } from "./WorkspaceProvider";

const service = useWorkspaceStandIn();
let ids: { ada: string; bob: string; engines: string; foundry: string; listId: string; statusIds: string[] };

beforeAll(async () => {
  const s = service();
  const ada = await s.addUser({ email: "ada@example.com", password: "ada-secret-1", fullName: "Ada Lovelace" });
  const bob = await s.addUser({ email: "bob@example.com", password: "bob-secret-1", fullName: "Bob Byte" });
  const engines = await s.addWorkspace("Engines", [ada, bob]);
  const foundry = await s.addWorkspace("Foundry", [bob]);
  const { listId, statusIds } = await s.addList(engines);
  ids = { ada, bob, engines, foundry, listId, statusIds };
  setWorkspaceClient(createWorkspaceClient({ supabaseUrl: s.url, supabaseAnonKey: s.key }, { webSocket: WebSocket }));
});

afterEach(async () => {
  cleanup();
  localStorage.clear();
});

afterAll(() => {
  setWorkspaceClient(null);
  setReportSender(null);
});

interface Seen {
  auth: AuthState;
  ws: WorkspaceState;
  presence: PresenceState;
  closeTasks: CloseTasks;
}

function mount(queries = new QueryClient({ defaultOptions: { queries: { retry: false } } })) {
  const seen = {} as Seen;
  function Probe() {
    seen.auth = useAuth();
    seen.ws = useWorkspace();
    seen.presence = usePresence();
    seen.closeTasks = useCloseTasks();
    return <p>{seen.auth.user ? `${seen.auth.user.full_name} in ${seen.ws.org?.name ?? "nothing"}` : "signed out"}</p>;
  }
  render(
    <QueryClientProvider client={queries}>
      <ToastProvider>
        <WorkspaceProviders>
          <Probe />
        </WorkspaceProviders>
      </ToastProvider>
    </QueryClientProvider>,
  );
  return { seen, queries };
}

const signIn = async (seen: Seen, who: "ada" | "bob") => {
  await act(() => seen.auth.signIn(`${who}@example.com`, `${who}-secret-1`));
};

describe("sign-in and workspace providers", () => {
  it("replaces a stored workspace the user lost by the first, and reports errors under the selected one", async () => {
    localStorage.setItem(SELECTED_ORG_KEY, ids.foundry);
    const reports: ClientErrorReport[] = [];
    setReportSender((r) => void reports.push(r));
    const { seen } = mount();
    await screen.findByText("signed out");
    await signIn(seen, "ada");
    await screen.findByText("Ada Lovelace in Engines");
    expect(localStorage.getItem(SELECTED_ORG_KEY)).toBe(ids.engines);
    // The session went to the secret store, not to local storage.
    expect(Object.values({ ...localStorage }).some((v) => String(v).includes("refresh_token"))).toBe(false);
    expect(seen.ws.isAdmin).toBe(true);
    await waitFor(() => expect(seen.ws.lists.map((l) => l.name)).toEqual(["List"]));
    reportClientError("the drawer broke");
    expect(reports.map((r) => r.p_org)).toEqual([ids.engines]);
    await act(() => seen.auth.signOut());
  });

  it("signing in as another user empties the cache and forgets the workspace before the new data", async () => {
    const { seen, queries } = mount();
    await signIn(seen, "ada");
    await screen.findByText("Ada Lovelace in Engines");
    queries.setQueryData(["ws", "task", "left-behind"], { name: "Ada's secret" });
    await signIn(seen, "bob");
    await screen.findByText("Bob Byte in Engines");
    expect(queries.getQueryData(["ws", "task", "left-behind"])).toBeUndefined();
    await waitFor(() => expect(seen.ws.orgs.map((o) => o.name)).toEqual(["Engines", "Foundry"]));
    await act(() => seen.auth.signOut());
    await screen.findByText("signed out");
    expect(localStorage.getItem(SELECTED_ORG_KEY)).toBeNull();
  });

  it("shows two users each other's presence", async () => {
    const s = service();
    const { seen } = mount();
    await signIn(seen, "ada");
    await screen.findByText("Ada Lovelace in Engines");
    // Bob on a device of his own: a client with a session store of its own.
    const bob = createClient(s.url, s.key, { auth: { storageKey: "bob-device", persistSession: false }, realtime: { transport: WebSocket as never } });
    await bob.auth.signInWithPassword({ email: "bob@example.com", password: "bob-secret-1" });
    const channel = bob.channel(`presence:org:${ids.engines}`, { config: { presence: { key: ids.bob } } });
    channel.on("presence", { event: "sync" }, () => {});
    await new Promise<void>((resolve) => channel.subscribe((st) => st === "SUBSCRIBED" && resolve()));
    await channel.track({ status: "dnd", manual: true, note: "Deep work", until: new Date(Date.now() + 3_600_000).toISOString() });
    await waitFor(() => expect(seen.presence.online.has(ids.bob)).toBe(true), { timeout: 5000 });
    expect([seen.presence.status(ids.bob), seen.presence.note(ids.bob)]).toEqual(["dnd", "Deep work"]);
    await waitFor(() => expect((channel.presenceState()[ids.ada] as unknown as { status: string }[] | undefined)?.[0]?.status).toBe("available"), {
      timeout: 5000,
    });
    await bob.removeAllChannels();
    await waitFor(() => expect(seen.presence.status(ids.bob)).toBe("offline"), { timeout: 5000 });
    await act(() => seen.auth.signOut());
  });
});

describe("the close guard", () => {
  async function parentWithChild(childStatus: number) {
    const db = service().db;
    const parent = await db.query<{ id: string }>("insert into tasks (org_id, list_id, name, status_id) values ($1, $2, 'Parent', $3) returning id", [
      ids.engines,
      ids.listId,
      ids.statusIds[1],
    ]);
    const child = await db.query<{ id: string }>(
      "insert into tasks (org_id, list_id, parent_id, name, status_id) values ($1, $2, $3, 'Child', $4) returning id",
      [ids.engines, ids.listId, parent.rows[0]!.id, ids.statusIds[childStatus]],
    );
    return { parent: await getTask(parent.rows[0]!.id), childId: child.rows[0]!.id };
  }

  it("asks about an open subtask and closes it too; asks nothing when it is closed already", async () => {
    const { seen } = mount();
    await signIn(seen, "ada");
    await screen.findByText("Ada Lovelace in Engines");
    const open = await parentWithChild(0);
    let answer: Promise<boolean> = Promise.resolve(false);
    act(() => {
      answer = seen.closeTasks([open.parent], "closed");
    });
    await screen.findByText("One subtask is not finished");
    expect(screen.getByText("The task you are closing still has work under it:")).toBeTruthy();
    act(() => screen.getByRole("button", { name: "Close it too" }).click());
    expect(await answer).toBe(true);
    const after = await service().db.query("select status_id from tasks where id = $1", [open.childId]);
    expect(after.rows[0].status_id).toBe(ids.statusIds[2]);

    const done = await parentWithChild(2);
    expect(await seen.closeTasks([done.parent], "closed")).toBe(true);
    expect(screen.queryByText("One subtask is not finished")).toBeNull();
    await act(() => seen.auth.signOut());
  });

  it("stops the closing and says why when the subtasks cannot be read", async () => {
    const { seen } = mount();
    await signIn(seen, "ada");
    await screen.findByText("Ada Lovelace in Engines");
    const broken = { id: "not-a-task-id", status: null } as unknown as Task;
    let go: boolean | undefined;
    await act(async () => {
      go = await seen.closeTasks([broken], "closed");
    });
    expect(go).toBe(false);
    await screen.findByText('invalid input syntax for type uuid: "not-a-task-id"');
    await act(() => seen.auth.signOut());
  });
});
