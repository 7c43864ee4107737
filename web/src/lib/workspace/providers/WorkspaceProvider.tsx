/**
 * The selected workspace and what the screens read of it: the user's
 * workspaces, the structure, members, tags, custom fields, states, grants and
 * the user's own shares and spaces. The selection is kept under `varnoke.org`
 * and every change of it is handed to the error reporter.
 */
import { useQuery, useQueryClient, type UseQueryResult } from "@tanstack/react-query";
import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import { setReportOrg } from "../../report/reportClientError";
import { taskStates as withDefaultStates, type TaskStateDef } from "../lists";
import { localStore } from "../localStore";
import { wsKeys } from "../queryKeys";
import type { TagRow } from "../tasks";
import {
  customFields,
  featureGrants,
  listWorkspaces,
  myShares,
  mySpaceIds,
  taskStateDefs,
  workspaceMembers,
  workspaceTags,
  workspaceTree,
  type Member,
  type Workspace,
} from "../workspaces";
import { SELECTED_ORG_KEY, useAuth } from "./AuthProvider";

type Row = Record<string, unknown>;

export interface CustomField extends Row {
  id: string;
  name: string;
  visibility?: unknown;
}

export interface WorkspaceState {
  orgs: Workspace[];
  org: Workspace | null;
  setOrg(id: string): void;
  members: Member[];
  activeMembers: Member[];
  me: Member | null;
  spaces: Row[];
  folders: Row[];
  lists: Row[];
  tags: TagRow[];
  fields: CustomField[];
  allFields: CustomField[];
  taskStates: readonly (TaskStateDef | { key: string; label: string; is_hold: boolean; position: number })[];
  myShares: Row[];
  mySpaceIds: ReadonlySet<string>;
  myFeatures: ReadonlySet<string>;
  featuresKnown: boolean;
  membersKnown: boolean;
  loading: boolean;
  orgsUnknown: boolean;
  isAdmin: boolean;
  refresh(): void;
  listById(id: string | null | undefined): Row | undefined;
  spaceOf(listId: string | null | undefined): Row | undefined;
  memberById(userId: string | null | undefined): Member | undefined;
}

const WorkspaceContext = createContext<WorkspaceState | null>(null);

export function useWorkspace(): WorkspaceState {
  const state = useContext(WorkspaceContext);
  if (!state) throw new Error("useWorkspace needs the workspace providers around the page.");
  return state;
}

/** Retries of the workspace list: after 1, 2 and 4 seconds, doubling up to 8. */
export const listRetryDelay = (attempt: number) => Math.min(1000 * 2 ** attempt, 8000);

/** Whether a custom field shows, given the task's values by field id. */
export function fieldVisible(field: { visibility?: unknown }, values: Record<string, unknown>): boolean {
  const visibility = (field.visibility ?? null) as { when?: unknown; match?: unknown } | null;
  const rules = Array.isArray(visibility?.when) ? (visibility.when as { field_id?: unknown; op?: unknown; value?: unknown }[]) : [];
  if (rules.length === 0) return true;
  const text = (v: unknown) => (v == null ? "" : typeof v === "string" ? v : JSON.stringify(v));
  const holds = (rule: { field_id?: unknown; op?: unknown; value?: unknown }) => {
    const value = values[String(rule.field_id)];
    const empty = value == null || value === "";
    if (rule.op === "empty") return empty;
    if (rule.op === "not_empty") return !empty;
    if (rule.op === "neq") return text(value) !== text(rule.value);
    return text(value) === text(rule.value);
  };
  return visibility?.match === "any" ? rules.some(holds) : rules.every(holds);
}

const HIDDEN_FIELD = "clickup assignees";
const settled = (q: UseQueryResult) => q.isSuccess || q.isError;

