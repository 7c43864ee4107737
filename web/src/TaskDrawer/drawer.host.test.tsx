// @vitest-environment jsdom
// The task drawer against the loopback stand-in of the workspace service over
// a real PostgreSQL: what the panel changes is what the database holds.
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { ToastProvider } from "../lib/ui/Toast";
import { setWorkspaceClient } from "../lib/workspace/client";
import { uploadTaskFile } from "../lib/workspace/files";
import { workspaceMembers, type Workspace } from "../lib/workspace/workspaces";
import { signedInClient, startWorkspaceStandIn, type WorkspaceStandIn } from "../../test/workspace/standIn";
import { TaskAccessProvider } from "./assign";
import type { DrawerEnv } from "./env";
import { TaskDrawer } from "./TaskDrawer";

let standIn: WorkspaceStandIn;
let ada: string;
let bob: string;
let org: string;
let spaceId: string;
let listId: string;
let statusIds: string[];

// The service refuses a dependency that closes a loop, as the real one does.
const CYCLE_RULE = `
create function public.refuse_cycles() returns trigger language plpgsql as $$
begin
  if exists (
    with recursive after_it(id) as (
      select successor_id from public.task_dependencies where predecessor_id = new.successor_id
      union select d.successor_id from public.task_dependencies d join after_it a on d.predecessor_id = a.id
    ) select 1 from after_it where id = new.predecessor_id
  ) or new.successor_id = new.predecessor_id then
    raise exception 'this link would make a circular dependency chain';
  end if;
  return new;
end $$;
create trigger refuse_cycles before insert on public.task_dependencies for each row execute function public.refuse_cycles();
`;

beforeAll(async () => {
  standIn = await startWorkspaceStandIn({ sql: CYCLE_RULE });
  ada = await standIn.addUser({ email: "ada@example.com", password: "ada-secret-1", fullName: "Ada Lovelace" });
  bob = await standIn.addUser({ email: "bob@example.com", password: "bob-secret-1", fullName: "Bob Byte" });
  org = await standIn.addWorkspace("Engines", [ada, bob]);
  ({ spaceId, listId, statusIds } = await standIn.addList(org, "Backlog"));
  await standIn.db.query("insert into space_members (org_id, space_id, user_id) values ($1, $2, $3)", [org, spaceId, ada]);
  setWorkspaceClient(await signedInClient(standIn, "ada@example.com", "ada-secret-1"));
});

afterEach(cleanup);

afterAll(async () => {
  setWorkspaceClient(null);
  await standIn?.stop();
});

async function newTask(name: string, extra: { parent?: string; status?: number } = {}): Promise<string> {
  const got = await standIn.db.query<{ id: string }>(
    "insert into tasks (org_id, list_id, parent_id, name, status_id, created_by) values ($1, $2, $3, $4, $5, $6) returning id",
    [org, listId, extra.parent ?? null, name, statusIds[extra.status ?? 1], ada],
  );
  return got.rows[0]!.id;
}

async function env(over: Partial<DrawerEnv> = {}): Promise<DrawerEnv> {
  const workspace: Workspace = { id: org, name: "Engines", role: "owner" };
  return {
    userId: ada,
    org: workspace,
    orgs: [workspace],
    setOrg: () => {},
    members: await workspaceMembers(org),
    spaces: [{ id: spaceId, name: "Space" }],
    folders: [],
    lists: [{ id: listId, name: "Backlog", space_id: spaceId, folder_id: null }],
    tags: [],
    fields: [],
    taskStates: [],
    myShares: [],
    mySpaceIds: new Set([spaceId]),
    myFeatures: new Set(),
    superAdmin: false,
    closeTasks: async () => true,
    online: new Set(),
    openUrl: vi.fn(async () => null),
    pageUrl: (path) => `https://work.example${path}`,
    ...over,
  };
}

function show(e: DrawerEnv, taskId: string) {
  const queries = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  render(
    <QueryClientProvider client={queries}>
      <ToastProvider>
        <TaskAccessProvider env={e}>
          <TaskDrawer taskId={taskId} onClose={() => {}} />
        </TaskAccessProvider>
      </ToastProvider>
    </QueryClientProvider>,
  );
}

