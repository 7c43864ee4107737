import { afterEach, describe, expect, it } from "vitest";
import { setWorkspaceClient } from "./client";
import {
  calendarTasks,
  createTask,
  deleteTask,
  getTask,
  myDeadlines,
  myTasks,
  normalizeTask,
  setTaskState,
  subtasks,
  TASK_FULL,
  TASK_SHORT,
  taskNames,
  tasksByIds,
  updateTask,
} from "./tasks";
import { useRecordedService, type CannedAnswer, type RecordedRequest } from "../../../test/recordingFetch";

const useService = useRecordedService;

afterEach(() => setWorkspaceClient(null));

const squeeze = (s: string) => s.replace(/\s+/g, "");
/** A request as one line, with the two task shapes named. */
function line(r: RecordedRequest): string {
  const query = r.query
    .replace(`select=${squeeze(TASK_FULL)}`, "select=FULL")
    .replace(`select=${squeeze(TASK_SHORT)}`, "select=SHORT");
  return `${r.method} ${r.path}${query ? "?" + query : ""}`;
}

const param = (r: RecordedRequest, key: string) => new URLSearchParams(r.query).get(key);
const task = (id: string, extra: Record<string, unknown> = {}) => ({ id, name: `Task ${id}`, ...extra });

/** Answers task pages out of `total` dated tasks, with the count the service gives. */
function pagedTasks(total: number) {
  return (r: RecordedRequest): CannedAnswer => {
    const offset = Number(param(r, "offset") ?? 0);
    const limit = Number(param(r, "limit") ?? 1000);
    const n = Math.max(0, Math.min(limit, total - offset));
    return {
      body: Array.from({ length: n }, (_, i) => task(`t${offset + i}`)),
      headers: { "content-range": `${offset}-${offset + n - 1}/${total}` },
    };
  };
}

describe("task reads: the exact requests", () => {
  it.each([
    {
      name: "calendarTasks reads 2,500 tasks in three pages, the first with a count",
      run: () => calendarTasks("o1"),
      answer: pagedTasks(2500),
      lines: [0, 1000, 2000].map(
        (offset) =>
          `GET /rest/v1/tasks?select=SHORT&org_id=eq.o1&archived=eq.false&due_date=not.is.null&parent_id=is.null&order=due_date.asc,id.asc&offset=${offset}&limit=1000`,
      ),
      prefer: ["count=exact", null, null],
      result: 2500,
    },
    {
      name: "taskNames of an empty list sends nothing",
      run: () => taskNames([]),
      answer: () => ({ status: 500 }),
      lines: [],
      prefer: [],
      result: 0,
    },
    {
      name: "subtasks of one parent, by position, creation and id",
      run: () => subtasks("p1"),
      answer: () => ({ body: [task("s1"), task("s2")] }),
      lines: ["GET /rest/v1/tasks?select=FULL&parent_id=in.(p1)&archived=eq.false&order=position.asc,created_at.asc,id.asc"],
      prefer: [null],
      result: 2,
    },
  ])("$name", async ({ run, answer, lines, prefer, result }) => {
    const requests = useService(answer);
    const got = await run();
    expect(requests.map(line)).toEqual(lines);
    expect(requests.map((r) => r.prefer)).toEqual(prefer);
    expect(got).toHaveLength(result);
  });

  it("calendarTasks stops at 50,000 of 60,000 and asks for the pages together", async () => {
    const requests = useService(pagedTasks(60_000));
    const got = await calendarTasks("o1");
    expect(got).toHaveLength(50_000);
    expect(requests).toHaveLength(50);
    expect(requests.map((r) => param(r, "offset"))).toEqual(Array.from({ length: 50 }, (_, i) => String(i * 1000)));
    expect(param(requests[49]!, "limit")).toBe("1000");
  });

  it("calendarTasks cuts repeated rows and reads the first page's length when no count comes", async () => {
    const requests = useService(() => ({ body: [task("a"), task("b"), task("a")] }));
    expect((await calendarTasks("o1")).map((t) => t.id)).toEqual(["a", "b"]);
    expect(requests).toHaveLength(1);
  });

  it("myDeadlines asks once for a task assigned twice, in chunks of 100 ids", async () => {
    const links = [...Array.from({ length: 150 }, (_, i) => ({ task_id: `t${i}` })), { task_id: "t7" }];
    const requests = useService((r) =>
      r.path === "/rest/v1/task_assignees"
        ? { body: param(r, "offset") === "0" ? links : [] }
        : { body: (param(r, "id") ?? "").replace(/^in\.\(|\)$/g, "").split(",").map((id) => task(id, { due_date: "2026-01-01T10:00:00Z" })) },
    );
    const got = await myDeadlines("o1", "u1");
    expect(requests.map(line).slice(0, 1)).toEqual([
      "GET /rest/v1/task_assignees?select=task_id&org_id=eq.o1&user_id=eq.u1&order=task_id.asc&offset=0&limit=1000",
    ]);
    const chunks = requests.filter((r) => r.path === "/rest/v1/tasks").map((r) => param(r, "id")!.split(",").length);
    expect(chunks).toEqual([100, 50]);
    expect(line(requests.find((r) => r.path === "/rest/v1/tasks")!)).toMatch(/^GET \/rest\/v1\/tasks\?select=SHORT&id=in\.\(.*\)&archived=eq\.false&due_date=not\.is\.null$/);
    expect(got).toHaveLength(150);
  });

  it("myTasks reads full rows in chunks of 200 and puts undated tasks last", async () => {
    const links = Array.from({ length: 450 }, (_, i) => ({ task_id: `t${i}` }));
    const due: Record<string, string | null> = { t1: "2026-03-01T00:00:00Z", t2: "2026-01-01T00:00:00Z" };
    const requests = useService((r) =>
      r.path === "/rest/v1/task_assignees"
        ? { body: param(r, "offset") === "0" ? links : [] }
        : { body: param(r, "id")!.replace(/^in\.\(|\)$/g, "").split(",").map((id) => task(id, { due_date: due[id] ?? null })) },
    );
    const got = await myTasks("o1", "u1");
    const chunks = requests.filter((r) => r.path === "/rest/v1/tasks").map((r) => param(r, "id")!.split(",").length);
    expect(chunks).toEqual([200, 200, 50]);
    expect(requests.filter((r) => r.path === "/rest/v1/tasks").every((r) => line(r).includes("select=FULL"))).toBe(true);
    expect(got.slice(0, 3).map((t) => t.id)).toEqual(["t2", "t1", "t0"]);
  });

  it("tasksByIds and taskNames keep the order given and ask for each id once", async () => {
    const requests = useService(() => ({ body: [task("b"), task("a")] }));
    expect((await tasksByIds(["a", "b", "a"])).map((t) => t.id)).toEqual(["a", "b"]);
    expect((await taskNames(["b", "zz", "a"])).map((t) => t.id)).toEqual(["b", "a"]);
    expect(requests.map((r) => param(r, "id"))).toEqual(["in.(a,b)", "in.(b,zz,a)"]);
  });
});

