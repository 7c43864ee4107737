// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { announcement, myStatus, otherStatus, reduceEntries } from "./presence";
import { staleReads } from "./liveRefresh";
import { notificationPermission } from "./notifications";
import { fieldVisible } from "./WorkspaceProvider";

const NOW = Date.parse("2027-05-01T12:00:00Z");
const LATER = "2027-05-01T13:00:00Z";
const EARLIER = "2027-05-01T11:00:00Z";

describe("presence rules", () => {
  it.each([
    ["the highest rank wins", [{ status: "away" }, { status: "busy" }, { status: "available" }], "busy"],
    ["a manual entry beats a higher-ranked automatic one", [{ status: "dnd" }, { status: "away", manual: true }], "away"],
    ["an entry without a status counts as available", [{}], "available"],
  ])("%s", (_name, entries, status) => {
    expect(reduceEntries(entries)?.status).toBe(status);
  });

  it.each([
    ["a stored dnd still in time", { status: "dnd", status_text: "Focus", status_until: LATER }, false, null, ["dnd", false]],
    ["a stored dnd whose time passed falls back to automatic", { status: "dnd", status_text: null, status_until: EARLIER }, false, null, ["available", true]],
    ["idle is away", undefined, true, null, ["away", true]],
    ["another window's busy lifts an idle one", undefined, true, { status: "busy", note: null, until: LATER }, ["busy", false]],
    ["another window's busy whose time passed does not", undefined, true, { status: "busy", note: null, until: EARLIER }, ["away", true]],
  ] as const)("own status: %s", (_name, stored, idle, own, [status, automatic]) => {
    const me = myStatus(stored, idle, own, NOW);
    expect([me.status, me.automatic]).toEqual([status, automatic]);
  });

  it("announces manual statuses with their time, automatic ones without", () => {
    expect(announcement({ status: "dnd", note: "Focus", until: LATER, automatic: false }, NOW)).toEqual({ status: "dnd", manual: true, note: "Focus", until: LATER });
    expect(announcement({ status: "away", note: null, until: null, automatic: true }, NOW)).toEqual({ status: "away", manual: false });
  });

  it("shows others offline when absent and available once their time passed", () => {
    expect(otherStatus(undefined, NOW)).toBe("offline");
    expect(otherStatus({ status: "busy", note: null, until: EARLIER }, NOW)).toBe("available");
    expect(otherStatus({ status: "busy", note: null, until: LATER }, NOW)).toBe("busy");
  });
});

describe("reads a change makes stale", () => {
  it.each([
    ["a moved subtask reloads both parents' subtasks", "tasks", { id: "t", parent_id: "p2" }, { id: "t", parent_id: "p1" }, ["ws", "subtasks", "p1"], ["ws", "subtasks", "p2"]],
    ["a dependency reloads both tasks' dependencies", "task_dependencies", null, { predecessor_id: "a", successor_id: "b" }, ["ws", "dependencies", "a"], ["ws", "dependencies", "b"]],
    ["a comment reloads the task's comments and activity", "comments", { task_id: "t" }, null, ["ws", "comments", "t"], ["ws", "activity", "t"]],
  ])("%s", (_name, table, next, old, ...keys) => {
    const got = staleReads(table, next, old);
    for (const key of keys) expect(got).toContainEqual(key);
  });

  it("a membership change reloads the workspace's structure, people and task lists", () => {
    expect(staleReads("org_members", { user_id: "u" }, null)).toEqual(
      expect.arrayContaining([["ws", "tree"], ["ws", "members"], ["ws", "workspaces"], ["ws", "tasks"]]),
    );
  });
});

describe("custom field visibility", () => {
  const field = (when: unknown[], match?: string) => ({ visibility: { when, match } });
  it.each([
    ["no rules", { visibility: null }, {}, true],
    ["empty holds for a missing value", field([{ field_id: "a", op: "empty" }]), {}, true],
    ["not_empty fails for empty text", field([{ field_id: "a", op: "not_empty" }]), { a: "" }, false],
    ["equality compares as text", field([{ field_id: "a", op: "eq", value: "3" }]), { a: 3 }, true],
    ["neq", field([{ field_id: "a", op: "neq", value: "x" }]), { a: "x" }, false],
    ["all rules by default", field([{ field_id: "a", op: "eq", value: "1" }, { field_id: "b", op: "eq", value: "2" }]), { a: "1", b: "9" }, false],
    ["any rule with match any", field([{ field_id: "a", op: "eq", value: "1" }, { field_id: "b", op: "eq", value: "2" }], "any"), { a: "1", b: "9" }, true],
  ])("%s", (_name, f, values, shown) => {
    expect(fieldVisible(f, values)).toBe(shown);
  });
});

describe("notification permission", () => {
  const facility = (permission: string, after = permission) => {
    const f = { permission, asked: 0, requestPermission: async () => ((f.asked += 1), (f.permission = after)) };
    return f;
  };
  it("asks once when undecided, and reports the answer with the user's mute", async () => {
    const undecided = facility("default", "granted");
    expect(await notificationPermission(undecided)).toBe("on");
    expect(undecided.asked).toBe(1);
    localStorage.setItem("varnoke.notify", "off");
    expect(await notificationPermission(facility("granted"))).toBe("off");
    localStorage.removeItem("varnoke.notify");
    expect(await notificationPermission(facility("denied"))).toBe("denied");
    expect(await notificationPermission(undefined)).toBe("unsupported");
  });
});
