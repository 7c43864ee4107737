// The page's own data functions and client library against the loopback
// stand-in of the workspace service over a real PostgreSQL.
import type { RealtimeChannel } from "@supabase/supabase-js";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { setWorkspaceClient } from "../../src/lib/workspace/client";
import { caldavTargets, connectCaldav, createDavPassword, davPasswords, myCalendarFeed, serviceEvents } from "../../src/lib/workspace/calendar";
import { attachmentUrl, uploadTaskFile } from "../../src/lib/workspace/files";
import { WorkspaceError } from "../../src/lib/workspace/result";
import { taskDependencies } from "../../src/lib/workspace/details";
import { calendarTasks, createTask } from "../../src/lib/workspace/tasks";
import { listWorkspaces, logClientError, mySpaceIds, workspaceMembers } from "../../src/lib/workspace/workspaces";
import { signedInClient, standInClient, startWorkspaceStandIn, type WorkspaceStandIn } from "./standIn";

let standIn: WorkspaceStandIn;
let ada: string;
let bob: string;
let org: string;
let listId: string;
let statusIds: string[];

beforeAll(async () => {
  standIn = await startWorkspaceStandIn();
  ada = await standIn.addUser({ email: "ada@example.com", password: "ada-secret-1", fullName: "Ada Lovelace" });
  bob = await standIn.addUser({ email: "bob@example.com", password: "bob-secret-1", fullName: "Bob Byte" });
  org = await standIn.addWorkspace("Engines", [ada, bob]);
  ({ listId, statusIds } = await standIn.addList(org, "Backlog"));
  setWorkspaceClient(await signedInClient(standIn, "ada@example.com", "ada-secret-1"));
});

afterAll(async () => {
  setWorkspaceClient(null);
  await standIn?.stop();
});

describe("tables through the page's data functions", () => {
  it("reads memberships with their workspace, members with profiles, and rows joined with !inner", async () => {
    const other = await standIn.addWorkspace("Elsewhere", [bob]);
    const { spaceId } = await standIn.addList(org);
    await standIn.db.query("insert into space_members (org_id, space_id, user_id) values ($1, $2, $3)", [org, spaceId, ada]);
    const hidden = await standIn.addList(other);
    await standIn.db.query("insert into space_members (org_id, space_id, user_id) values ($1, $2, $3)", [other, hidden.spaceId, ada]);

    expect((await listWorkspaces(ada)).map((w) => [w.name, w.role])).toEqual([["Engines", "owner"]]);
    const members = await workspaceMembers(org);
    expect(members.map((m) => m.profile?.full_name).sort()).toEqual(["Ada Lovelace", "Bob Byte"]);
    // The other workspace's space is filtered out by the embedded filter (and its row rule).
    expect(await mySpaceIds(org, ada)).toEqual([spaceId]);
  });

  it("pages 2,500 dated tasks in three requests with an exact count, in due order", async () => {
    const { listId: big } = await standIn.addList(org, "Big");
    await standIn.db.query(
      `insert into tasks (org_id, list_id, name, due_date)
       select $1, $2, 'Task ' || n, timestamptz '2027-01-01' + n * interval '1 hour' from generate_series(1, 2500) n`,
      [org, big],
    );
    await standIn.db.query("insert into tasks (org_id, list_id, name) values ($1, $2, 'Undated')", [org, big]);
    const got = await calendarTasks(org);
    expect(got).toHaveLength(2500);
    expect(got[0]!.name).toBe("Task 1");
    expect(got[2499]!.name).toBe("Task 2500");
    await standIn.db.query("delete from tasks where list_id = $1", [big]);
  });

  it("writes a task and reads its joins; a repeated unique key reaches the page as code 23505", async () => {
    const task = await createTask({ org_id: org, list_id: listId, name: "Boiler", status_id: statusIds[0] });
    expect(task).toMatchObject({ name: "Boiler", status: { name: "To do" }, assignees: [], tags: [] });
    await standIn.db.query("insert into tags (org_id, name) values ($1, 'hot')", [org]);
    const client = await signedInClient(standIn, "bob@example.com", "bob-secret-1");
    const dup = await client.from("tags").insert({ org_id: org, name: "hot" });
    const error = new WorkspaceError(dup.error!);
    expect([dup.status, error.code, error.message]).toEqual([409, "23505", 'duplicate key value violates unique constraint "tags_org_id_name_key"']);
  });

  it("embeds by a named foreign key: a dependency reads from either side", async () => {
    const [a, b] = (
      await standIn.db.query<{ id: string }>("insert into tasks (org_id, list_id, name) values ($1, $2, 'First'), ($1, $2, 'Second') returning id", [
        org,
        listId,
      ])
    ).rows.map((r) => r.id);
    await standIn.db.query("insert into task_dependencies (org_id, predecessor_id, successor_id) values ($1, $2, $3)", [org, a, b]);
    expect((await taskDependencies(b!)).map((d) => [d.direction, d.other.name, d.lag_days])).toEqual([["waits_for", "First", 0]]);
    expect((await taskDependencies(a!)).map((d) => [d.direction, d.other.name])).toEqual([["blocks", "Second"]]);
  });

  it("keeps other workspaces' rows from a user who is not a member", async () => {
    const other = await standIn.addWorkspace("Private", [bob]);
    await standIn.db.query("insert into tasks (org_id, name, due_date) values ($1, 'Secret', now())", [other]);
    expect(await calendarTasks(other)).toEqual([]);
    await expect(createTask({ org_id: other, name: "Sneaky" })).rejects.toMatchObject({ code: "42501" });
  });
});

