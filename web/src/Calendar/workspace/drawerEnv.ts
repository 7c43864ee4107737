/**
 * The task drawer's workspace for the calendar page: the selected
 * workspace's people, structure, tags, fields, states and the user's rights,
 * each read once per workspace.
 */
import { useMemo } from "react";
import { useQuery } from "@tanstack/react-query";
import { NativeBridge } from "../../lib/bridge/native";
import { taskStates } from "../../lib/workspace/lists";
import {
  customFields,
  featureGrants,
  mySpaceIds,
  myShares,
  taskStateDefs,
  workspaceMembers,
  workspaceTags,
  workspaceTree,
  type Workspace,
} from "../../lib/workspace/workspaces";
import type { DrawerEnv } from "../../TaskDrawer";
import type { CustomFieldDef } from "../../TaskDrawer/env";
import { workspaceSite } from "./seams";

const NONE: readonly never[] = [];

export function useCalendarDrawerEnv(userId: string, org: Workspace, orgs: readonly Workspace[], setOrg: (id: string) => void): DrawerEnv {
  const id = org.id;
  const read = <T,>(name: string, fn: () => Promise<T>) => useQuery({ queryKey: ["ws", "org", name, id, userId], queryFn: fn }).data;
  const members = read("members", () => workspaceMembers(id));
  const tree = read("tree", () => workspaceTree(id));
  const tags = read("tags", () => workspaceTags(id));
  const fields = read("fields", () => customFields(id));
  const states = read("states", () => taskStateDefs(id));
  const shares = read("shares", () => myShares(id, userId));
  const spaceIds = read("spaceIds", () => mySpaceIds(id, userId));
  const grants = read("grants", () => featureGrants(id));
  return useMemo<DrawerEnv>(
    () => ({
      userId,
      org,
      orgs,
      setOrg,
      members: members ?? NONE,
      spaces: tree?.spaces ?? NONE,
      folders: tree?.folders ?? NONE,
      lists: tree?.lists ?? NONE,
      tags: tags ?? NONE,
      fields: ((fields ?? NONE) as CustomFieldDef[]).filter((f) => String(f.name ?? "").trim().toLowerCase() !== "clickup assignees"),
      taskStates: taskStates(states),
      myShares: shares ?? NONE,
      mySpaceIds: new Set(spaceIds ?? NONE),
      myFeatures: new Set((grants ?? NONE).filter((g) => g.user_id === userId).map((g) => g.feature)),
      superAdmin: false,
      online: new Set<string>(),
      openUrl: (url) => NativeBridge.openUrl(url),
      pageUrl: (path) => `${workspaceSite()}${path.startsWith("/") ? path : `/${path}`}`,
    }),
    [userId, org, orgs, setOrg, members, tree, tags, fields, states, shares, spaceIds, grants],
  );
}
