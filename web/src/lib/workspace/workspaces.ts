/** Reads and calls of the workspace itself: membership, structure, people and settings. */
import { workspaceClient } from "./client";
import { rows, uniqueById, unwrap, type ServiceAnswer } from "./result";
import type { Profile, StatusRow, TagRow } from "./tasks";
import { workspaceRpc as call } from "./tasks";

export interface Workspace {
  id: string;
  name: string;
  role: string;
  [column: string]: unknown;
}

const PROFILE = "profile:profiles(id, full_name, email, initials, color, avatar_url)";
const from = (table: string) => workspaceClient().from(table);
const list = async <T>(query: PromiseLike<unknown>): Promise<T[]> => rows((await query) as ServiceAnswer<T[]>);

/** The id of the signed-in user, or null without a session. */
export async function sessionUserId(): Promise<string | null> {
  const { data } = await workspaceClient().auth.getSession();
  return data.session?.user.id ?? null;
}

/** The user's own profile row, or null when there is none. */
export async function userProfile(userId: string): Promise<(Profile & { super_admin?: boolean }) | null> {
  const got = await list<Profile & { super_admin?: boolean }>(from("profiles").select("*").eq("id", userId).limit(1));
  return got[0] ?? null;
}

/** The user's workspaces, each once, with the user's role; memberships without a workspace dropped. */
export async function listWorkspaces(userId: string | null | undefined): Promise<Workspace[]> {
  if (!userId) throw new Error("Cannot load workspaces without a signed-in user");
  const got = await list<{ role: string; organizations: Record<string, unknown> | null }>(
    from("org_members").select("role, organizations(*)").eq("user_id", userId).order("joined_at", { ascending: true }),
  );
  return uniqueById(
    got.filter((m) => m.organizations != null).map((m) => ({ ...m.organizations, role: m.role }) as Workspace),
  );
}

export interface WorkspaceTree {
  spaces: Record<string, unknown>[];
  folders: Record<string, unknown>[];
  lists: Record<string, unknown>[];
}

export async function workspaceTree(orgId: string): Promise<WorkspaceTree> {
  const part = (table: string) =>
    list<Record<string, unknown>>(
      from(table).select("*").eq("org_id", orgId).eq("archived", false).order("position", { ascending: true }),
    );
  const [spaces, folders, lists] = await Promise.all([part("spaces"), part("folders"), part("lists")]);
  return { spaces, folders, lists };
}

export interface Member {
  org_id: string;
  user_id: string;
  role: string;
  joined_at: string;
  suspended: boolean;
  profile: Profile | null;
}

export async function workspaceMembers(orgId: string): Promise<Member[]> {
  const got = await list<Member>(
    from("org_members").select(`org_id, user_id, role, joined_at, suspended, ${PROFILE}`).eq("org_id", orgId),
  );
  return got.map((m) => ({ ...m, profile: m.profile ?? null }));
}

export const myShares = (orgId: string, userId: string) =>
  list<Record<string, unknown>>(from("shares").select("*").eq("org_id", orgId).eq("user_id", userId));

export async function mySpaceIds(orgId: string, userId: string): Promise<string[]> {
  const got = await list<{ space_id: string }>(
    from("space_members").select("space_id, spaces!inner(org_id)").eq("user_id", userId).eq("spaces.org_id", orgId),
  );
  return [...new Set(got.map((r) => r.space_id))];
}

const ordered = <T>(table: string, orgId: string, by: string) =>
  list<T>(from(table).select("*").eq("org_id", orgId).order(by, { ascending: true }));

export const workspaceTags = (orgId: string) => ordered<TagRow>("tags", orgId, "name");
export const featureGrants = (orgId: string) =>
  list<{ user_id: string; feature: string }>(from("feature_grants").select("user_id, feature").eq("org_id", orgId));
export const taskStateDefs = (orgId: string) =>
  ordered<{ key: string; label: string; is_hold: boolean; position: number }>("task_state_defs", orgId, "position");
export const customFields = (orgId: string) => ordered<Record<string, unknown>>("custom_fields", orgId, "position");
export const taskTypes = (orgId: string) => ordered<Record<string, unknown>>("task_types", orgId, "position");
export const listStatuses = (listId: string) =>
  list<StatusRow>(from("statuses").select("*").eq("list_id", listId).order("position", { ascending: true }));

export async function workspaceStatus(
  orgId: string,
): Promise<{ user_id: string; status: string | null; status_text: string | null; status_until: string | null }[]> {
  return ((await call("workspace_status", { p_org: orgId })) as never[] | null) ?? [];
}

/** Makes a workspace and gives its id. */
export async function createWorkspace(name: string): Promise<string> {
  return (await call("create_organization", { p_name: name })) as string;
}

export async function seedDemoData(orgId: string): Promise<void> {
  await call("seed_demo_data", { p_org: orgId });
}

export async function leaveWorkspace(orgId: string): Promise<void> {
  await call("leave_organization", { p_org: orgId });
}

/** The workspace's settings row, or null. */
export async function orgSettings(orgId: string): Promise<Record<string, unknown> | null> {
  const got = await list<Record<string, unknown>>(from("org_settings").select("*").eq("org_id", orgId).limit(1));
  return got[0] ?? null;
}

/**
 * Sends one error report. It never fails towards the caller: its result and
 * any failure are dropped.
 */
export async function logClientError(report: {
  p_message: string;
  p_route: string;
  p_build: string;
  p_org: string | null;
}): Promise<void> {
  try {
    await workspaceClient().rpc("log_client_error", {
      p_message: report.p_message,
      p_route: report.p_route,
      p_build: report.p_build,
      p_org: report.p_org,
    });
  } catch {
    // A report that cannot be sent is lost.
  }
}

export { unwrap };