describe("storage", () => {
  it("stores a task file, records it, and opens it by a signed address that expires", async () => {
    const task = await createTask({ org_id: org, list_id: listId, name: "With a file" });
    const bytes = new TextEncoder().encode("Subject: hello\r\n\r\nbody\r\n");
    const row = await uploadTaskFile(org, task.id, { name: "re: hello (1).eml", type: "message/rfc822", size: bytes.length, data: new Blob([bytes]) }, ada);
    expect(row.path).toMatch(new RegExp(`^${org}/${task.id}/[0-9a-f-]{36}-re__hello__1_.eml$`));
    expect(standIn.storedObject("attachments", row.path!)?.toString()).toBe("Subject: hello\r\n\r\nbody\r\n");
    const url = await attachmentUrl(row);
    const opened = await fetch(url);
    expect([opened.status, opened.headers.get("content-type"), await opened.text()]).toEqual([200, "message/rfc822", "Subject: hello\r\n\r\nbody\r\n"]);
    const forged = new URL(url);
    forged.pathname = forged.pathname.replace(/\.eml$/, ".txt");
    expect((await fetch(forged)).status).toBe(400);
  });

  it("removes the stored object again when the record is refused", async () => {
    const missingTask = "00000000-0000-4000-8000-000000000001";
    await expect(uploadTaskFile(org, missingTask, { name: "a.txt", size: 1, data: new Uint8Array([65]) }, ada)).rejects.toMatchObject({
      code: "23503",
    });
    const kept = await standIn.db.query("select name from storage.objects where name like $1", [`${org}/${missingTask}/%`]);
    expect(kept.rows).toEqual([]);
  });

  it("refuses an upload into a workspace the caller does not belong to", async () => {
    const other = await standIn.addWorkspace("Closed", [bob]);
    const client = await signedInClient(standIn, "ada@example.com", "ada-secret-1");
    const put = await client.storage.from("attachments").upload(`${other}/x/file.txt`, new Uint8Array([1]), { contentType: "text/plain" });
    expect(put.error?.message).toBe("new row violates row-level security policy");
  });
});

describe("sign-in", () => {
  it("signs in with a password, refuses a wrong one, and rotates refresh tokens", async () => {
    const client = standInClient(standIn);
    const wrong = await client.auth.signInWithPassword({ email: "ada@example.com", password: "nope" });
    expect(wrong.error?.message).toBe("Invalid login credentials");
    const { data } = await client.auth.signInWithPassword({ email: "ADA@example.com", password: "ada-secret-1" });
    const first = data.session!.refresh_token;
    const refreshed = await client.auth.refreshSession();
    expect(refreshed.data.session!.refresh_token).not.toBe(first);
    // The used token is refused, and its whole session with it.
    const replay = await standInClient(standIn).auth.refreshSession({ refresh_token: first });
    expect(replay.error?.message).toBe("Invalid Refresh Token: Already Used");
    expect((await client.auth.getUser()).error?.message).toBe("Auth session missing!");
  });

  it("signs in with an e-mailed code, once; an address without an account gets no code", async () => {
    const client = standInClient(standIn);
    expect((await client.auth.signInWithOtp({ email: "bob@example.com", options: { shouldCreateUser: false } })).error).toBeNull();
    const code = standIn.codeFor("bob@example.com")!;
    expect(code).toMatch(/^\d{6}$/);
    const again = await client.auth.signInWithOtp({ email: "bob@example.com", options: { shouldCreateUser: false } });
    expect(again.error?.message).toMatch(/only request this after \d+ seconds/);
    const signedIn = await client.auth.verifyOtp({ email: "bob@example.com", token: code, type: "email" });
    expect(signedIn.data.user?.id).toBe(bob);
    expect((await standInClient(standIn).auth.verifyOtp({ email: "bob@example.com", token: code, type: "email" })).error?.message).toBe(
      "Token has expired or is invalid",
    );
    const stranger = await client.auth.signInWithOtp({ email: "eve@example.com", options: { shouldCreateUser: false } });
    expect(stranger.error?.message).toBe("Signups not allowed for otp");
  });
});

