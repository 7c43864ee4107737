/**
 * The deadline push on the signed-in calendar page, with its own reads: the
 * push links, the user's deadlines and the workspace's push zone.
 */
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { installedPushProviders, pushZone } from "../lib/deadlinePush";
import { calendarLinks } from "../lib/workspace/calendar";
import { wsKeys } from "../lib/workspace/queryKeys";
import { myDeadlines } from "../lib/workspace/tasks";
import { orgSettings } from "../lib/workspace/workspaces";
import { DeadlinePushControls } from "./DeadlinePushControls";

export const calendarLinksKey = ["ws", "calendarLinks"] as const;
export const orgSettingsKey = (orgId: string) => ["ws", "orgSettings", orgId] as const;

/** Without a configured provider nothing is read: the controls only say so. */
export function DeadlinePush({ orgId, userId }: { orgId: string; userId: string }) {
  const queries = useQueryClient();
  const enabled = installedPushProviders().some((p) => p.configured);
  const links = useQuery({ queryKey: calendarLinksKey, queryFn: calendarLinks, enabled });
  const deadlines = useQuery({ queryKey: wsKeys.myDeadlines(orgId, userId), queryFn: () => myDeadlines(orgId, userId), enabled });
  const settings = useQuery({ queryKey: orgSettingsKey(orgId), queryFn: () => orgSettings(orgId), enabled });
  const zone = pushZone(typeof settings.data?.not_started_timezone === "string" ? settings.data.not_started_timezone : null);
  return (
    <DeadlinePushControls
      orgId={orgId}
      userId={userId}
      zone={zone}
      links={links.data ?? []}
      deadlines={deadlines.data ?? []}
      onLinksChanged={() => void queries.invalidateQueries({ queryKey: calendarLinksKey })}
    />
  );
}
