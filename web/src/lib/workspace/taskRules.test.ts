import { describe, expect, it } from "vitest";
import { customValueProblem, statusChangeBlock, taskAccess, type AccessInput, type ShareRow } from "./taskRules";

const LISTS = new Map([
  ["l-own", { id: "l-own", space_id: "s-mine", folder_id: null }],
  ["l-shared", { id: "l-shared", space_id: "s-other", folder_id: "f-1" }],
  ["l-sibling", { id: "l-sibling", space_id: "s-other", folder_id: "f-1" }],
  ["l-far", { id: "l-far", space_id: "s-other", folder_id: "f-2" }],
]);

function access(over: Partial<AccessInput> & { shares?: ShareRow[] } = {}) {
  return taskAccess({
    role: "member",
    superAdmin: false,
    shares: [],
    spaceIds: new Set(["s-mine"]),
    features: new Set(),
    listById: (id) => LISTS.get(id),
    ...over,
  });
}

describe("task access", () => {
  it.each([
    { name: "a member of the task's space has full rights without a share", who: {}, list: "l-own", want: 4 },
    { name: "no list: staff may create", who: {}, list: null, want: 4 },
    { name: "no list: a guest has nothing", who: { role: "guest" }, list: null, want: 0 },
    { name: "outside the user's spaces and unshared: nothing", who: {}, list: "l-far", want: 0 },
    { name: "a super admin may do everything anywhere", who: { role: "guest", superAdmin: true }, list: "l-far", want: 4 },
    {
      name: "a guest's comment share on the list",
      who: { role: "guest", spaceIds: new Set<string>(), shares: [{ level: "comment", list_id: "l-shared" }] },
      list: "l-shared",
      want: 2,
    },
    {
      name: "a folder share covers the folder's lists, the best share wins",
      who: { shares: [{ level: "view", list_id: "l-sibling" }, { level: "edit", folder_id: "f-1" }] },
      list: "l-sibling",
      want: 3,
    },
    {
      name: "a list share does not reach the folder's other lists",
      who: { shares: [{ level: "edit", folder_id: "f-1", list_id: "l-shared" }] },
      list: "l-sibling",
      want: 0,
    },
    { name: "a space share covers its lists", who: { shares: [{ level: "view", space_id: "s-other" }] }, list: "l-far", want: 1 },
    {
      name: "a task share is no list share",
      who: { shares: [{ level: "edit", list_id: "l-far", task_id: "t9" }] },
      list: "l-far",
      want: 0,
    },
    { name: "an unknown level counts as none", who: { shares: [{ level: "owner", list_id: "l-far" }] }, list: "l-far", want: 0 },
  ])("$name", ({ who, list, want }) => {
    expect(access(who).listLevel(list)).toBe(want);
  });

  it("a task takes the best of its list and the shares on it or its parent", () => {
    const a = access({ role: "guest", spaceIds: new Set(), shares: [{ level: "comment", list_id: "l-far" }, { level: "edit", task_id: "p1" }] });
    expect(a.taskLevel({ id: "t1", list_id: "l-far", parent_id: "p1" })).toBe(3);
    expect(a.taskLevel({ id: "t2", list_id: "l-far", parent_id: null })).toBe(2);
    expect(a.mayEdit(2)).toBe(false);
    expect(a.mayComment(2)).toBe(true);
  });

  it.each([
    ["owner", "grant_import", true],
    ["admin", "grant_import", false],
    ["member", "hr", false],
  ])("feature %s / %s", (role, feature, want) => {
    expect(access({ role }).mayUseFeature(feature)).toBe(want);
    expect(access({ role, features: new Set([feature]) }).mayUseFeature(feature)).toBe(true);
  });
});

const todo = { id: "s1", name: "To do", kind: "start" };
const doing = { id: "s2", name: "In progress", kind: "intermediate" };
const done = { id: "s3", name: "Done", kind: "end", type: "closed" };

describe("status changes a task may not make", () => {
  it.each([
    {
      name: "a subtask of a not-started parent may not start",
      change: { task: { name: "Draft" }, to: doing, parent: { name: "Launch", status: todo } },
      want: "“Draft” cannot be moved to In progress because its parent task “Launch” is still To do. Start the parent task first.",
    },
    {
      name: "a parent without a status reads as not started",
      change: { task: { name: "Draft" }, to: done, parent: { name: "Launch", status: null } },
      want: "“Draft” cannot be moved to Done because its parent task “Launch” is still not started. Start the parent task first.",
    },
    {
      name: "a status without a kind counts as start",
      change: { task: { name: "Draft" }, to: doing, parent: { name: "Launch", status: { id: "x", name: "New" } } },
      want: "“Draft” cannot be moved to In progress because its parent task “Launch” is still New. Start the parent task first.",
    },
    {
      name: "a task may not go back while subtasks are under way",
      change: {
        task: { name: "Launch" },
        to: todo,
        subtasks: [
          { name: "Draft", status: doing },
          { name: "Plan", status: todo },
          { name: "Ship", status: done },
        ],
      },
      want: "“Launch” cannot go back to To do while its subtasks are under way: Draft (In progress), Ship (Done). Move those back first.",
    },
    { name: "a subtask of a started parent may move", change: { task: { name: "D" }, to: done, parent: { name: "L", status: doing } }, want: null },
    { name: "back to start with all subtasks waiting", change: { task: { name: "L" }, to: todo, subtasks: [{ name: "D", status: todo }] }, want: null },
  ])("$name", ({ change, want }) => {
    expect(statusChangeBlock(change)).toBe(want);
  });
});

describe("custom field checks", () => {
  it.each([
    { field: { type: "number", validation: { min: 1, max: 10 } }, value: 0, want: "Must be at least 1" },
    { field: { type: "money", validation: { min: 1, max: 10 } }, value: "11", want: "Must be at most 10" },
    { field: { type: "percent", validation: { max: 100 } }, value: 50, want: null },
    { field: { type: "text", validation: { minLen: 3 } }, value: "ab", want: "At least 3 characters" },
    { field: { type: "text", validation: { maxLen: 3 } }, value: "abcd", want: "At most 3 characters" },
    { field: { type: "text", validation: { pattern: "^[A-Z]{3}-\\d+$" } }, value: "ABC-12", want: null },
    { field: { type: "email", validation: { pattern: "@example\\.com$" } }, value: "a@else.org", want: "Invalid format" },
    { field: { type: "text", validation: { pattern: "([a-z" } }, value: "anything", want: null },
    { field: { type: "text", validation: { pattern: "(?=lookahead)x" } }, value: "anything", want: null },
    { field: { type: "text", validation: { pattern: "^a+$" } }, value: "b".repeat(1001), want: null },
    { field: { type: "text", validation: { pattern: "^a+$" } }, value: "b".repeat(1000), want: "Invalid format" },
    { field: { type: "text", validation: null }, value: "x", want: null },
    { field: { type: "dropdown", validation: { pattern: "^x$" } }, value: "opt-1", want: null },
    { field: { type: "hologram", validation: { maxLen: 2 } }, value: "abc", want: "At most 2 characters" },
    { field: { type: "text", validation: { minLen: 3 } }, value: "", want: null },
  ])("$field.type $field.validation with $value", ({ field, value, want }) => {
    expect(customValueProblem(field, value)).toBe(want);
  });

  it("a pattern that backtracks for ever elsewhere answers at once", () => {
    const started = performance.now();
    expect(customValueProblem({ type: "text", validation: { pattern: "^(a+)+$" } }, `${"a".repeat(999)}!`)).toBe("Invalid format");
    expect(performance.now() - started).toBeLessThan(1000);
  });
});