describe("calendar calls", () => {
  it("lists the user's own events beside the others, and keeps app passwords, the feed and CalDAV servers per user", async () => {
    await standIn.db.query(
      "insert into own_events (user_id, summary, starts_at, ends_at) values ($1, 'Dentist', '2027-02-01T09:00Z', '2027-02-01T10:00Z'), ($2, 'Not mine', '2027-02-01T09:00Z', '2027-02-01T10:00Z')",
      [ada, bob],
    );
    const events = await serviceEvents("2027-01-01", "2027-03-01");
    expect(events.map((e) => [e.summary, e.subscription_id])).toEqual([["Dentist", "own"]]);

    const secret = await createDavPassword("Laptop");
    expect(secret.length).toBeGreaterThan(10);
    const kept = await standIn.db.query<{ fingerprint: string }>("select fingerprint from dav_passwords");
    expect(kept.rows.map((r) => r.fingerprint)).not.toContain(secret);
    expect((await davPasswords()).map((p) => p.label)).toEqual(["Laptop"]);

    const task = await createTask({ org_id: org, list_id: listId, name: "Due soon", due_date: "2027-02-03T17:00:00Z" });
    await standIn.db.query("insert into task_assignees (org_id, task_id, user_id) values ($1, $2, $3)", [org, task.id, ada]);
    const feed = await fetch(`${standIn.url}/functions/v1/ics?t=${await myCalendarFeed()}`);
    expect(await feed.text()).toContain("SUMMARY:Due soon\r\nEND:VEVENT");

    await expect(connectCaldav("http://cal.example.com", "ada", "app-pw")).rejects.toThrow("That is not a calendar server address.");
    expect(await connectCaldav("cal.example.com", "ada", "app-pw")).toMatchObject({ made: true, calendar: "Varnoke", host: "cal.example.com" });
    expect((await caldavTargets()).map((t) => t.host)).toEqual(["cal.example.com"]);
  });
});

describe("error reports", () => {
  it("takes a report signed in or not, with the caller when there is one", async () => {
    const report = { p_message: "the list broke", p_route: "/calendar", p_build: "test", p_org: org };
    await logClientError(report);
    setWorkspaceClient(standInClient(standIn));
    await logClientError({ ...report, p_org: null });
    setWorkspaceClient(await signedInClient(standIn, "ada@example.com", "ada-secret-1"));
    const got = await standIn.db.query("select user_id, org_id, message from client_errors order by id");
    expect(got.rows).toEqual([
      { user_id: ada, org_id: org, message: "the list broke" },
      { user_id: null, org_id: null, message: "the list broke" },
    ]);
  });
});

describe("the service's edges", () => {
  it("answers preflights, refuses a wrong key, and names what it does not speak", async () => {
    const preflight = (headers: Record<string, string>) =>
      fetch(`${standIn.url}/rest/v1/tasks`, { method: "OPTIONS", headers: { origin: "http://127.0.0.1:9", "access-control-request-method": "PATCH", ...headers } });
    const pre = await preflight({});
    expect([pre.status, pre.headers.get("access-control-allow-origin")]).toEqual([204, "*"]);
    expect(pre.headers.get("access-control-allow-headers")).toContain("prefer");
    const asked = await preflight({ "access-control-request-headers": "apikey,x-client-info,x-supabase-api-version" });
    expect(asked.headers.get("access-control-allow-headers")).toBe("apikey,x-client-info,x-supabase-api-version");
    const wrongKey = await fetch(`${standIn.url}/rest/v1/tasks`, { headers: { apikey: "sb_publishable_other" } });
    expect(wrongKey.status).toBe(401);
    const unknown = await fetch(`${standIn.url}/graphql/v1`, { method: "POST", headers: { apikey: standIn.key } });
    expect([unknown.status, ((await unknown.json()) as { message: string }).message]).toEqual([501, "the stand-in does not speak POST /graphql/v1"]);
    const fn = await fetch(`${standIn.url}/functions/v1/dav/`, { headers: { apikey: standIn.key } });
    expect(fn.status).toBe(501);
  });
});

