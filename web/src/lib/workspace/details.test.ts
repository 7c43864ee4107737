import { afterEach, describe, expect, it } from "vitest";
import { setWorkspaceClient } from "./client";
import {
  addComment,
  addDependency,
  addManager,
  removeAssignee,
  setReaction,
  setWatching,
  taskChecklists,
  taskComments,
  taskDependencies,
} from "./details";
import { useRecordedService, type RecordedRequest } from "../../../test/recordingFetch";

const useService = useRecordedService;

afterEach(() => setWorkspaceClient(null));

const line = (r: RecordedRequest) => `${r.method} ${r.path}${r.query ? "?" + r.query : ""}`;
const ANN = "11111111-2222-3333-4444-555555555555";

describe("task detail writes: the exact requests", () => {
  it.each([
    {
      name: "a manager added twice is ignored the second time",
      run: () => addManager("o1", "t1", "u1"),
      want: ["POST /rest/v1/task_managers?on_conflict=task_id,user_id", "resolution=ignore-duplicates", { org_id: "o1", task_id: "t1", user_id: "u1" }],
    },
    {
      name: "an assignee is removed by task and user",
      run: () => removeAssignee("t1", "u1"),
      want: ["DELETE /rest/v1/task_assignees?task_id=eq.t1&user_id=eq.u1", null, undefined],
    },
    {
      name: "watching off deletes the watcher row",
      run: () => setWatching("o1", "t1", "u1", false),
      want: ["DELETE /rest/v1/task_watchers?task_id=eq.t1&user_id=eq.u1", null, undefined],
    },
    {
      name: "a dependency is finish-to-start unless told",
      run: () => addDependency("o1", "a", "b"),
      want: ["POST /rest/v1/task_dependencies", null, { org_id: "o1", predecessor_id: "a", successor_id: "b", type: "fs" }],
    },
    {
      name: "a reaction is upserted once per person and emoji",
      run: () => setReaction("o1", "c1", "u1", "👍", true),
      want: [
        "POST /rest/v1/comment_reactions?on_conflict=comment_id,user_id,emoji",
        "resolution=ignore-duplicates",
        { org_id: "o1", comment_id: "c1", user_id: "u1", emoji: "👍" },
      ],
    },
  ])("$name", async ({ run, want }) => {
    const requests = useService(() => ({ status: 201, body: [] }));
    await run();
    expect(requests.map((r) => [line(r), r.prefer, r.body])).toEqual([want]);
  });

  it("a comment sends the people marked in its text, each once, and comes back with its author", async () => {
    const requests = useService(() => ({
      body: { id: "c1", body: "x", author: { id: "u1", full_name: "Ann" }, comment_reactions: null },
    }));
    const body = `@[Ann](${ANN}) please look, @[Ann](${ANN}) and @[Not a person](nope)`;
    const got = await addComment("o1", "t1", "u1", body);
    expect(requests[0]!.body).toEqual({ org_id: "o1", task_id: "t1", user_id: "u1", body, mentions: [ANN] });
    expect(got).toMatchObject({ id: "c1", author: { full_name: "Ann" }, reactions: [] });
    expect(got).not.toHaveProperty("comment_reactions");
  });

  it("comments with no author profile read with a null author", async () => {
    useService(() => ({ body: [{ id: "c1", body: "x", author: null, comment_reactions: [{ emoji: "👍", user_id: "u2" }] }] }));
    expect(await taskComments("t1")).toMatchObject([{ author: null, reactions: [{ emoji: "👍" }] }]);
  });
});

describe("taskDependencies", () => {
  it("reports each dependency once from the task's side and drops those whose other task is gone", async () => {
    const a = { id: "A", name: "Design", ref: 1 };
    const b = { id: "B", name: "Build", ref: 2 };
    const c = { id: "C", name: "", ref: null };
    const requests = useService(() => ({
      body: [
        { id: "d1", type: "fs", lag_days: null, predecessor_id: "A", successor_id: "B", predecessor: a, successor: b },
        { id: "d1", type: "fs", lag_days: null, predecessor_id: "A", successor_id: "B", predecessor: a, successor: b },
        { id: "d2", type: "ss", lag_days: 2, predecessor_id: "B", successor_id: "C", predecessor: b, successor: c },
        { id: "d3", type: "fs", lag_days: 0, predecessor_id: "X", successor_id: "B", predecessor: null, successor: b },
      ],
    }));
    expect(await taskDependencies("B")).toEqual([
      { id: "d1", type: "fs", lag_days: 0, direction: "waits_for", other: { id: "A", name: "Design", ref: 1 } },
      { id: "d2", type: "ss", lag_days: 2, direction: "blocks", other: { id: "C", name: "Unknown task", ref: null } },
    ]);
    expect(new URLSearchParams(requests[0]!.query).get("or")).toBe("(predecessor_id.eq.B,successor_id.eq.B)");
  });
});

describe("taskChecklists", () => {
  it("gives each checklist its own items and asks for no items without checklists", async () => {
    let requests = useService((r) =>
      r.path.endsWith("/checklists")
        ? { body: [{ id: "l1", name: "Before", position: 0 }, { id: "l2", name: "After", position: 1 }] }
        : { body: [{ id: "i1", checklist_id: "l2", name: "x", position: 0 }] },
    );
    const got = await taskChecklists("t1");
    expect(got.map((l) => [l.name, l.items.map((i) => i.id)])).toEqual([["Before", []], ["After", ["i1"]]]);
    expect(requests.map(line)).toEqual([
      "GET /rest/v1/checklists?select=*&task_id=eq.t1&order=position.asc",
      "GET /rest/v1/checklist_items?select=*&checklist_id=in.(l1,l2)&order=position.asc",
    ]);
    requests = useService(() => ({ body: [] }));
    expect(await taskChecklists("t1")).toEqual([]);
    expect(requests).toHaveLength(1);
  });
});
