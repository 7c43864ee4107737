/**
 * The Calendar tab for a member of a workspace: its header (workspace,
 * device calendars, the web site, the account), the workspace calendar, and
 * the task drawer while the route names a task. Routes other than the
 * calendar's own open the workspace's web site in the browser.
 */
import { useCallback, useEffect } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { useLocation, useNavigate, useSearchParams } from "react-router";
import { ExternalLink, LogOut } from "lucide-react";
import { NativeBridge } from "../../lib/bridge/native";
import { Avatar, Dropdown, MenuItem } from "../../lib/ui";
import { useAuth } from "../../lib/workspace/providers/AuthProvider";
import { workspaceSite } from "../../lib/workspace/providers/host";
import { useLiveRefresh } from "../../lib/workspace/providers/liveRefresh";
import { useWorkspace } from "../../lib/workspace/providers/WorkspaceProvider";
import type { Workspace } from "../../lib/workspace/workspaces";
import { EventEditorHost, useEventEditor } from "../EventEditor";
import { CalendarPrefsProvider } from "../prefs";
import { useDeviceCalendar, type DeviceCalendarData } from "../useDeviceCalendar";
import { DeviceMenu } from "./DeviceMenu";
import { isCalendarRoute, siteAddress } from "./calendarPage";
import { TaskAccessProvider, TaskDrawer, TaskErrorBoundary } from "../../TaskDrawer";
import { useCalendarDrawerEnv } from "./drawerEnv";
import { WorkspaceCalendar } from "./WorkspaceCalendar";
import { WorkspaceSwitcher } from "./WorkspaceSwitcher";

const openInBrowser = (url: string) => void NativeBridge.openUrl(url).catch(() => undefined);

/** Sends every route but the calendar's own to the workspace's web site, and comes back to the calendar. */
export function useExternalRouteGuard(): void {
  const location = useLocation();
  const navigate = useNavigate();
  useEffect(() => {
    if (isCalendarRoute(location.pathname)) return;
    openInBrowser(siteAddress(workspaceSite(), location));
    navigate("/", { replace: true });
  }, [location, navigate]);
}

/** The page for the selected workspace; the tab's root shows it only once there is one. */
export function SignedInCalendar() {
  const device = useDeviceCalendar();
  const { org } = useWorkspace();
  if (!org) return null;
  return (
    <CalendarPrefsProvider fromDevice={false}>
      <EventEditorHost events={device.events}>
        <SignedInPage org={org} device={device} />
      </EventEditorHost>
    </CalendarPrefsProvider>
  );
}

function SignedInPage({ org, device }: { org: Workspace; device: DeviceCalendarData }) {
  useExternalRouteGuard();
  useLiveRefresh(org.id);
  const auth = useAuth();
  const { orgs, setOrg, refresh } = useWorkspace();
  const queries = useQueryClient();
  const userId = auth.session?.user.id ?? "";
  const email = auth.user?.email ?? auth.session?.user.email ?? "";
  const fullName = auth.user?.full_name ?? null;
  const editor = useEventEditor();
  const navigate = useNavigate();
  const [params, setParams] = useSearchParams();
  const env = useCalendarDrawerEnv();
  const taskId = params.get("task");
  const openTask = useCallback((id: string) => setParams({ task: id }), [setParams]);
  const closeTask = useCallback(() => {
    const next = new URLSearchParams(params);
    next.delete("task");
    setParams(next);
  }, [params, setParams]);

  return (
    <TaskAccessProvider env={env}>
    <div className="flex h-full min-h-0 min-w-0 flex-col bg-surface text-body">
      <header className="flex shrink-0 items-center gap-1 border-b border-line px-2 py-1.5">
        <WorkspaceSwitcher
          org={org}
          orgs={orgs}
          onChanged={async () => {
            refresh();
            await queries.invalidateQueries();
          }}
          onSelect={(id) => {
            setOrg(id);
            navigate("/home");
          }}
        />
        <div className="ml-auto flex items-center gap-1">
          <DeviceMenu sources={device.sources} truncated={device.truncated} onNew={() => editor.create()} />
          <button type="button" className="btn-ghost gap-1.5" title="Open Varnoke in your browser" onClick={() => openInBrowser(`${workspaceSite()}/home`)}>
            <ExternalLink size={15} aria-hidden />
            <span className="hidden sm:inline">Varnoke</span>
            <span className="sr-only sm:hidden">Varnoke</span>
          </button>
          <Dropdown
            align="end"
            width={260}
            trigger={({ open, toggle }) => (
              <button type="button" className="btn-ghost p-1" aria-label="Account" aria-expanded={open} onClick={toggle}>
                <Avatar user={auth.user ?? { email }} size={24} />
              </button>
            )}
          >
            {(close) => (
              <div role="menu" aria-label="Account" className="py-1">
                <div className="px-3 py-1.5 text-sm">
                  {fullName && <p className="truncate font-medium">{fullName}</p>}
                  <p className="truncate text-muted">{email}</p>
                </div>
                <MenuItem
                  icon={<LogOut size={14} />}
                  onClick={() => {
                    close();
                    void auth.signOut();
                  }}
                >
                  Sign out of Varnoke
                </MenuItem>
              </div>
            )}
          </Dropdown>
        </div>
      </header>
      <WorkspaceCalendar
        key={org.id}
        orgId={org.id}
        userId={userId}
        email={email}
        occurrences={device.occurrences}
        onCreateAt={(day, minutes) => editor.create(day, minutes)}
        onOpenTask={openTask}
      />
      {taskId && (
        <TaskErrorBoundary resetKey={taskId} onClose={closeTask}>
          <TaskDrawer taskId={taskId} onClose={closeTask} />
        </TaskErrorBoundary>
      )}
    </div>
    </TaskAccessProvider>
  );
}
