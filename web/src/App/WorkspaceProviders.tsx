/**
 * The workspace client's providers, between the notices and the start gate,
 * from the outside in: the close-tasks guard, sign-in, the workspace and
 * presence.
 */
import type { ReactNode } from "react";
import { AuthProvider } from "../lib/workspace/providers/AuthProvider";
import { CloseTasksGuard } from "../lib/workspace/providers/CloseTasksGuard";
import { PresenceProvider } from "../lib/workspace/providers/PresenceProvider";
import { WorkspaceProvider } from "../lib/workspace/providers/WorkspaceProvider";

export function WorkspaceProviders({ children }: { children?: ReactNode }) {
  return (
    <CloseTasksGuard>
      <AuthProvider>
        <WorkspaceProvider>
          <PresenceProvider>{children}</PresenceProvider>
        </WorkspaceProvider>
      </AuthProvider>
    </CloseTasksGuard>
  );
}
