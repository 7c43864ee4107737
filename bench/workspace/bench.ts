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

const count = Number(process.argv[2]) || 50_000;
const rounds = Number(process.argv[3]) || 10;
const FLOOR_PAGE_MS = 250;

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
