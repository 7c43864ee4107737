/** Who else is looking at the same task, over the service's presence channel of the task. */
import { useEffect, useState } from "react";
import { workspaceClient } from "../lib/workspace/client";
import { useDrawerEnv } from "./env";

/** The tool tip of the viewers' avatars. */
export function viewersText(names: readonly string[]): string {
  if (names.length === 0) return "";
  if (names.length === 1) return `${names[0]} is looking at this too`;
  return `${names.slice(0, -1).join(", ")} and ${names[names.length - 1]} are looking at this too`;
}

/** The user ids present on the task's channel, the user's own included. */
export function useTaskViewers(taskId: string): string[] {
  const { userId } = useDrawerEnv();
  const [ids, setIds] = useState<string[]>([]);
  useEffect(() => {
    if (!userId) return;
    let channel: ReturnType<ReturnType<typeof workspaceClient>["channel"]> | null = null;
    try {
      channel = workspaceClient().channel(`presence:task:${taskId}`, { config: { presence: { key: userId } } });
      const ch = channel;
      ch.on("presence", { event: "sync" }, () => setIds(Object.keys(ch.presenceState())));
      ch.subscribe((status) => {
        if (status === "SUBSCRIBED") void ch.track({ at: new Date().toISOString() });
      });
    } catch {
      channel = null;
    }
    return () => {
      setIds([]);
      if (!channel) return;
      const ch = channel;
      void ch
        .untrack()
        .catch(() => {})
        .finally(() => void workspaceClient().removeChannel(ch));
    };
  }, [taskId, userId]);
  return ids;
}
