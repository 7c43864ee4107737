import { afterEach, describe, expect, it } from "vitest";
import { setWorkspaceClient } from "./client";
import { openConversation, runningTimer, setTaskStatusAssignees, taskActivity, taskEmailLinks, taskStatistics } from "./history";
import { useRecordedService } from "../../../test/recordingFetch";

afterEach(() => setWorkspaceClient(null));

describe("task history and time", () => {
  it.each([
    {
      name: "activity: the last 80, newest first",
      run: () => taskActivity("t1"),
      answer: [],
      line: "GET /rest/v1/activity?select=*,actor:profiles(id,full_name,email,initials,color,avatar_url)&task_id=eq.t1&order=created_at.desc&limit=80",
      want: [],
    },
    {
      name: "no running timer reads null",
      run: () => runningTimer("u1"),
      answer: [],
      line: "GET /rest/v1/time_entries?select=*,task:tasks(name,list_id)&user_id=eq.u1&ended_at=is.null&limit=1",
      want: null,
    },
    {
      name: "an empty answer of linked mail counts as none",
      run: () => taskEmailLinks("t1"),
      answer: null,
      line: "POST /rest/v1/rpc/task_email_links",
      want: [],
    },
    {
      name: "statistics: the first row",
      run: () => taskStatistics("t1"),
      answer: [{ open: 2 }, { open: 9 }],
      line: "POST /rest/v1/rpc/task_statistics",
      want: { open: 2 },
    },
  ])("$name", async ({ run, answer, line, want }) => {
    const requests = useRecordedService(() => ({ body: answer }));
    expect(await run()).toEqual(want);
    expect(requests.map((r) => `${r.method} ${r.path}${r.query ? "?" + r.query : ""}`)).toEqual([line]);
  });

  it.each([
    [() => openConversation("o1", ["u2"], "  "), { p_org: "o1", p_others: ["u2"], p_name: null }],
    [() => setTaskStatusAssignees("t1", "s1", ["u1"]), { p_task: "t1", p_status: "s1", p_user_ids: ["u1"], p_apply_now: true }],
  ])("procedure arguments %#", async (run, body) => {
    const requests = useRecordedService(() => ({ body: "c1" }));
    await run();
    expect(requests[0]!.body).toEqual(body);
  });
});