describe("realtime", () => {
  const subscribed = (channel: RealtimeChannel) =>
    new Promise<void>((resolve, reject) =>
      channel.subscribe((status, error) => {
        if (status === "SUBSCRIBED") resolve();
        else if (status !== "CLOSED") reject(error ?? new Error(status));
      }),
    );

  it("hands a change whole to the workspace's members only, even past a notice's 8000 bytes", async () => {
    const ada1 = await signedInClient(standIn, "ada@example.com", "ada-secret-1");
    await standIn.addUser({ email: "olga@example.com", password: "olga-secret-1" });
    const olga = await signedInClient(standIn, "olga@example.com", "olga-secret-1");
    const seen: { who: string; type: string; description: unknown }[] = [];
    const listen = (client: typeof ada1, who: string) =>
      client
        .channel(`ws-${org}`)
        .on("postgres_changes", { event: "*", schema: "public", table: "tasks", filter: `org_id=eq.${org}` }, (p) =>
          seen.push({ who, type: p.eventType, description: (p.new as { description?: unknown }).description }),
        );
    const [a, o] = [listen(ada1, "ada"), listen(olga, "olga")];
    await Promise.all([subscribed(a), subscribed(o)]);
    const long = "x".repeat(20_000);
    await standIn.db.query("insert into tasks (org_id, list_id, name, description) values ($1, $2, 'Loud', $3)", [org, listId, long]);
    await expect.poll(() => seen.length, { timeout: 1000 }).toBe(1);
    expect(seen[0]).toEqual({ who: "ada", type: "INSERT", description: long });
    await Promise.all([ada1.removeAllChannels(), olga.removeAllChannels()]);
  });

  it("refuses a change filter other than the page's column=eq.value", async () => {
    const ada1 = await signedInClient(standIn, "ada@example.com", "ada-secret-1");
    const channel = ada1.channel(`ws-${org}`).on("postgres_changes", { event: "*", schema: "public", table: "tasks", filter: `org_id=neq.${org}` }, () => {});
    await expect(subscribed(channel)).rejects.toThrow(`the stand-in does not speak the change filter "org_id=neq.${org}"`);
    await ada1.removeAllChannels();
  });

  it("shows each user the other's presence, and drops it when they leave", async () => {
    const ada1 = await signedInClient(standIn, "ada@example.com", "ada-secret-1");
    const bob1 = await signedInClient(standIn, "bob@example.com", "bob-secret-1");
    const join = (client: typeof ada1, key: string) => {
      const channel = client.channel(`presence:org:${org}`, { config: { presence: { key } } });
      channel.on("presence", { event: "sync" }, () => {});
      return channel;
    };
    const [a, b] = [join(ada1, ada), join(bob1, bob)];
    await Promise.all([subscribed(a), subscribed(b)]);
    await a.track({ status: "busy", manual: true });
    await b.track({ status: "available" });
    await expect.poll(() => Object.keys(a.presenceState()).sort()).toEqual([ada, bob].sort());
    await expect.poll(() => (b.presenceState()[ada] as unknown as { status: string }[] | undefined)?.[0]?.status).toBe("busy");
    await bob1.removeChannel(b);
    await expect.poll(() => Object.keys(a.presenceState())).toEqual([ada]);
    await ada1.removeAllChannels();
  });

  it("lets a client whose socket dropped join again and hear changes", async () => {
    const ada1 = await signedInClient(standIn, "ada@example.com", "ada-secret-1");
    let joins = 0;
    const names: string[] = [];
    const channel = ada1
      .channel(`ws-${org}`)
      .on("postgres_changes", { event: "INSERT", schema: "public", table: "comments", filter: `org_id=eq.${org}` }, (p) =>
        names.push((p.new as { body: string }).body),
      );
    channel.subscribe((status) => {
      if (status === "SUBSCRIBED") joins++;
    });
    await expect.poll(() => joins).toBe(1);
    standIn.dropSockets();
    await expect.poll(() => joins, { timeout: 15000 }).toBe(2);
    const task = await standIn.db.query<{ id: string }>("insert into tasks (org_id, name) values ($1, 'Talked about') returning id", [org]);
    await standIn.db.query("insert into comments (org_id, task_id, user_id, body) values ($1, $2, $3, 'after the drop')", [org, task.rows[0]!.id, bob]);
    await expect.poll(() => names).toEqual(["after the drop"]);
    await ada1.removeAllChannels();
  });
});
