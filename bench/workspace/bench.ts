/**
 * The workspace calendar's read of dated tasks, and the email-to-task text
 * helpers. Figures:
 *  - page side: `normalizeTasks` (joins turned into fields, repeats cut) over
 *    the rows of 50,000 dated tasks with assignees, managers and statuses as
 *    the service answers them, 2% of them repeated across pages;
 *  - `calendarTasks` through the real client over those rows answered from
 *    memory (the client's parsing and paging, no network);
 *  - `calendarTasks` end to end on the service's loopback stand-in, when
 *    that stand-in is present;
 *  - the email-to-task helpers on a 4 MiB body with 10,000 links, when present.
 * Run through ./run.
 */
import { calendarTasks, normalizeTasks } from "../../web/src/lib/workspace/tasks";
import { createWorkspaceClient, setWorkspaceClient } from "../../web/src/lib/workspace/client";
import { IdleSocket, memoryAuthStorage } from "../../web/test/recordingFetch";
import { signedInClient, startWorkspaceStandIn } from "../../web/test/workspace/standIn";
import { stripQuoted, taskCommentText, taskDescriptionText } from "../../web/src/lib/workspace/emailToTask";
import { findMeetingLinks } from "../../web/src/lib/workspace/emailToTaskMeeting";

const count = Number(process.argv[2]) || 50_000;
const rounds = Number(process.argv[3]) || 10;
const withStandIn = !process.argv.includes("--no-stand-in");
const FLOOR_PAGE_MS = 250;
const FLOOR_HELPERS_MS = 100;

