// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { ToastProvider } from "../lib/ui/Toast";
import { setWorkspaceClient } from "../lib/workspace/client";
import type { Member, Workspace } from "../lib/workspace/workspaces";
import { useRecordedService, type CannedAnswer, type RecordedRequest } from "../../test/recordingFetch";
import { TaskAccessProvider } from "./assign";
import type { DrawerEnv } from "./env";
import { TaskDrawer } from "./TaskDrawer";

afterEach(() => {
  cleanup();
  setWorkspaceClient(null);
});

const ME = "aaaaaaaa-0000-0000-0000-000000000001";
const ANN = "bbbbbbbb-0000-0000-0000-000000000002";
const HOSTILE = `<img src=x onerror="alert(1)">`;

const todo = { id: "s1", name: "To do", kind: "start", type: null, color: "#999999" };
const doing = { id: "s2", name: "Doing", kind: "intermediate", type: null, color: "#1f7fb8" };
const done = { id: "s3", name: "Done", kind: "end", type: "closed", color: "#2f8f46" };

function taskRow(over: Record<string, unknown> = {}) {
  return {
    id: "t1",
    org_id: "o1",
    list_id: "l1",
    parent_id: null,
    name: "Write the launch plan",
    description: HOSTILE,
    ref: 42,
    due_date: null,
    start_date: null,
    status_id: "s2",
    status: doing,
    state: "active",
    priority: null,
    estimate_minutes: null,
    recur_unit: null,
    recur_interval: null,
    recur_from: null,
    position: 1,
    archived: false,
    created_at: "2025-01-01T00:00:00Z",
    updated_at: "2025-01-01T00:00:00Z",
    task_assignees: [],
    task_managers: [],
    task_tags: [],
    custom_field_values: [],
    ...over,
  };
}

function member(id: string, name: string, role = "member"): Member {
  return { org_id: "o1", user_id: id, role, joined_at: "", suspended: false, profile: { id, full_name: name, email: null, initials: null, color: null, avatar_url: null } };
}

function env(over: Partial<DrawerEnv> = {}): DrawerEnv {
  const org: Workspace = { id: "o1", name: "Acme", role: "member" };
  return {
    userId: ME,
    org,
    orgs: [org],
    setOrg: () => {},
    members: [member(ME, "Me Myself"), member(ANN, "Ann Lee")],
    spaces: [{ id: "sp1", name: "Product" }],
    folders: [],
    lists: [{ id: "l1", name: "Launch", space_id: "sp1", folder_id: null }],
    tags: [],
    fields: [],
    taskStates: [],
    myShares: [],
    mySpaceIds: new Set(["sp1"]),
    myFeatures: new Set(),
    superAdmin: false,
    closeTasks: async () => true,
    online: new Set(),
    openUrl: vi.fn(async () => null),
    pageUrl: (path) => `https://work.example${path}`,
    ...over,
  };
}

type Route = (r: RecordedRequest) => CannedAnswer | undefined;

/** The service as the drawer reads it: the task, its list's statuses, and empty sections. */
function service(task: Record<string, unknown>, more: Route = () => undefined) {
  let current = task;
  return useRecordedService((r) => {
    const got = more(r);
    if (got) return got;
    if (r.path === "/rest/v1/tasks" && r.method === "GET" && r.query.includes("id=eq.")) {
      const id = /id=eq\.([^&]+)/.exec(r.query)![1];
      return id === current.id ? { body: current } : { status: 406, body: { code: "PGRST116", message: "no rows" } };
    }
    if (r.path === "/rest/v1/tasks" && r.method === "PATCH") {
      current = { ...current, ...(r.body as object) };
      return { body: current };
    }
    if (r.path === "/rest/v1/statuses") return { body: [todo, doing, done] };
    return { body: [] };
  });
}

function show(e: DrawerEnv, taskId = "t1", onClose = () => {}) {
  const queries = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  return render(
    <QueryClientProvider client={queries}>
      <ToastProvider>
        <TaskAccessProvider env={e}>
          <TaskDrawer taskId={taskId} onClose={onClose} />
        </TaskAccessProvider>
      </ToastProvider>
    </QueryClientProvider>,
  );
}

