/** The task drawer's surroundings on the calendar page, from the workspace's shared providers. */
import { useMemo } from "react";
import { NativeBridge } from "../../lib/bridge/native";
import { useAuth } from "../../lib/workspace/providers/AuthProvider";
import { useCloseTasks } from "../../lib/workspace/providers/CloseTasksGuard";
import { workspaceSite } from "../../lib/workspace/providers/host";
import { usePresence } from "../../lib/workspace/providers/PresenceProvider";
import { fieldVisible, useWorkspace } from "../../lib/workspace/providers/WorkspaceProvider";
import type { DrawerEnv } from "../../TaskDrawer";

export function useCalendarDrawerEnv(): DrawerEnv {
  const auth = useAuth();
  const ws = useWorkspace();
  const presence = usePresence();
  const closeTasks = useCloseTasks();
  const userId = auth.session?.user.id ?? null;
  const superAdmin = auth.user?.super_admin === true;
  return useMemo<DrawerEnv>(
    () => ({
      userId,
      org: ws.org,
      orgs: ws.orgs,
      setOrg: ws.setOrg,
      members: ws.members,
      spaces: ws.spaces,
      folders: ws.folders,
      lists: ws.lists,
      tags: ws.tags,
      fields: ws.fields,
      taskStates: ws.taskStates,
      myShares: ws.myShares,
      mySpaceIds: ws.mySpaceIds,
      myFeatures: ws.myFeatures,
      superAdmin,
      closeTasks,
      online: presence.online,
      openUrl: (url) => NativeBridge.openUrl(url),
      pageUrl: (path) => `${workspaceSite()}${path.startsWith("/") ? path : `/${path}`}`,
      fieldVisible,
    }),
    [userId, ws, superAdmin, closeTasks, presence.online],
  );
}