let seed = 20261219;
function random(): number {
  seed = (seed + 0x6d2b79f5) | 0;
  let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
  t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const pick = <T>(list: readonly T[]): T => list[Math.floor(random() * list.length)]!;
const uuid = (n: number, kind: number) => `${kind.toString(16).padStart(8, "0")}-0000-4000-8000-${n.toString(16).padStart(12, "0")}`;

const people = Array.from({ length: 60 }, (_, i) => ({
  id: uuid(i, 1),
  full_name: `Person ${i}`,
  email: `person${i}@example.org`,
  initials: `P${i % 10}`,
  color: pick(["#173e63", "#1f7fb8", "#6b4fc9", "#f09035"]),
  avatar_url: null,
}));
const statuses = ["To do", "Doing", "Review", "Done"].map((name, i) => ({
  id: uuid(i, 2),
  name,
  color: "#7f94a6",
  kind: null,
  type: i === 3 ? "closed" : "open",
  position: i,
}));

/** One task row of the calendar's read (the short shape), due in 2026. */
function taskRow(i: number) {
  const due = new Date(Date.UTC(2026, 0, 1) + Math.floor(random() * 365 * 24) * 3600_000).toISOString();
  const assignees = Array.from({ length: 1 + Math.floor(random() * 3) }, () => pick(people));
  const status = pick(statuses);
  return {
    id: uuid(i, 3),
    org_id: uuid(0, 4),
    list_id: uuid(i % 40, 5),
    parent_id: null,
    name: `Task number ${i} of the bench`,
    description: i % 3 === 0 ? `Some words about task ${i}.` : null,
    ref: i + 1,
    due_date: due,
    start_date: null,
    status_id: status.id,
    state: "active",
    priority: 1 + (i % 4),
    estimate_minutes: null,
    recur_unit: null,
    recur_interval: null,
    recur_from: null,
    position: i,
    archived: false,
    created_at: "2025-12-01T10:00:00Z",
    updated_at: "2025-12-02T10:00:00Z",
    status,
    task_assignees: assignees.map((p) => ({ user_id: p.id, profile: p })),
    task_managers: [{ user_id: people[0]!.id, profile: people[0] }],
  };
}

const ordered = Array.from({ length: count }, (_, i) => taskRow(i)).sort((a, b) =>
  a.due_date < b.due_date ? -1 : a.due_date > b.due_date ? 1 : a.id < b.id ? -1 : 1,
);
/** The pages as read: every 50th row appears again at the start of the next page, as when rows shift while paging. */
const withRepeats: typeof ordered = [];
for (let i = 0; i < ordered.length; i++) {
  withRepeats.push(ordered[i]!);
  if (i % 50 === 49) withRepeats.push(ordered[i - 1]!);
}

function stats(times: number[]): { median: number; p95: number } {
  const s = [...times].sort((a, b) => a - b);
  return { median: s[Math.floor(s.length / 2)]!, p95: s[Math.min(s.length - 1, Math.ceil(s.length * 0.95) - 1)]! };
}
const ms = (n: number) => `${n.toFixed(1)} ms`;
function line(name: string, times: number[], floor?: number) {
  const { median, p95 } = stats(times);
  const verdict = floor === undefined ? "" : median < floor ? `  (under the ${floor} ms floor)` : `  (OVER the ${floor} ms floor)`;
  console.log(`${name}: median ${ms(median)}, p95 ${ms(p95)} over ${times.length} runs${verdict}`);
}

async function timeRounds(f: () => unknown | Promise<unknown>): Promise<number[]> {
  await f(); // warm-up
  const out: number[] = [];
  for (let r = 0; r < rounds; r++) {
    const t0 = performance.now();
    await f();
    out.push(performance.now() - t0);
  }
  return out;
}

console.log(`workspace bench: ${count} dated tasks (${withRepeats.length} rows with repeats), ${rounds} rounds`);

// Page side alone: fresh parsed rows each round, as the client hands them over.
{
  const parsed = Array.from({ length: rounds + 1 }, () => JSON.parse(JSON.stringify(withRepeats)));
  let k = 0;
  const times = await timeRounds(() => {
    const got = normalizeTasks(parsed[k++ % parsed.length]);
    if (got.length !== ordered.length) throw new Error(`expected ${ordered.length} tasks, got ${got.length}`);
  });
  line("page side (normalise, cut repeats)", times, FLOOR_PAGE_MS);
}

// calendarTasks through the client, the service's answers served from memory.
{
  const total = ordered.length;
  const fetchFn = async (input: RequestInfo | URL): Promise<Response> => {
    const url = new URL(typeof input === "string" ? input : input instanceof URL ? input.href : input.url);
    const offset = Number(url.searchParams.get("offset") ?? 0);
    const limit = Number(url.searchParams.get("limit") ?? 1000);
    const page = ordered.slice(offset, offset + limit);
    return new Response(JSON.stringify(page), {
      status: 200,
      headers: { "content-type": "application/json", "content-range": `${offset}-${offset + page.length - 1}/${total}` },
    });
  };
  setWorkspaceClient(
    createWorkspaceClient(
      { supabaseUrl: "http://127.0.0.1:9", supabaseAnonKey: "sb_publishable_benchbenchbenchbenchbenchbenchb" },
      { fetch: fetchFn as typeof fetch, storage: memoryAuthStorage(), webSocket: IdleSocket },
    ),
  );
  const times = await timeRounds(async () => {
    const got = await calendarTasks(uuid(0, 4));
    if (got.length !== ordered.length) throw new Error(`expected ${ordered.length} tasks, got ${got.length}`);
  });
  line("calendarTasks, answers from memory (client parsing and paging)", times);
  setWorkspaceClient(null);
}

// calendarTasks end to end on the service's stand-in (PostgreSQL 15, the REST subset over loopback HTTP).
if (withStandIn) {
  const standIn = await startWorkspaceStandIn();
  try {
    const users: string[] = [];
    for (let i = 0; i < 20; i++) users.push(await standIn.addUser({ email: `bench${i}@example.org`, password: "bench-password", fullName: `Bench ${i}` }));
    const orgId = await standIn.addWorkspace("Bench", users);
    const { listId, statusIds } = await standIn.addList(orgId);
    const t0 = performance.now();
    const db = await standIn.db.connect();
    try {
      // Arranged rows only: the change capture of realtime has nothing to say about them.
      await db.query("set session_replication_role = replica");
      await db.query(
        `insert into public.tags (org_id, name, color) select $1, 'tag ' || g, '#1f7fb8' from generate_series(1, 12) g`,
        [orgId],
      );
      await db.query(
        `insert into public.tasks (org_id, list_id, name, description, due_date, status_id, priority, position)
         select $1, $2, 'Task number ' || g || ' of the bench', case when g % 3 = 0 then 'Some words about task ' || g end,
                timestamptz '2026-01-01 00:00Z' + ((g * 7919) % (365 * 24)) * interval '1 hour',
                ($3::uuid[])[1 + g % 3], 1 + g % 4, g
         from generate_series(1, $4::int) g`,
        [orgId, listId, statusIds, count],
      );
      await db.query(
        `insert into public.task_assignees (org_id, task_id, user_id)
         select distinct t.org_id, t.id, ($2::uuid[])[1 + ((t.ref + k * 7) % 20)]
         from public.tasks t cross join generate_series(0, 2) k
         where t.org_id = $1 and k <= t.ref % 3`,
        [orgId, users],
      );
      await db.query(
        `insert into public.task_managers (org_id, task_id, user_id) select org_id, id, $2 from public.tasks where org_id = $1`,
        [orgId, users[0]],
      );
      await db.query(
        `insert into public.task_tags (org_id, task_id, tag_id)
         select distinct t.org_id, t.id, g.id
         from public.tasks t join lateral (
           select id from public.tags where org_id = t.org_id order by name offset t.ref % 11 limit 1 + t.ref % 2
         ) g on true where t.org_id = $1`,
        [orgId],
      );
      await db.query("analyze");
    } finally {
      db.release();
    }
    console.log(`stand-in seeded with ${count} tasks, their assignees, managers and tags in ${((performance.now() - t0) / 1000).toFixed(1)} s`);
    setWorkspaceClient(await signedInClient(standIn, "bench0@example.org", "bench-password"));
    const e2eRounds = Math.max(3, Math.min(rounds, 5));
    const times: number[] = [];
    let got = 0;
    for (let r = 0; r <= e2eRounds; r++) {
      const t1 = performance.now();
      got = (await calendarTasks(orgId)).length;
      if (r > 0) times.push(performance.now() - t1); // the first run warms the database and the client
    }
    if (got !== count) throw new Error(`expected ${count} tasks from the stand-in, got ${got}`);
    line("calendarTasks end to end on the stand-in", times);
    // Where the stand-in's time goes: one page of the same read near the start and near the end.
    const { workspaceClient } = await import("../../web/src/lib/workspace/client");
    const { TASK_SHORT } = await import("../../web/src/lib/workspace/tasks");
    for (const from of [0, Math.max(0, count - 1000)]) {
      const pageTimes: number[] = [];
      for (let r = 0; r < 3; r++) {
        const t1 = performance.now();
        const answer = await workspaceClient()
          .from("tasks")
          .select(TASK_SHORT)
          .eq("org_id", orgId)
          .eq("archived", false)
          .not("due_date", "is", null)
          .is("parent_id", null)
          .order("due_date", { ascending: true })
          .order("id", { ascending: true })
          .range(from, from + 999);
        if (answer.error) throw new Error(answer.error.message);
        pageTimes.push(performance.now() - t1);
      }
      line(`  one page of 1,000 at offset ${from} on the stand-in`, pageTimes);
    }
  } finally {
    setWorkspaceClient(null);
    await standIn.stop();
  }
}

// The email-to-task helpers on a 4 MiB body with 10,000 links.
{
  const kinds = [
    (i: number) => `https://example.org/page/${i}?ref=mail`,
    (i: number) => `https://us02web.zoom.us/j/${8_000_000_000 + i}?pwd=abc${i}`,
    (i: number) => `https://eur01.safelinks.protection.outlook.com/?url=${encodeURIComponent(`https://teams.microsoft.com/l/meetup-join/19%3ameeting_${i}%40thread.v2/0`)}&amp;data=05`,
    (i: number) => `https://meet.google.com/abc-defg-${String.fromCharCode(97 + (i % 26))}ij`,
    (i: number) => `http://example.net/plain/${i}`,
    (i: number) => `https://zoom.us.example.net/j/${i}`,
    (i: number) => `<https://example.com/a/${i}>.`,
  ];
  const LINKS = 10_000;
  const target = 4 * 1024 * 1024;
  const filler = "The quarterly figures are attached; please read them before the meeting and note anything that looks off. ";
  const parts: string[] = [];
  for (let i = 0; i < LINKS; i++) {
    const link = kinds[i % kinds.length]!(i);
    const room = Math.max(0, Math.ceil(target / LINKS) - link.length - 1);
    const piece = `${filler.repeat(Math.ceil(room / filler.length) + 1).slice(0, room)}${link}\n`;
    parts.push(piece);
  }
  const quoted = "\n\nOn Mon, 2 Mar 2026 at 10:00, Someone <someone@example.org> wrote:\n" + "> an older line of the thread\n".repeat(2000);
  const body = parts.join("") + quoted;
  const facts = { subject: "Figures for the meeting", author: "Ann Example <ann@example.org>", date: Date.UTC(2026, 2, 2, 9), text: body };
  console.log(`email body: ${(body.length / 1024 / 1024).toFixed(2)} MiB of text, ${LINKS} links`);
  const meetings = findMeetingLinks(body).length;
  line(`findMeetingLinks (${meetings} meeting links found)`, await timeRounds(() => findMeetingLinks(body)), FLOOR_HELPERS_MS);
  line("stripQuoted", await timeRounds(() => stripQuoted(body)), FLOOR_HELPERS_MS);
  line("taskDescriptionText", await timeRounds(() => taskDescriptionText(facts, "en-GB")), FLOOR_HELPERS_MS);
  line("taskCommentText", await timeRounds(() => taskCommentText(facts, "en-GB")), FLOOR_HELPERS_MS);
}