const row = async (id: string) => (await standIn.db.query("select * from tasks where id = $1", [id])).rows[0];

describe("task drawer on the stand-in", () => {
  it("edits of the name, priority, description and status are kept by the service", async () => {
    const id = await newTask("Boiler check");
    show(await env(), id);
    const title = await screen.findByRole("textbox", { name: "Task name" });
    fireEvent.change(title, { target: { value: "Boiler inspection " } });
    fireEvent.blur(title);
    await waitFor(async () => expect((await row(id)).name).toBe("Boiler inspection"));

    fireEvent.change(screen.getByRole("combobox", { name: "Priority" }), { target: { value: "2" } });
    await waitFor(async () => expect((await row(id)).priority).toBe(2));

    const description = screen.getByRole("textbox", { name: "Description" });
    fireEvent.change(description, { target: { value: "<b>Check</b> the valves" } });
    fireEvent.blur(description);
    await waitFor(async () => expect((await row(id)).description).toBe("<b>Check</b> the valves"));

    const status = screen.getByRole("combobox", { name: "Status" });
    await within(status).findByRole("option", { name: "Done" });
    fireEvent.change(status, { target: { value: statusIds[2] } });
    await waitFor(async () => expect((await row(id)).status_id).toBe(statusIds[2]));

    // The service logs each change, and the activity reads it back in words.
    fireEvent.click(screen.getByRole("tab", { name: /^Activity/ }));
    for (const sentence of ["renamed it to Boiler inspection", "changed priority from None to High", "edited the description", "moved it from In progress to Done"]) {
      expect(await screen.findByText(sentence, { exact: false })).toBeTruthy();
    }
  });

  it("a comment with a mention is stored with the person's id", async () => {
    const id = await newTask("Pump");
    show(await env(), id);
    const input = await screen.findByRole("textbox", { name: "Write a comment" });
    fireEvent.change(input, { target: { value: "@bo", selectionStart: 3, selectionEnd: 3 } });
    fireEvent.keyDown(input, { key: "Enter" });
    fireEvent.change(input, { target: { value: `${(input as HTMLTextAreaElement).value}please look` } });
    fireEvent.click(screen.getByRole("button", { name: "Comment" }));
    await waitFor(async () => {
      const got = await standIn.db.query("select body, mentions, user_id from comments where task_id = $1", [id]);
      expect(got.rows).toEqual([{ body: `@[Bob Byte](${bob}) please look`, mentions: [bob], user_id: ada }]);
    });
    expect(await screen.findByText("@Bob Byte")).toBeTruthy();
  });

  it("a subtask's done box closes it through the close guard; a refusal leaves it open", async () => {
    const parent = await newTask("Engine");
    const child = await newTask("Gasket", { parent, status: 1 });
    const closeTasks = vi.fn(async () => false);
    show(await env({ closeTasks }), parent);
    fireEvent.click(await screen.findByRole("tab", { name: /^Subtasks/ }));
    const box = await screen.findByRole("checkbox", { name: "Gasket done" });
    await waitFor(() => expect((box as HTMLInputElement).disabled).toBe(false));
    fireEvent.click(box);
    await waitFor(() => expect(closeTasks).toHaveBeenCalledTimes(1));
    expect((await row(child)).status_id).toBe(statusIds[1]);

    closeTasks.mockResolvedValue(true);
    fireEvent.click(box);
    await waitFor(async () => expect((await row(child)).status_id).toBe(statusIds[2]));
  });

  it("a file opens in the browser at its signed address once that is known", async () => {
    const id = await newTask("Manual");
    const bytes = new TextEncoder().encode("valve torque table");
    await uploadTaskFile(org, id, { name: "torque table.txt", type: "text/plain", size: bytes.length, data: bytes }, ada);
    const e = await env();
    show(e, id);
    fireEvent.click(await screen.findByRole("tab", { name: "Files 1" }));
    fireEvent.click(await screen.findByRole("button", { name: "torque table.txt" }));
    await waitFor(() => expect(e.openUrl).toHaveBeenCalledTimes(1));
    const url = (e.openUrl as ReturnType<typeof vi.fn>).mock.calls[0]![0] as string;
    expect(url.startsWith(`${standIn.url}/storage/v1/object/sign/attachments/`)).toBe(true);
    expect(await (await fetch(url)).text()).toBe("valve torque table");
  });

  it("shows who else is looking at the task, and drops them when they leave", async () => {
    const id = await newTask("Compressor");
    const other = await signedInClient(standIn, "bob@example.com", "bob-secret-1");
    const channel = other.channel(`presence:task:${id}`, { config: { presence: { key: bob } } });
    await new Promise<void>((resolve) =>
      channel.subscribe((status) => {
        if (status === "SUBSCRIBED") void channel.track({ at: new Date().toISOString() }).then(() => resolve());
      }),
    );
    try {
      show(await env(), id);
      expect(await screen.findByTitle("Bob Byte is looking at this too", undefined, { timeout: 10_000 })).toBeTruthy();
      await channel.untrack();
      await waitFor(() => expect(screen.queryByTitle("Bob Byte is looking at this too")).toBeNull(), { timeout: 10_000 });
    } finally {
      await other.removeChannel(channel);
    }
  });

  it("a deleted checklist comes back with Undo: its three items in order, the one done still done", async () => {
    const id = await newTask("Turbine");
    const list = await standIn.db.query<{ id: string }>("insert into checklists (org_id, task_id, name) values ($1, $2, 'Before start') returning id", [org, id]);
    await standIn.db.query(
      "insert into checklist_items (org_id, checklist_id, name, position, done) values ($1, $2, 'Oil', 1, false), ($1, $2, 'Belts', 2, true), ($1, $2, 'Guards', 3, false)",
      [org, list.rows[0]!.id],
    );
    show(await env(), id);
    fireEvent.click(await screen.findByRole("tab", { name: "Checklists 1/3" }, { timeout: 10_000 }));
    fireEvent.click(await screen.findByRole("button", { name: "Delete the checklist Before start" }));
    fireEvent.click(await screen.findByRole("button", { name: "Undo" }));
    await waitFor(async () => {
      const got = await standIn.db.query(
        "select c.name as list, i.name, i.done from checklists c join checklist_items i on i.checklist_id = c.id where c.task_id = $1 order by i.position",
        [id],
      );
      expect(got.rows).toEqual([
        { list: "Before start", name: "Oil", done: false },
        { list: "Before start", name: "Belts", done: true },
        { list: "Before start", name: "Guards", done: false },
      ]);
    });
    expect(await screen.findByRole("tab", { name: "Checklists 1/3" })).toBeTruthy();
  });

  it("a link that would close a loop, or one made twice, is refused with its own sentence", async () => {
    const first = await newTask("Foundation");
    const second = await newTask("Walls");
    await standIn.db.query("insert into task_dependencies (org_id, predecessor_id, successor_id) values ($1, $2, $3)", [org, first, second]);
    show(await env(), first);
    fireEvent.click(await screen.findByRole("tab", { name: "Dependencies 1" }, { timeout: 10_000 }));
    const waits = await screen.findByRole("region", { name: "Waits for" });
    fireEvent.click(within(waits).getByRole("button", { name: "Add" }));
    fireEvent.change(screen.getByRole("textbox", { name: "Which task must finish first?" }), { target: { value: "Wal" } });
    fireEvent.click(await screen.findByRole("button", { name: /^#\d+ Walls$/ }, { timeout: 5000 }));
    expect(await screen.findByText("That link would create a circular dependency.")).toBeTruthy();

    const blocks = screen.getByRole("region", { name: "Blocks" });
    fireEvent.click(within(blocks).getByRole("button", { name: "Add" }));
    fireEvent.change(screen.getByRole("textbox", { name: "Which task does this block?" }), { target: { value: "Wal" } });
    fireEvent.click(await screen.findByRole("button", { name: /^#\d+ Walls$/ }, { timeout: 5000 }));
    expect(await screen.findByText("Those two are already linked.")).toBeTruthy();
    expect((await standIn.db.query("select count(*)::int as n from task_dependencies where predecessor_id in ($1, $2)", [first, second])).rows[0].n).toBe(1);
  });

  it("moves a task to another list it may edit, its subtasks with it", async () => {
    const other = await standIn.addList(org, "Archive shelf");
    await standIn.db.query("update spaces set name = 'Records' where id = $1", [other.spaceId]);
    await standIn.db.query("insert into space_members (org_id, space_id, user_id) values ($1, $2, $3)", [org, other.spaceId, ada]);
    const id = await newTask("Old manuals");
    const sub = await newTask("Scan them", { parent: id });
    const e = await env();
    show(
      {
        ...e,
        spaces: [...e.spaces, { id: other.spaceId, name: "Records" }],
        lists: [...e.lists, { id: other.listId, name: "Archive shelf", space_id: other.spaceId, folder_id: null }],
        mySpaceIds: new Set([spaceId, other.spaceId]),
      },
      id,
    );
    fireEvent.click(await screen.findByRole("button", { name: "Move to another list, folder or space" }));
    const dialog = await screen.findByRole("dialog", { name: "Move “Old manuals”" });
    fireEvent.click(within(dialog).getByRole("button", { name: "Archive shelf" }));
    expect(await screen.findByText("Moved to Records › Archive shelf")).toBeTruthy();
    const got = await standIn.db.query("select id, list_id from tasks where id = any($1::uuid[]) order by name", [[id, sub]]);
    expect(got.rows.map((r) => r.list_id)).toEqual([other.listId, other.listId]);
  });
  it("statistics show where the time went, and the states once a hold occurred", async () => {
    const task = await newTask("Boiler");
    const ago = (hours: number) => new Date(Date.now() - hours * 3_600_000).toISOString();
    await standIn.db.query(
      "insert into task_status_periods (org_id, task_id, status_id, entered_at, left_at) values ($1, $2, $3, $5, $6), ($1, $2, $4, $6, null)",
      [org, task, statusIds[0], statusIds[1], ago(4), ago(3)],
    );
    const states = async (rows: [string, number, number | null][]) => {
      await standIn.db.query("delete from task_state_periods where task_id = $1", [task]);
      for (const [state, from, to] of rows) {
        await standIn.db.query("insert into task_state_periods (org_id, task_id, state, entered_at, left_at) values ($1, $2, $3, $4, $5)", [org, task, state, ago(from), to == null ? null : ago(to)]);
      }
    };
    const taskStates = [
      { key: "active", label: "Active", short: "Active", is_hold: false },
      { key: "hold_manual", label: "On hold", short: "Hold", is_hold: true },
    ];
    const open = async () => {
      show(await env({ taskStates }), task);
      fireEvent.click(await screen.findByRole("tab", { name: /^Statistics/ }));
      return screen.findByRole("img", { name: /To do 1\.0 h \(25%\), In progress 3\.0 h \(75%\)/ });
    };

    await states([["active", 3, null]]);
    await open();
    expect(screen.queryByRole("table", { name: "Time by state" })).toBeNull();
    expect(screen.queryByRole("region", { name: "State history" })).toBeNull();
    cleanup();

    await states([["active", 3, 2], ["hold_manual", 2, 1.5], ["active", 1.5, null]]);
    await open();
    const byState = await screen.findByRole("table", { name: "Time by state" });
    expect(within(byState).getByRole("row", { name: /On hold 30 min/ })).toBeTruthy();
    expect(within(byState).getByRole("row", { name: /Active 2\.5 h/ })).toBeTruthy();
    const history = screen.getByRole("region", { name: "State history" });
    expect(within(history).getAllByRole("listitem").map((li) => li.textContent?.split(/\d/)[0])).toEqual(["Active", "On hold", "Active"]);

    fireEvent.click(screen.getByRole("tab", { name: "History" }));
    const byStatus = await screen.findByRole("table", { name: "Total time by status and state" });
    expect(within(byStatus).getAllByRole("row").map((r) => r.textContent)).toEqual([
      "StatusTimeActiveOn hold",
      "To do1.0 h——",
      "In progress3.0 h2.5 h30 min",
      "Whole task4.0 h2.5 h30 min",
    ]);
  });

  it("the time in the status counts against its plan, in the field, the statistics and a new subtask; a late history says so", async () => {
    const ago = (hours: number) => new Date(Date.now() - hours * 3_600_000).toISOString();
    // "To do" is planned as a share of the estimate, "In progress" as two hours.
    await standIn.db.query("update statuses set budget_percent = 25 where id = $1", [statusIds[0]]);
    await standIn.db.query("update statuses set planned_minutes = 120 where id = $1", [statusIds[1]]);
    try {
      const task = await newTask("Chimney");
      await standIn.db.query("update tasks set created_at = $2 where id = $1", [task, ago(24 * 5)]);
      await standIn.db.query("insert into task_status_periods (org_id, task_id, status_id, entered_at) values ($1, $2, $3, $4)", [org, task, statusIds[1], ago(3)]);
      show(await env(), task);
      expect(await screen.findByText("3h 0m of 2h 0m planned · over by 1h 0m")).toBeTruthy();

      fireEvent.click(screen.getByRole("tab", { name: /^Statistics/ }));
      expect(await screen.findByText("3.0 h of 2.0 h planned · over by 1.0 h")).toBeTruthy();
      expect(await screen.findByText(/^This task.s history began on .*, after the task was made/)).toBeTruthy();

      fireEvent.click(screen.getByRole("tab", { name: /^Subtasks/ }));
      fireEvent.click(await screen.findByRole("button", { name: "Add subtask" }));
      const dialog = await screen.findByRole("dialog", { name: "Add subtask" });
      const inStatus = within(dialog).getByRole("status", { name: "In this status" });
      await waitFor(() => expect(inStatus.textContent).toBe("this status is budgeted as a share of the estimate — set an estimate to see the target"));
      fireEvent.change(within(dialog).getByRole("combobox", { name: "Status" }), { target: { value: statusIds[1] } });
      expect(inStatus.textContent).toBe("0h 0m of 2h 0m planned");
      fireEvent.change(within(dialog).getByRole("combobox", { name: "Status" }), { target: { value: statusIds[2] } });
      expect(inStatus.textContent).toBe("0h 0m");
    } finally {
      await standIn.db.query("update statuses set budget_percent = null, planned_minutes = null where list_id = $1", [listId]);
    }
  });

  it("a subtask's row files it under a stage of its parent and takes an assignee off through their menu", async () => {
    const parent = await newTask("Boiler room");
    const child = await newTask("Paint the pipes", { parent });
    await standIn.db.query("insert into task_assignees (org_id, task_id, user_id) values ($1, $2, $3)", [org, child, bob]);
    show(await env(), parent);
    fireEvent.click(await screen.findByRole("tab", { name: /^Subtasks/ }));
    const under = await screen.findByRole("combobox", { name: "Subtask under status for Paint the pipes" });
    await within(under).findByRole("option", { name: "Under In progress" });
    fireEvent.change(under, { target: { value: statusIds[1] } });
    await waitFor(async () => expect((await row(child)).parent_status_id).toBe(statusIds[1]));

    fireEvent.click(screen.getByRole("button", { name: "Bob Byte, assigned to Paint the pipes" }));
    fireEvent.click(await screen.findByRole("menuitem", { name: "Remove from task" }));
    await waitFor(async () => expect((await standIn.db.query("select * from task_assignees where task_id = $1", [child])).rows).toEqual([]));
    expect(await screen.findByText("Removed Bob Byte")).toBeTruthy();
    await waitFor(() => expect(screen.queryByRole("button", { name: "Bob Byte, assigned to Paint the pipes" })).toBeNull());
  });
});
