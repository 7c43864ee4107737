/**
 * What the signed-in calendar takes from the workspace's shared providers:
 * the session with its sign-out, the user's workspaces and the selected one.
 * Kept in one place, so the page reads them the same
 * way wherever they come from.
 */
import { useCallback, useState } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { workspaceClient } from "../../lib/workspace/client";
import { localStore } from "../../lib/workspace/localStore";
import { listWorkspaces, type Workspace } from "../../lib/workspace/workspaces";

export { useSessionUser, workspaceSite, WorkspaceSignIn, type SessionUser as SessionUserInfo } from "../../EmailToTask/workspaceSeams";

const ORG_KEY = "varnoke.org";

/** The user's workspaces and the selected one (kept under `varnoke.org`, the first when it is gone). */
export function useWorkspaces(userId: string | null) {
  const queries = useQueryClient();
  const orgs = useQuery({ queryKey: ["ws", "orgs", userId], queryFn: () => listWorkspaces(userId), enabled: userId != null });
  const [picked, setPicked] = useState<string | null>(() => localStore.get(ORG_KEY));
  const list: Workspace[] = orgs.data ?? [];
  const org = list.find((o) => o.id === picked) ?? list[0] ?? null;
  const setOrg = useCallback((id: string) => {
    localStore.set(ORG_KEY, id);
    setPicked(id);
  }, []);
  const refresh = useCallback(() => queries.invalidateQueries({ queryKey: ["ws"] }), [queries]);
  return { orgs, list, org, setOrg, refresh };
}

/** Signs out and forgets every workspace read and the selected workspace. */
export function useSignOut() {
  const queries = useQueryClient();
  return useCallback(async () => {
    await workspaceClient().auth.signOut();
    queries.clear();
    localStore.remove(ORG_KEY);
  }, [queries]);
}
