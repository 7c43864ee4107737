/** The workspace's shared live state: sign-in, the selected workspace, presence, the close guard and live refresh. */
export { AuthProvider, SELECTED_ORG_KEY, useAuth, type AuthState, type UserProfile } from "./AuthProvider";
export { CloseTasksGuard, useCloseTasks, type CloseTasks } from "./CloseTasksGuard";
export { startLiveRefresh, useLiveRefresh } from "./liveRefresh";
export { presenceColours, presenceLabels, type PresenceStatus } from "./presence";
export { PresenceProvider, usePresence, type PresenceState } from "./PresenceProvider";
export { fieldVisible, useWorkspace, WorkspaceProvider, type WorkspaceState } from "./WorkspaceProvider";
export { notificationPermission, NOTIFY_KEY, type NotificationPermissionState } from "./notifications";
export { calendarAppUrl, HostProvider, taskPageUrl, useHost, workspaceSite, type MailHost } from "./host";
