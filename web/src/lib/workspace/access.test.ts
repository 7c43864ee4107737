import { afterEach, describe, expect, it } from "vitest";
import { setWorkspaceClient } from "./client";
import { filterTasks, grantAccess, leaveRequests, logTime, personTaskLevel, requestListAccess, searchEverything } from "./access";
import { useRecordedService } from "../../../test/recordingFetch";

afterEach(() => setWorkspaceClient(null));

describe("procedure arguments", () => {
  it.each([
    {
      name: "filterTasks fills its defaults and trims the text",
      run: () => filterTasks("o1", null, [{ field: "status" }], { q: "  " }),
      path: "/rest/v1/rpc/filter_tasks",
      body: {
        p_org: "o1",
        p_scope_kind: "workspace",
        p_scope_id: null,
        p_filters: [{ field: "status" }],
        p_logic: "and",
        p_q: null,
        p_include_closed: true,
        p_include_archived: false,
        p_limit: 200,
        p_offset: 0,
        p_sort: "updated",
      },
    },
    {
      name: "searchEverything sets only the scope's own kind",
      run: () => searchEverything("o1", "plan", [], 30, { kind: "folder", id: "f1" }),
      path: "/rest/v1/rpc/search_everything",
      body: { p_org: "o1", p_query: "plan", p_kinds: null, p_limit: 30, p_space: null, p_folder: "f1", p_list: null },
    },
    {
      name: "grantAccess sends the targets not given as null",
      run: () => grantAccess("o1", "u1", "edit", { list: "l1" }),
      path: "/rest/v1/rpc/grant_access",
      body: { p_org: "o1", p_user: "u1", p_level: "edit", p_space: null, p_folder: null, p_list: "l1", p_document: null, p_task: null },
    },
    {
      name: "requestListAccess asks for edit unless told",
      run: () => requestListAccess("p1", "l1"),
      path: "/rest/v1/rpc/request_list_access",
      body: { p_person: "p1", p_list: "l1", p_task: null, p_level: "edit" },
    },
  ])("$name", async ({ run, path, body }) => {
    const requests = useRecordedService(() => ({ body: [] }));
    await run();
    expect(requests.map((r) => [r.method, r.path, r.body])).toEqual([["POST", path, body]]);
  });

  it.each([
    [3, 3],
    [null, 0],
    ["4", 0],
  ])("a person's task level answered %j reads %i", async (answer, level) => {
    useRecordedService(() => ({ body: answer }));
    expect(await personTaskLevel("p1", "t1")).toBe(level);
  });
});

describe("time and leave", () => {
  it("logged time ends now and starts the minutes before", async () => {
    const requests = useRecordedService(() => ({ status: 201, body: [] }));
    await logTime("o1", "t1", "u1", 90, "", new Date("2026-05-01T12:00:00Z"));
    expect(requests[0]!.body).toEqual({
      org_id: "o1",
      task_id: "t1",
      user_id: "u1",
      started_at: "2026-05-01T10:30:00.000Z",
      ended_at: "2026-05-01T12:00:00.000Z",
      duration: 90,
      note: null,
    });
  });

  it("a year asks for the leave that touches it, newest first", async () => {
    const requests = useRecordedService(() => ({ body: [] }));
    await leaveRequests("o1", "e1", { year: 2026, status: "approved" });
    const q = new URLSearchParams(requests[0]!.query);
    expect([q.get("end_date"), q.get("start_date"), q.get("status"), q.get("deleted_at"), q.get("order")]).toEqual([
      "gte.2026-01-01",
      "lte.2026-12-31",
      "eq.approved",
      "is.null",
      "start_date.desc",
    ]);
  });
});