describe("task writes: the exact requests", () => {
  it.each([
    {
      name: "createTask inserts the row and reads it back whole",
      run: () => createTask({ org_id: "o1", name: "Reply" }),
      want: { method: "POST", line: "POST /rest/v1/tasks?select=FULL", prefer: "return=representation", body: { org_id: "o1", name: "Reply" } },
    },
    {
      name: "updateTask leaves the joined fields out of the patch",
      run: () => updateTask("t1", { name: "New", status: null, assignees: [], managers: [], tags: [], custom: {} }),
      want: { method: "PATCH", line: "PATCH /rest/v1/tasks?id=eq.t1&select=FULL", prefer: "return=representation", body: { name: "New" } },
    },
    {
      name: "deleteTask is a soft delete",
      run: () => deleteTask("t1"),
      want: { method: "POST", line: "POST /rest/v1/rpc/soft_delete", prefer: null, body: { p_table: "tasks", p_id: "t1" } },
    },
    {
      name: "setTaskState sends a null reason when none is given",
      run: () => setTaskState("t1", "hold_manual"),
      want: { method: "POST", line: "POST /rest/v1/rpc/set_task_state", prefer: null, body: { p_task: "t1", p_state: "hold_manual", p_reason: null } },
    },
  ])("$name", async ({ run, want }) => {
    const requests = useService(() => ({ body: task("t1") }));
    await run();
    expect(requests).toHaveLength(1);
    const r = requests[0]!;
    expect({ method: r.method, line: line(r), prefer: r.prefer, body: r.body }).toEqual(want);
  });

  it("fails at the first answer of a service that cannot answer, asking once", async () => {
    const requests = useService(() => ({ status: 503, body: { message: "the service is unavailable", code: "PGRST000" } }));
    await expect(getTask("t1")).rejects.toMatchObject({ message: "the service is unavailable" });
    expect(requests).toHaveLength(1);
  });

  it("throws the service's error with its message and code", async () => {
    useService(() => ({ status: 409, body: { message: 'duplicate key value violates unique constraint "tasks_ref"', code: "23505" } }));
    await expect(createTask({ name: "x" })).rejects.toMatchObject({
      name: "WorkspaceError",
      message: 'duplicate key value violates unique constraint "tasks_ref"',
      code: "23505",
    });
  });
});

describe("normalizeTask", () => {
  it("turns the joins into status, people, tags and custom values and draws missing joins empty", () => {
    const t = normalizeTask({
      id: "t1",
      status: { id: "s1", name: "Open", color: null, kind: null, type: null },
      task_assignees: [{ user_id: "u1", profile: { id: "u1", full_name: "Ann", email: null, initials: "A", color: null, avatar_url: null } }, { user_id: "u2", profile: null }],
      task_tags: [{ tag_id: "g1", tags: { id: "g1", name: "red", color: "#f00" } }],
      custom_field_values: [{ field_id: "f1", value: 3 }],
    });
    expect(t).toMatchObject({ id: "t1", status: { name: "Open" }, managers: [], tags: [{ name: "red" }], custom: { f1: 3 } });
    expect(t.assignees.map((p) => p.full_name)).toEqual(["Ann"]);
    expect(t).not.toHaveProperty("task_assignees");
    expect(normalizeTask({ id: "t2" })).toMatchObject({ status: null, assignees: [], managers: [], tags: [], custom: {} });
  });
});