const writes = (requests: RecordedRequest[]) => requests.filter((r) => r.method !== "GET" && !r.path.startsWith("/rest/v1/rpc/"));

describe("task drawer", () => {
  it("draws service text as text, never as markup", async () => {
    service(taskRow({ name: HOSTILE }));
    show(env());
    expect(await screen.findByRole("textbox", { name: "Task name" })).toHaveProperty("value", HOSTILE);
    expect((screen.getByRole("textbox", { name: "Description" }) as HTMLTextAreaElement).value).toBe(HOSTILE);
    expect(document.querySelector("img[src=x]")).toBeNull();
  });

  it("a new name is saved trimmed when the field loses focus, and put back when saving fails", async () => {
    let fail = false;
    const requests = service(taskRow(), (r) => (fail && r.method === "PATCH" ? { status: 400, body: { message: "name too long", code: "22001" } } : undefined));
    show(env());
    const title = await screen.findByRole("textbox", { name: "Task name" });
    fireEvent.change(title, { target: { value: "  Write the plan  " } });
    fireEvent.blur(title);
    await waitFor(() => expect(writes(requests).map((r) => r.body)).toEqual([{ name: "Write the plan" }]));

    fail = true;
    fireEvent.change(title, { target: { value: "Another name" } });
    fireEvent.blur(title);
    expect(await screen.findByText("name too long")).toBeTruthy();
    await waitFor(() => expect((title as HTMLTextAreaElement).value).toBe("Write the plan"));
  });

  it.each([
    { answer: false, want: [] },
    { answer: true, want: [{ status_id: "s3" }] },
  ])("closing asks the close guard first, which answers $answer", async ({ answer, want }) => {
    const requests = service(taskRow());
    const closeTasks = vi.fn(async () => answer);
    show(env({ closeTasks }));
    await screen.findByRole("option", { name: "Done" });
    fireEvent.change(screen.getByRole("combobox", { name: "Status" }), { target: { value: "s3" } });
    await waitFor(() => expect(closeTasks).toHaveBeenCalledTimes(1));
    expect(closeTasks.mock.calls[0]).toEqual([[expect.objectContaining({ id: "t1" })], expect.objectContaining({ id: "s3" })]);
    await act(() => new Promise((r) => setTimeout(r, 50)));
    expect(writes(requests).map((r) => r.body)).toEqual(want);
  });

  it("a subtask of a parent that has not started cannot start", async () => {
    const parent = taskRow({ id: "p1", name: "Launch", status_id: "s1", status: todo });
    const requests = service(taskRow({ parent_id: "p1", status_id: "s1", status: todo }), (r) =>
      r.path === "/rest/v1/tasks" && r.query.includes("id=eq.p1") ? { body: parent } : undefined,
    );
    show(env());
    const status = await screen.findByRole("combobox", { name: "Status" });
    await within(status).findByRole("option", { name: "Doing" });
    fireEvent.change(status, { target: { value: "s2" } });
    expect(
      await screen.findByText("“Write the launch plan” cannot be moved to Doing because its parent task “Launch” is still To do. Start the parent task first."),
    ).toBeTruthy();
    expect(writes(requests)).toEqual([]);
  });

  it("a comment with a mention posts its text and the person's id", async () => {
    const requests = service(taskRow(), (r) =>
      r.path === "/rest/v1/comments" && r.method === "POST" ? { status: 201, body: { id: "c1", ...(r.body as object), created_at: "2025-01-01T00:00:00Z" } } : undefined,
    );
    show(env());
    const input = await screen.findByRole("textbox", { name: "Write a comment" });
    fireEvent.change(input, { target: { value: "Ready for @an", selectionStart: 13, selectionEnd: 13 } });
    const offer = await screen.findByRole("listbox", { name: "People to mention" });
    expect(within(offer).getAllByRole("option")).toHaveLength(1);
    expect(within(offer).getByRole("option", { name: "Ann Lee" })).toBeTruthy();
    fireEvent.keyDown(input, { key: "Enter" });
    expect((input as HTMLTextAreaElement).value).toBe(`Ready for @[Ann Lee](${ANN}) `);
    fireEvent.click(screen.getByRole("button", { name: "Comment" }));
    await waitFor(() => expect(requests.some((r) => r.path === "/rest/v1/comments" && r.method === "POST")).toBe(true));
    const post = requests.find((r) => r.path === "/rest/v1/comments" && r.method === "POST")!;
    expect(post.body).toEqual({ org_id: "o1", task_id: "t1", user_id: ME, body: `Ready for @[Ann Lee](${ANN})`, mentions: [ANN] });
    await waitFor(() => expect((input as HTMLTextAreaElement).value).toBe(""));
  });

  it("a breadcrumb opens the workspace page in the browser; only web links in comments open", async () => {
    const e = env();
    service(taskRow(), (r) =>
      r.path === "/rest/v1/comments" && r.method === "GET"
        ? { body: [{ id: "c1", task_id: "t1", user_id: ANN, body: "see javascript:alert(1) and https://example.com/x", created_at: "2025-01-01T00:00:00Z", author: null }] }
        : undefined,
    );
    show(e);
    fireEvent.click(await screen.findByRole("link", { name: "Launch" }));
    expect(e.openUrl).toHaveBeenCalledWith("https://work.example/list/l1");
    fireEvent.click(await screen.findByRole("link", { name: "example.com/x" }));
    expect(e.openUrl).toHaveBeenLastCalledWith("https://example.com/x");
    expect(screen.queryByRole("link", { name: /javascript/ })).toBeNull();
    expect(screen.getByRole("listitem", { name: "Comment by Unknown" })).toBeTruthy();
  });

  it("a guest with a comment share sees the badge and no editors", async () => {
    service(taskRow());
    show(env({ org: { id: "o1", name: "Acme", role: "guest" }, mySpaceIds: new Set(), myShares: [{ level: "comment", list_id: "l1" }] }));
    expect(await screen.findByText("comment only")).toBeTruthy();
    expect(screen.queryByRole("textbox", { name: "Task name" })).toBeNull();
    expect(screen.getByRole("heading", { name: "Write the launch plan" })).toBeTruthy();
    expect(screen.getByRole("textbox", { name: "Write a comment" })).toBeTruthy();
  });

  it("missing joins, null profiles and unknown kinds draw with fallbacks", async () => {
    service(
      taskRow({
        status_id: null,
        status: null,
        task_assignees: [{ user_id: ANN, profile: null }],
        custom_field_values: [{ field_id: "f1", value: { odd: true } }],
      }),
      (r) =>
        r.path === "/rest/v1/activity"
          ? { body: [{ id: "a1", verb: "teleported", meta: null, actor: null, created_at: new Date().toISOString() }, { id: "a2", verb: "status", meta: { from: null, to: { name: "Done" } }, actor: null, created_at: new Date().toISOString() }] }
          : r.path === "/rest/v1/rpc/task_locations"
            ? { body: [{ list_name: null, space_name: null, folder_name: null, is_primary: true }] }
            : undefined,
    );
    show(env({ fields: [{ id: "f1", name: "Odd", type: "hologram" }] }));
    expect(((await screen.findByRole("textbox", { name: "Odd" })) as HTMLInputElement).value).toBe('{"odd":true}');
    expect(screen.getByText("Nobody")).toBeTruthy();
    fireEvent.click(screen.getByRole("tab", { name: /^Activity/ }));
    expect(await screen.findByText("teleported", { exact: false })).toBeTruthy();
    expect(screen.getByText("moved it to Done", { exact: false })).toBeTruthy();
    expect(screen.getAllByText("Unknown")).toHaveLength(2);
  });

  it("Escape closes an open pop-over first, then the panel; a year typed as 1999 is refused and not saved", async () => {
    const requests = service(taskRow());
    const onClose = vi.fn();
    show(env(), "t1", onClose);
    fireEvent.click(await screen.findByRole("button", { name: "Due: not set" }));
    const date = screen.getByRole("textbox", { name: "Due date" });
    fireEvent.change(date, { target: { value: "1999-05-01" } });
    fireEvent.keyDown(date, { key: "Enter" });
    expect(screen.getByRole("alert").textContent).toBe("The year 1999 looks like a slip — dates here run from 2000 to 2100.");
    fireEvent.keyDown(date, { key: "Escape" });
    expect(screen.queryByRole("textbox", { name: "Due date" })).toBeNull();
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(writes(requests)).toEqual([]);
  });

  it("an admin assigning someone who cannot open the task is asked to grant access; cancelling assigns nobody", async () => {
    const requests = service(taskRow(), (r) => (r.path === "/rest/v1/rpc/person_task_level" ? { body: 0 } : undefined));
    show(env({ org: { id: "o1", name: "Acme", role: "admin" } }));
    const pick = await screen.findByRole("combobox", { name: "Assign somebody" });
    fireEvent.change(pick, { target: { value: ANN } });
    const ask = await screen.findByRole("dialog", { name: "This user cannot access this task" });
    expect(within(ask).getByText("Ann Lee has been assigned to a task but currently cannot open it.")).toBeTruthy();
    expect(within(ask).getByRole("button", { name: "Give this task only" })).toBeTruthy();
    fireEvent.click(within(ask).getByRole("button", { name: "Cancel — don't assign this task" }));
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "This user cannot access this task" })).toBeNull());
    expect(writes(requests)).toEqual([]);

    fireEvent.change(pick, { target: { value: ANN } });
    const again = await screen.findByRole("dialog", { name: "This user cannot access this task" });
    fireEvent.click(within(again).getByRole("button", { name: "Give this task only" }));
    expect(await screen.findByText("Ann Lee now has access and is assigned.")).toBeTruthy();
    const grant = requests.find((r) => r.path === "/rest/v1/rpc/grant_access")!;
    expect(grant.body).toEqual({ p_org: "o1", p_user: ANN, p_level: "edit", p_space: null, p_folder: null, p_list: null, p_document: null, p_task: "t1" });
    expect(writes(requests).map((r) => [r.method, r.path, r.body])).toEqual([["POST", "/rest/v1/task_assignees", { org_id: "o1", task_id: "t1", user_id: ANN }]]);
  });

  it("a member assigns at once and asks for the person's access", async () => {
    const requests = service(taskRow(), (r) => (r.path === "/rest/v1/rpc/request_list_access" ? { body: true } : undefined));
    show(env());
    fireEvent.change(await screen.findByRole("combobox", { name: "Assign somebody" }), { target: { value: ANN } });
    expect(await screen.findByText("Ann Lee cannot open this task yet — an admin has been asked to give them access.")).toBeTruthy();
    expect(requests.find((r) => r.path === "/rest/v1/rpc/request_list_access")!.body).toEqual({ p_person: ANN, p_list: "l1", p_task: "t1", p_level: "edit" });
    expect(requests.some((r) => r.path === "/rest/v1/rpc/person_task_level")).toBe(false);
  });

  it("an assignee's menu leads to the Team member dialog: a video meeting opens in the browser, an admin gives every space", async () => {
    const e = env({ org: { id: "o1", name: "Acme", role: "admin" }, spaces: [{ id: "sp1", name: "Product" }, { id: "sp2", name: "Sales" }] });
    const requests = service(taskRow({ task_assignees: [{ user_id: ANN, profile: { id: ANN, full_name: "Ann Lee", email: "ann@acme.test" } }] }), (r) =>
      r.path === "/rest/v1/rpc/get_or_create_conversation" ? { body: "c0nv-0001" } : undefined,
    );
    show(e);
    fireEvent.click(await screen.findByRole("button", { name: "Ann Lee" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "View assigned tasks" }));
    const dialog = await screen.findByRole("dialog", { name: "Team member" });
    expect(await within(dialog).findByText("Not tracking time on anything right now.")).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("button", { name: "Start a video meeting" }));
    await waitFor(() =>
      expect(e.openUrl).toHaveBeenCalledWith("https://meet.jit.si/varnokeo1c0nv0001#config.prejoinPageEnabled=false&config.startWithVideoMuted=true"),
    );
    expect(requests.find((r) => r.path === "/rest/v1/rpc/get_or_create_conversation")!.body).toEqual({ p_org: "o1", p_others: [ANN], p_name: null });
    fireEvent.click(within(dialog).getByRole("button", { name: "Select all" }));
    expect(await screen.findByText("Gave access to 2 spaces")).toBeTruthy();
    expect(requests.find((r) => r.path === "/rest/v1/rpc/set_all_space_access")!.body).toEqual({ p_org: "o1", p_user: ANN, p_level: "full" });
  });

  it("the history lists each stay by its status's name and totals the whole task", async () => {
    service(taskRow(), (r) =>
      r.path === "/rest/v1/task_status_periods"
        ? {
            body: [
              { id: "p1", status_id: "s1", entered_at: "2026-01-01T00:00:00Z", left_at: "2026-01-01T02:00:00Z", actor: null, entered_by: null },
              { id: "p2", status_id: "gone", entered_at: "2026-01-01T02:00:00Z", left_at: "2026-01-01T03:00:00Z", actor: null, entered_by: ANN },
              { id: "p3", status_id: "s2", entered_at: "2026-01-01T03:00:00Z", left_at: "2026-01-01T04:00:00Z", actor: null, entered_by: null, automatic: true },
              { id: "p4", status_id: "s3", entered_at: "2026-01-01T04:00:00Z", left_at: "2026-01-01T05:00:00Z", actor: { id: ME, full_name: "Me Myself" }, entered_by: ME },
            ],
          }
        : undefined,
    );
    show(env());
    fireEvent.click(await screen.findByRole("tab", { name: "History" }));
    const table = await screen.findByRole("table", { name: "Total time by status and state" });
    expect(within(table).getByRole("row", { name: "To do 2.0 h" })).toBeTruthy();
    expect(within(table).getByRole("row", { name: "A status no longer in the list 1.0 h" })).toBeTruthy();
    expect(within(table).getByRole("row", { name: "Whole task 5.0 h" })).toBeTruthy();
    const stays = screen.getAllByRole("button", { expanded: false }).filter((b) => /^(To do|A status|Doing|Done)/.test(b.textContent ?? ""));
    const who = ["recorded when history began", "by someone who has left", "by Automatic", "by Me Myself"];
    expect(stays.map((b) => who.find((t) => within(b).queryByText(t)))).toEqual(who);
  });

  it("a due date saves its local day and time as an ISO time; a changed hour alone is saved too", async () => {
    const requests = service(taskRow());
    show(env());
    fireEvent.click(await screen.findByRole("button", { name: "Due: not set" }));
    const date = screen.getByRole("textbox", { name: "Due date" });
    fireEvent.change(date, { target: { value: "2026-03-04" } });
    fireEvent.keyDown(date, { key: "Enter" });
    await waitFor(() => expect(writes(requests).map((r) => r.body)).toEqual([{ due_date: new Date(2026, 2, 4, 17, 0).toISOString() }]));
    const hour = await screen.findByRole("spinbutton", { name: "Hour" });
    fireEvent.change(hour, { target: { value: "9" } });
    fireEvent.blur(hour);
    await waitFor(() => expect(writes(requests).map((r) => r.body)[1]).toEqual({ due_date: new Date(2026, 2, 4, 9, 0).toISOString() }));
  });

  it("a task that cannot be read says so and offers Close", async () => {
    service(taskRow({ id: "other" }));
    const onClose = vi.fn();
    show(env(), "t1", onClose);
    expect(await screen.findByText("This task is not available")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(onClose).toHaveBeenCalled();
  });

  it("custom values are checked against the field's pattern, and a pattern that does not compile checks nothing", async () => {
    service(taskRow({ custom_field_values: [{ field_id: "f1", value: "abc" }, { field_id: "f2", value: "abc" }] }));
    show(
      env({
        fields: [
          { id: "f1", name: "Code", type: "text", validation: { pattern: "^[A-Z]+-\\d+$" } },
          { id: "f2", name: "Broken", type: "text", validation: { pattern: "([a-z" } },
        ],
      }),
    );
    expect(await screen.findByText("Invalid format")).toBeTruthy();
    expect(screen.getAllByText("Invalid format")).toHaveLength(1);
  });
});