export function WorkspaceProvider({ children }: { children?: ReactNode }) {
  const { session, loading: authLoading } = useAuth();
  const queries = useQueryClient();
  const userId = session?.user.id ?? null;
  const [selected, setSelected] = useState<string | null>(() => localStore.get(SELECTED_ORG_KEY));

  // The selection is read again for every user.
  useEffect(() => setSelected(localStore.get(SELECTED_ORG_KEY)), [userId]);

  const orgsQuery = useQuery({
    queryKey: wsKeys.workspaces(userId ?? ""),
    queryFn: () => listWorkspaces(userId),
    enabled: userId !== null,
    retry: 3,
    retryDelay: listRetryDelay,
    refetchOnWindowFocus: true,
    refetchOnReconnect: true,
  });
  const orgs = useMemo(() => orgsQuery.data ?? [], [orgsQuery.data]);

  useEffect(() => {
    if (orgs.length === 0) return;
    if (selected && orgs.some((o) => o.id === selected)) return;
    const first = orgs[0]!.id;
    localStore.set(SELECTED_ORG_KEY, first);
    setSelected(first);
  }, [orgs, selected]);

  const org = useMemo(() => orgs.find((o) => o.id === selected) ?? null, [orgs, selected]);
  const orgId = userId ? (org?.id ?? null) : null;

  useEffect(() => setReportOrg(orgId), [orgId]);

  const on = orgId !== null;
  const id = orgId ?? "";
  const tree = useQuery({ queryKey: wsKeys.tree(id), queryFn: () => workspaceTree(id), enabled: on });
  const members = useQuery({ queryKey: wsKeys.members(id), queryFn: () => workspaceMembers(id), enabled: on });
  const tags = useQuery({ queryKey: wsKeys.tags(id), queryFn: () => workspaceTags(id), enabled: on });
  const grants = useQuery({ queryKey: wsKeys.featureGrants(id), queryFn: () => featureGrants(id), enabled: on });
  const states = useQuery({ queryKey: wsKeys.taskStates(id), queryFn: () => taskStateDefs(id), enabled: on });
  const fields = useQuery({ queryKey: wsKeys.fields(id), queryFn: () => customFields(id) as Promise<CustomField[]>, enabled: on });
  const shares = useQuery({ queryKey: wsKeys.myShares(id, userId ?? ""), queryFn: () => myShares(id, userId!), enabled: on });
  const spaceIds = useQuery({ queryKey: wsKeys.mySpaceIds(id, userId ?? ""), queryFn: () => mySpaceIds(id, userId!), enabled: on });

  const setOrg = useCallback((next: string) => {
    localStore.set(SELECTED_ORG_KEY, next);
    setSelected(next);
  }, []);

  const refresh = useCallback(() => {
    for (const key of [
      ["ws", "workspaces"],
      ["ws", "tree"],
      ["ws", "members"],
      ["ws", "tags"],
      ["ws", "featureGrants"],
      ["ws", "taskStates"],
      ["ws", "fields"],
      ["ws", "myShares"],
      ["ws", "mySpaceIds"],
    ]) {
      void queries.invalidateQueries({ queryKey: key });
    }
  }, [queries]);

  const value = useMemo<WorkspaceState>(() => {
    const memberRows = members.data ?? [];
    const lists = tree.data?.lists ?? [];
    const spaces = tree.data?.spaces ?? [];
    const listMap = new Map(lists.map((l) => [String(l.id), l]));
    const spaceMap = new Map(spaces.map((s) => [String(s.id), s]));
    const memberMap = new Map(memberRows.map((m) => [m.user_id, m]));
    const allFields = fields.data ?? [];
    const orgsUnknown = orgsQuery.isError || (orgsQuery.fetchStatus === "paused" && orgsQuery.data === undefined);
    return {
      orgs,
      org,
      setOrg,
      members: memberRows,
      activeMembers: memberRows.filter((m) => !m.suspended),
      me: (userId && memberMap.get(userId)) || null,
      spaces,
      folders: tree.data?.folders ?? [],
      lists,
      tags: tags.data ?? [],
      fields: allFields.filter((f) => String(f.name ?? "").trim().toLowerCase() !== HIDDEN_FIELD),
      allFields,
      taskStates: withDefaultStates(states.data),
      myShares: shares.data ?? [],
      mySpaceIds: new Set(spaceIds.data ?? []),
      myFeatures: new Set((grants.data ?? []).filter((g) => g.user_id === userId).map((g) => g.feature)),
      featuresKnown: settled(grants) && settled(members),
      membersKnown: settled(members),
      loading:
        authLoading ||
        (userId !== null && !orgsUnknown && (orgsQuery.isPending || (orgs.length > 0 && org === null))) ||
        (on && tree.isPending),
      orgsUnknown,
      isAdmin: org?.role === "owner" || org?.role === "admin",
      refresh,
      listById: (listId) => (listId ? listMap.get(listId) : undefined),
      spaceOf: (listId) => {
        const list = listId ? listMap.get(listId) : undefined;
        return list ? spaceMap.get(String(list.space_id)) : undefined;
      },
      memberById: (uid) => (uid ? memberMap.get(uid) : undefined),
    };
  }, [orgs, org, setOrg, members, tree, tags, fields, states, shares, spaceIds, grants, orgsQuery, userId, authLoading, on, refresh]);

  return <WorkspaceContext.Provider value={value}>{children}</WorkspaceContext.Provider>;
}

